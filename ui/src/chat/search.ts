// Searching one chat's history: the query made from the field, the agent's search behind a short
// wait, more results page by page, and what the bar says meanwhile.
import { signal } from "@preact/signals";
import { invoke } from "../core/bridge";
import { isJsonObject, parseHttpError } from "../errors/nativeErrors";
import { t } from "../i18n";

export const SEARCH_FIELD_MAX = 400;
export const SEARCH_QUERY_MAX = 200;
export const SEARCH_WORDS = 8;
export const SEARCH_MIN_CHARS = 2;
export const SEARCH_WAIT_MS = 300;
export const HIT_HIGHLIGHT_MS = 4_000;

export interface SearchResult {
  id: string;
  role: "user" | "agent";
  // Seconds.
  ts: number;
  snippet: string;
  cursor: string;
}

export interface SearchPage {
  results: SearchResult[];
  nextCursor: string | null;
}

const chars = (s: string) => [...s];

// The words the agent is asked for, or null when there is too little to search.
export function searchQuery(field: string): string | null {
  const words = field.trim().split(/\s+/u).filter(Boolean).slice(0, SEARCH_WORDS);
  const query = chars(words.join(" ")).slice(0, SEARCH_QUERY_MAX).join("").trim();
  return chars(query).length < SEARCH_MIN_CHARS ? null : query;
}

function readResult(value: unknown): SearchResult | null {
  if (!isJsonObject(value)) return null;
  const { id, role, ts, snippet, cursor } = value;
  if (typeof id !== "string" || !id) return null;
  if (role !== "user" && role !== "agent") return null;
  if (typeof ts !== "number" || !Number.isFinite(ts)) return null;
  if (typeof snippet !== "string" || typeof cursor !== "string" || !cursor) return null;
  return { id, role, ts, snippet, cursor };
}

// The answer is a JSON text; rows that lack what a hit needs are left out.
export function readSearchPage(answer: unknown): SearchPage {
  let value = answer;
  if (typeof answer === "string") {
    try {
      value = JSON.parse(answer);
    } catch {
      value = null;
    }
  }
  if (!isJsonObject(value)) return { results: [], nextCursor: null };
  const list = Array.isArray(value["results"]) ? value["results"] : [];
  const results = list.map(readResult).filter((r): r is SearchResult => r !== null);
  const next = value["next_cursor"];
  return {
    results,
    nextCursor: value["more"] === true && typeof next === "string" && next ? next : null,
  };
}

export function searchErrorText(error: unknown, agentName: string): string {
  switch (parseHttpError(error)?.status) {
    case 404:
      return t("{agentName} can’t search your messages yet. It can after its next update.", { agentName });
    case 503:
      return t("Getting your messages ready to search. Try again in a moment.");
    case 429:
    case 409:
      return t("Search is busy. Try again in a moment.");
    default:
      return t("Couldn’t search right now. Try again.");
  }
}

// The query's words in a snippet, for highlighting: [text, matched] pieces in order.
export function highlightPieces(snippet: string, query: string): [string, boolean][] {
  const words = query
    .split(/\s+/u)
    .filter(Boolean)
    .map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))
    .sort((a, b) => b.length - a.length);
  if (!words.length) return [[snippet, false]];
  const pattern = new RegExp(`(${words.join("|")})`, "giu");
  const out: [string, boolean][] = [];
  let at = 0;
  for (const m of snippet.matchAll(pattern)) {
    const i = m.index ?? 0;
    if (!m[0]) continue;
    if (i > at) out.push([snippet.slice(at, i), false]);
    out.push([m[0], true]);
    at = i + m[0].length;
  }
  if (at < snippet.length) out.push([snippet.slice(at), false]);
  return out;
}

// One open search bar of one agent's chat.
export class ChatSearch {
  readonly field = signal("");
  readonly results = signal<readonly SearchResult[]>([]);
  // What the bar says instead of, or above, the results; null for nothing.
  readonly status = signal<string | null>(null);
  // The query the results answer.
  readonly searched = signal<string | null>(null);
  readonly nextCursor = signal<string | null>(null);
  readonly loadingMore = signal(false);
  readonly selected = signal(-1);
  private timer: ReturnType<typeof setTimeout> | null = null;
  // Raised by every new ask: only the latest one's answer is shown.
  private serial = 0;

  constructor(
    private readonly agentId: string,
    private readonly agentName: () => string,
  ) {}

  setField(text: string): void {
    const field = chars(text).slice(0, SEARCH_FIELD_MAX).join("");
    this.field.value = field;
    this.clearTimer();
    this.serial++;
    const query = searchQuery(field);
    if (query === null) {
      this.results.value = [];
      this.status.value = null;
      this.searched.value = null;
      this.nextCursor.value = null;
      this.loadingMore.value = false;
      this.selected.value = -1;
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run(query, null);
    }, SEARCH_WAIT_MS);
  }

  showMore(): void {
    const cursor = this.nextCursor.peek();
    const query = this.searched.peek();
    if (cursor === null || query === null || this.loadingMore.peek()) return;
    void this.run(query, cursor);
  }

  private async run(query: string, cursor: string | null): Promise<void> {
    const serial = ++this.serial;
    if (cursor === null) this.status.value = t("Searching…");
    else this.loadingMore.value = true;
    let answer: unknown;
    try {
      answer = await invoke("agent_timeline_search", { agentId: this.agentId, q: query, cursor });
    } catch (error) {
      if (serial !== this.serial) return;
      this.loadingMore.value = false;
      this.status.value = searchErrorText(error, this.agentName());
      if (cursor === null) this.results.value = [];
      return;
    }
    if (serial !== this.serial) return;
    const page = readSearchPage(answer);
    const results = cursor === null ? page.results : [...this.results.peek(), ...page.results];
    this.results.value = results;
    this.searched.value = query;
    this.nextCursor.value = page.nextCursor;
    this.loadingMore.value = false;
    if (cursor === null) this.selected.value = results.length ? 0 : -1;
    this.status.value = results.length ? null : t("No messages match “{query}”.", { query });
  }

  move(by: number): void {
    const count = this.results.peek().length;
    if (!count) return;
    const at = this.selected.peek();
    this.selected.value = Math.max(0, Math.min(count - 1, at + by));
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  dispose(): void {
    this.clearTimer();
    this.serial++;
  }
}
