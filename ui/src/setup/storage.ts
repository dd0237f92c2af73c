// A setup in progress survives a reload of its window in session storage, with the outcomes of
// earlier setups of the same chat beside it.
import { readStoredJson, removeStored, writeStoredJson } from "../core/storage";
import { isHelpMode, isSetupTarget, type HelpMode, type SetupTarget } from "./targets";

export const SETUP_KEY_PREFIX = "vantor:setup:";
export const HISTORY_MAX = 16;
export const INVITATIONS_MAX = 200;

export interface StoredSetup extends SetupTarget {
  mode: HelpMode;
  started: boolean;
}

export type Outcome = "cancelled" | "finished";

export interface SetupOutcome {
  target: SetupTarget;
  outcome: Outcome;
  // Help-card ids that invited this setup, the latest last.
  invitations: string[];
}

export const setupKey = (scope: string | null, agent: string, context: string | null) =>
  SETUP_KEY_PREFIX + JSON.stringify([scope, agent, context]);
const historyKey = (key: string) => `${key}:history`;

function readSetup(v: unknown): StoredSetup | null {
  if (typeof v !== "object" || v === null) return null;
  const o = v as Record<string, unknown>;
  const target = { provider: o["provider"], kind: o["kind"] };
  if (!isSetupTarget(target) || target.provider.length > 50 || !isHelpMode(o["mode"])) return null;
  return { provider: target.provider, kind: target.kind, mode: o["mode"], started: o["started"] === true };
}

export function loadSetup(key: string): StoredSetup | null {
  return readStoredJson(key, readSetup, "session");
}

export function saveSetup(key: string, setup: StoredSetup): void {
  const { provider, kind, mode, started } = setup;
  writeStoredJson(key, { provider, kind, mode, started }, "session");
}

export function clearSetup(key: string): void {
  removeStored(key, "session");
}

function readHistory(v: unknown): SetupOutcome[] | null {
  if (!Array.isArray(v)) return null;
  const out: SetupOutcome[] = [];
  for (const e of v) {
    if (typeof e !== "object" || e === null) continue;
    const o = e as Record<string, unknown>;
    const target = o["target"] as { provider?: unknown; kind?: unknown } | undefined;
    if (!isSetupTarget(target) || (o["outcome"] !== "cancelled" && o["outcome"] !== "finished")) continue;
    const invitations = Array.isArray(o["invitations"])
      ? o["invitations"].filter((i): i is string => typeof i === "string").slice(-INVITATIONS_MAX)
      : [];
    out.push({
      target: { provider: target.provider, kind: target.kind },
      outcome: o["outcome"],
      invitations,
    });
  }
  return out.slice(-HISTORY_MAX);
}

export function loadHistory(key: string): SetupOutcome[] {
  return readStoredJson(historyKey(key), readHistory, "session") ?? [];
}

export function recordOutcome(key: string, entry: SetupOutcome): void {
  const list = [
    ...loadHistory(key),
    { ...entry, invitations: entry.invitations.slice(-INVITATIONS_MAX) },
  ].slice(-HISTORY_MAX);
  writeStoredJson(historyKey(key), list, "session");
}

// Adds a help card to the invitations of a target, the latest last.
export function withInvitation(list: readonly string[], id: string | undefined): string[] {
  if (!id) return [...list];
  return [...list.filter((i) => i !== id), id].slice(-INVITATIONS_MAX);
}
