// Reading the agenda: answers cached by window, a read that hangs asked again, and the cache
// dropped with the account.
import { invoke } from "../core/bridge";
import { parseAnswer, type AgendaAnswer } from "./parse";

export const RETRY_AFTER_MS = 12_000;
export const CACHE_KEYS = 24;
export const VISIBLE_POLL_MS = 30_000;
export const BRIEF_POLL_MS = 60_000;

export interface AgendaQuery {
  agent: string | null;
  from: string;
  to: string;
  openRuns: boolean;
}

const cache = new Map<string, AgendaAnswer>();
let epoch = 0;

export function cacheKey(q: AgendaQuery): string {
  return JSON.stringify([q.agent, q.from, q.to, q.openRuns]);
}

export function cachedAnswer(q: AgendaQuery): AgendaAnswer | null {
  return cache.get(cacheKey(q)) ?? null;
}

function remember(key: string, answer: AgendaAnswer): void {
  cache.delete(key);
  cache.set(key, answer);
  while (cache.size > CACHE_KEYS) cache.delete(cache.keys().next().value as string);
}

// Sign-out or another session: what was read belongs to the account before.
export function clearAgendaCache(): void {
  cache.clear();
  epoch++;
}

// Raised for answers that no longer count: superseded, or for an account that is gone.
export class StaleRead extends Error {
  constructor() {
    super("stale agenda read");
  }
}

// One screen's reads: only the newest counts.
export class AgendaReader {
  private latest = 0;

  // Resolves with the answer, rejects with the command's error, or with StaleRead.
  read(q: AgendaQuery): Promise<AgendaAnswer> {
    const mine = ++this.latest;
    const at = epoch;
    const key = cacheKey(q);
    const args = { agent: q.agent, from: q.from, to: q.to, openRuns: q.openRuns };
    return new Promise<AgendaAnswer>((resolve, reject) => {
      let settled = false;
      let failures = 0;
      let asked = 1;
      const retry = setTimeout(() => {
        if (settled) return;
        asked = 2;
        send();
      }, RETRY_AFTER_MS);
      const finish = (fn: () => void) => {
        if (settled) return;
        settled = true;
        clearTimeout(retry);
        fn();
      };
      const send = () =>
        invoke("agenda_read", args).then(
          (raw) =>
            finish(() => {
              if (at !== epoch || mine !== this.latest) return reject(new StaleRead());
              const answer = parseAnswer(raw);
              remember(key, answer);
              resolve(answer);
            }),
          (error) => {
            // A retry still running may answer yet.
            if (++failures < asked) return;
            finish(() => reject(at !== epoch || mine !== this.latest ? new StaleRead() : error));
          },
        );
      send();
    });
  }
}
