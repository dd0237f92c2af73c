// The history of each chat: pages read from the agent behind a guard, the restore on open with
// the held messages, re-reads of the latest page, paging, erase and resync. Every step that
// waited checks the account scope and the agent's generation before it writes.
import { invoke } from "../core/bridge";
import {
  accountAgentKey,
  readStored,
  readStoredJson,
  removeStored,
  writeStored,
  writeStoredJson,
} from "../core/storage";
import { isJsonObject, machineCode, parseHttpError, type JsonObject } from "../errors/nativeErrors";
import { t } from "../i18n";
import { sleep, seconds, type ChatCore } from "./chatCore";
import { readHeld, removeHeld, writeDraft, readDraft } from "./held";
import { delivered } from "./heldQueue";
import { boundThread, evictions, joinLatest, mergePage, mergeRows, tidy } from "./historyRows";
import {
  isIncomplete,
  LIVE_RESET,
  NO_HISTORY,
  type ChatEntry,
  type ChatMirror,
  type ChatThread,
  type HistoryRetry,
  type QueuedMessage,
} from "./records";
import { PAGE_ROWS, readTimelinePage, type TimelinePage } from "./timeline";

export const RETRY_READ_MS = 800;
export const AGENT_OFF_MS = 60_000;
export const BACKOFF_BASE_MS = 2_000;
export const BACKOFF_MAX_MS = 60_000;
export const DUE_FAST_MS = 5_000;
export const DUE_SLOW_MS = 30_000;
export const DUE_FAST_FOR_MS = 2 * 60_000;
export const DUE_GIVE_UP_MS = 30 * 60_000;
export const ANSWERED_KEEP_MS = 60 * 60_000;
export const UNANSWERED_TO_DRAFT_MS = 2 * 60 * 60_000;

export const CONTEXT_PREFIX = "a2a.chat.ctx.v2:";
export const TOPIC_PREFIX = "a2a.chat.topic.v1:";

const FINAL_STATES: ReadonlySet<string> = new Set([
  "canceled",
  "cancelled",
  "aborted",
  "stopped",
  "completed",
  "failed",
  "rejected",
  "input-required",
  "input_required",
]);

export type PageDirection = "older" | "newer" | "latest";

export interface SearchHit {
  cursor: string;
}

interface GuardRecord {
  gone: boolean;
  // Milliseconds.
  until: number;
  failures: number;
}

export interface LiveTurnRecord {
  agent: string;
  user_ts: number | null;
  started_ts: number | null;
  updated_ts: number | null;
  seq: number;
  task_id: string | null;
  state: string;
  status: string;
  text: string;
  voice: string;
  progress: JsonObject | null;
  steps: { kind: string; text: string }[];
  done: boolean;
  origin_message_id: string | null;
  user_text: string | null;
  receipt: JsonObject | null;
}

export interface LiveTurns {
  policies: { agent: string; cutoff: number }[];
  turns: LiveTurnRecord[];
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const txt = (v: unknown): string => (typeof v === "string" ? v : "");
const txtOrNull = (v: unknown): string | null => (typeof v === "string" && v ? v : null);

export function readLiveTurns(answer: unknown): LiveTurns {
  const value = isJsonObject(answer) ? answer : {};
  const policies = (Array.isArray(value["retention_policies"]) ? value["retention_policies"] : [])
    .filter(isJsonObject)
    .map((p) => ({ agent: txt(p["agent"]), cutoff: num(p["cutoff"]) ?? 0 }));
  const turns = (Array.isArray(value["turns"]) ? value["turns"] : []).filter(isJsonObject).map((r) => ({
    agent: txt(r["agent"]),
    user_ts: num(r["user_ts"]),
    started_ts: num(r["started_ts"]),
    updated_ts: num(r["updated_ts"]),
    seq: num(r["seq"]) ?? 0,
    task_id: txtOrNull(r["task_id"]),
    state: txt(r["state"]),
    status: txt(r["status"]),
    text: txt(r["text"]),
    voice: txt(r["voice"]),
    progress: isJsonObject(r["progress"]) ? r["progress"] : null,
    steps: (Array.isArray(r["steps"]) ? r["steps"] : [])
      .filter(isJsonObject)
      .map((s) => ({ kind: txt(s["kind"]), text: txt(s["text"]) })),
    done: r["done"] === true,
    origin_message_id: txtOrNull(r["origin_message_id"]),
    user_text: txtOrNull(r["user_text"]),
    receipt: isJsonObject(r["receipt"]) ? r["receipt"] : null,
  }));
  return { policies, turns };
}

const unfinished = (turn: LiveTurnRecord) => !turn.done && !FINAL_STATES.has(turn.state);
const turnTime = (turn: LiveTurnRecord) => turn.updated_ts ?? turn.started_ts ?? turn.user_ts ?? 0;
const newest = (turns: readonly LiveTurnRecord[]) =>
  turns.reduce<LiveTurnRecord | null>((a, b) => (a === null || turnTime(b) >= turnTime(a) ? b : a), null);

// A turn of another device as the thread shows it.
export function mirrorOf(turn: LiveTurnRecord): ChatMirror {
  return {
    taskId: turn.task_id,
    text: turn.text,
    status: turn.state === "canceling" ? t("stopping…") : turn.status,
    voice: turn.voice,
    progress: turn.progress,
    steps: turn.steps.map((s) => (s.kind === "voice" ? `💬 ${s.text}` : s.text)),
    seq: turn.seq,
    textSeq: turn.seq,
    statusSeq: turn.seq,
    voiceSeq: turn.seq,
    progressSeq: turn.seq,
  };
}

const mirrorSeq = (mirror: ChatMirror | null) =>
  mirror && typeof mirror["seq"] === "number" ? mirror["seq"] : -1;

export class ChatHistory {
  // By agent: what the last reads of its timeline left.
  private readonly guard = new Map<string, GuardRecord>();
  private readonly generations = new Map<string, number>();
  // By agent: since when (milliseconds) its latest page is due, and when it was last tried.
  private readonly due = new Map<string, { since: number; tried: number }>();
  // Origins whose rows an erase removed.
  readonly erased = new Set<string>();
  // By agent: the rows a topic start keeps aside, and whether older history lies beyond them.
  private readonly setAside = new Map<string, { rows: ChatEntry[]; more: boolean }>();
  // By agent: the last "set_context" call, so that the next waits for it.
  private readonly contextCalls = new Map<string, Promise<unknown>>();
  private readonly restoring = new Set<string>();
  private dueTimer: ReturnType<typeof setInterval> | null = null;
  private bounding = false;
  // Windows already within their bounds, by their rows: a streamed chunk changes none of them.
  private readonly bounded = new WeakMap<
    readonly ChatEntry[],
    { tail: readonly ChatEntry[]; queue: readonly QueuedMessage[]; cutoff: number | undefined }
  >();

  constructor(private readonly core: ChatCore) {}

  generation(agentId: string): number {
    return this.generations.get(agentId) ?? 0;
  }

  raiseGeneration(agentId: string): void {
    this.generations.set(agentId, this.generation(agentId) + 1);
  }

  isDue(agentId: string): boolean {
    return this.due.has(agentId);
  }

  // ---- one page

  private blocked(agentId: string): boolean {
    const record = this.guard.get(agentId);
    return record !== undefined && (record.gone || record.until > this.core.now());
  }

  private failed(agentId: string, error: unknown): void {
    const http = parseHttpError(error);
    if (!http) return;
    const record = this.guard.get(agentId) ?? { gone: false, until: 0, failures: 0 };
    if (http.status === 410) record.gone = true;
    else if (http.status === 503 && machineCode(error) === "agent_off")
      record.until = this.core.now() + AGENT_OFF_MS;
    else if (http.status === 404 || http.status >= 500) {
      record.failures++;
      const n = record.failures;
      const wait = n <= 2 ? 0 : Math.min(BACKOFF_MAX_MS, BACKOFF_BASE_MS * 2 ** (n - 3));
      record.until = this.core.now() + wait;
    } else return;
    this.guard.set(agentId, record);
  }

  private async readOnce(agentId: string, args: JsonObject): Promise<TimelinePage | null> {
    if (this.blocked(agentId)) return null;
    const version = args["before"] !== undefined && args["cursor"] === undefined ? 1 : 2;
    let answer: unknown;
    try {
      answer = await invoke("agent_timeline", { agentId, limit: PAGE_ROWS, ...args, version });
    } catch (error) {
      this.failed(agentId, error);
      return null;
    }
    this.guard.delete(agentId);
    return readTimelinePage(answer);
  }

  // A failed read is tried once more; then the page is unavailable (null).
  async readPage(agentId: string, args: JsonObject = {}): Promise<TimelinePage | null> {
    const first = await this.readOnce(agentId, args);
    if (first) return first;
    await sleep(RETRY_READ_MS);
    return this.readOnce(agentId, args);
  }

  // ---- stored context and topic start

  storedContext(agentId: string): string | null {
    const scope = this.core.scope();
    if (!scope) return null;
    const value = readStored(accountAgentKey(CONTEXT_PREFIX, scope, agentId));
    return value ? value : null;
  }

  storeContext(agentId: string, contextId: string | null): void {
    const scope = this.core.scope();
    if (!scope) return;
    const key = accountAgentKey(CONTEXT_PREFIX, scope, agentId);
    if (contextId) writeStored(key, contextId);
    else removeStored(key);
  }

  topicStart(agentId: string): number | null {
    const scope = this.core.scope();
    if (!scope) return null;
    return readStoredJson(accountAgentKey(TOPIC_PREFIX, scope, agentId), (v) =>
      typeof v === "number" && Number.isFinite(v) && v > 0 ? v : null,
    );
  }

  writeTopicStart(agentId: string, start: number | null): void {
    const scope = this.core.scope();
    if (!scope) return;
    const key = accountAgentKey(TOPIC_PREFIX, scope, agentId);
    if (start === null) removeStored(key);
    else writeStoredJson(key, start);
  }

  asideOf(agentId: string): { rows: ChatEntry[]; more: boolean } | null {
    return this.setAside.get(agentId) ?? null;
  }

  setAsideRows(agentId: string, aside: { rows: ChatEntry[]; more: boolean } | null): void {
    if (aside) this.setAside.set(agentId, aside);
    else this.setAside.delete(agentId);
  }

  // "Show earlier messages": the topic start goes and what it kept aside comes back first.
  liftTopic(agentId: string): void {
    const aside = this.setAside.get(agentId);
    this.setAside.delete(agentId);
    this.writeTopicStart(agentId, null);
    this.raiseGeneration(agentId);
    this.core.patch(agentId, (th) => {
      const change: Partial<ChatThread> = { topicEarlier: false };
      if (aside?.rows.length) {
        const back = mergeRows(aside.rows, []).sort((a, b) => a.ts - b.ts);
        const shown = new Set(th.messages.map(key));
        change.messages = [...back.filter((m) => !shown.has(key(m))), ...th.messages];
      }
      if (aside?.more) change.timelineHasMore = true;
      return change;
    });
    this.afterChange(agentId);
  }

  // Calls for one agent run one after the other; a failed one does not hold the next.
  setContext(agentId: string, contextId: string | null, reason: string): Promise<unknown> {
    const before = this.contextCalls.get(agentId) ?? Promise.resolve();
    const call = before.catch(() => {}).then(() => invoke("set_context", { agentId, contextId, reason }));
    this.contextCalls.set(agentId, call);
    return call;
  }

  // ---- restore

  private still(agentId: string, scope: string | null, generation: number): boolean {
    return (
      this.core.thread(agentId) !== null &&
      this.core.scope() === scope &&
      this.generation(agentId) === generation
    );
  }

  async liveTurns(agentName: string | null): Promise<LiveTurns> {
    try {
      return readLiveTurns(await invoke("chat_live_turns", { agent: agentName }));
    } catch {
      return { policies: [], turns: [] };
    }
  }

  // When the chat is created, and when the open chat's history was evicted.
  async restore(agentId: string): Promise<void> {
    if (this.restoring.has(agentId)) return;
    this.restoring.add(agentId);
    try {
      await this.restoreOnce(agentId);
    } finally {
      this.restoring.delete(agentId);
    }
  }

  private async restoreOnce(agentId: string): Promise<void> {
    const start = this.core.thread(agentId);
    if (!start) return;
    const generation = this.generation(agentId);
    const scope = this.core.scope();
    const evictedWithContext = start.historyEvicted && start.contextId !== null;
    const name = this.core.fleetNameOf(agentId);
    const [page, live] = await Promise.all([this.readPage(agentId), this.liveTurns(name)]);
    if (!this.still(agentId, scope, generation)) return;

    let cutoff = this.core.eraseCutoff.get(agentId) ?? 0;
    for (const policy of live.policies) {
      if (policy.agent !== name) continue;
      this.erase(agentId, policy.cutoff, { restoring: true });
      cutoff = Math.max(cutoff, policy.cutoff);
    }
    const turns = live.turns.filter(
      (turn) => turn.agent === name && (turn.user_ts ?? turn.started_ts ?? 0) >= cutoff,
    );

    const stored = this.storedContext(agentId);
    if (!page) {
      if (evictedWithContext) {
        this.core.patch(agentId, () => ({
          historyError: t("Couldn’t restore this chat. Please retry."),
          historyRetryDirection: "latest",
        }));
        return;
      }
      if (stored) {
        this.core.patch(agentId, () => ({ contextId: stored }));
        this.settleContext(agentId, stored, "restore");
      }
      return;
    }

    if (page.retentionCutoff !== null) this.erase(agentId, page.retentionCutoff, { restoring: true });
    const running = newest(turns.filter(unfinished));
    const chosen = stored ?? page.latestContextId;
    const { rows: shown, leftOut } = this.topicFilter(agentId, page.messages, stored);
    const topicEarlier = leftOut || (this.topicStart(agentId) !== null && page.hasMore);
    if (leftOut) this.noteAsideMore(agentId, page.hasMore);
    const heldRows = this.restoreHeld(agentId, page.messages);

    const thread = this.core.thread(agentId) as ChatThread;
    if (thread.messages.length > 0 && !thread.historyEvicted) return;
    const liveUser: ChatEntry[] =
      running?.user_text && running.origin_message_id
        ? [
            {
              role: "user",
              text: running.user_text,
              ts: running.user_ts ?? running.started_ts ?? seconds(this.core.now()),
              originMessageId: running.origin_message_id,
            },
          ]
        : [];
    this.core.patch(agentId, (th) => {
      const change: Partial<ChatThread> = {
        // Held and live rows are not history the page replaces: they join whatever their time.
        messages: mergeRows(
          [...heldRows, ...liveUser],
          mergePage(shown, [...th.messages, ...th.historyTail]),
        ).sort((a, b) => a.ts - b.ts),
        historyTail: [],
        historyEvicted: false,
        historyError: null,
        historyRetryDirection: null,
        originArchiveId: page.latestSessionId,
        historyOlderCursor: page.olderCursor,
        historyNewerCursor: page.newerCursor,
        historyHasNewer: page.hasNewer,
        historyVersion: page.version,
        historyIndexing: page.indexing,
        timelineCursor: page.nextBefore,
        timelineHasMore: leftOut ? th.timelineHasMore : page.hasMore,
        topicEarlier,
        historyDirection: "newer",
        historyTouched: this.core.now(),
      };
      if (!evictedWithContext) change.contextId = chosen;
      if (running && !th.streaming && mirrorSeq(th.mirror) < running.seq) {
        change.mirror = mirrorOf(running);
        change.mirrorTaskId = running.task_id;
      }
      return change;
    });
    this.afterChange(agentId);
    if (!evictedWithContext) {
      if (chosen) this.settleContext(agentId, chosen, "restore");
      else this.settleContext(agentId, null, "open");
    }
  }

  // The service may settle on another context than the one asked for: that one is kept.
  settleContext(agentId: string, contextId: string | null, reason: string): void {
    const scope = this.core.scope();
    this.setContext(agentId, contextId, reason).then(
      (answer) => {
        if (typeof answer !== "string" || !answer || answer === contextId) return;
        if (this.core.scope() !== scope || !this.core.thread(agentId)) return;
        this.storeContext(agentId, answer);
        this.core.patch(agentId, () => ({ contextId: answer }));
      },
      () => {},
    );
  }

  private topicFilter(
    agentId: string,
    rows: readonly ChatEntry[],
    stored: string | null,
  ): { rows: ChatEntry[]; leftOut: boolean } {
    const start = this.topicStart(agentId);
    if (start === null) return { rows: [...rows], leftOut: false };
    const shown: ChatEntry[] = [];
    const aside: ChatEntry[] = [];
    for (const m of rows) {
      if ((stored !== null && m.contextId === stored) || m.ts >= start) shown.push(m);
      else aside.push(m);
    }
    if (aside.length) {
      const known = this.setAside.get(agentId);
      const rows = mergeRows(known?.rows ?? [], aside);
      this.setAside.set(agentId, { rows, more: known?.more ?? false });
    }
    return { rows: shown, leftOut: aside.length > 0 };
  }

  private noteAsideMore(agentId: string, more: boolean): void {
    const known = this.setAside.get(agentId);
    if (known && more) known.more = true;
  }

  // The held messages of the agent, oldest first: shown, queued again, moved to the draft or gone.
  private restoreHeld(agentId: string, page: readonly ChatEntry[]): ChatEntry[] {
    const scope = this.core.scope();
    if (!scope) return [];
    const now = this.core.now();
    const rows: ChatEntry[] = [];
    const queued: QueuedMessage[] = [];
    const toDraft: string[] = [];
    const records = readHeld(scope, agentId, now).sort((a, b) => a.at - b.at);
    const thread = this.core.thread(agentId);
    for (const record of records) {
      if (delivered(page, record.id)) {
        removeHeld(scope, agentId, record.id, now);
      } else if (record.status === "answered") {
        if (now - record.at < ANSWERED_KEEP_MS) {
          rows.push({ role: "user", text: record.text, ts: seconds(record.at), originMessageId: record.id });
          if (record.said !== undefined)
            rows.push({
              role: "agent",
              text: record.said,
              ts: seconds(record.at + 1),
              originMessageId: record.id,
              state: "completed",
            });
        } else {
          removeHeld(scope, agentId, record.id, now);
        }
      } else if (now - record.at >= UNANSWERED_TO_DRAFT_MS) {
        toDraft.push(record.text);
        removeHeld(scope, agentId, record.id, now);
      } else if (!thread?.queue.some((q) => q.id === record.id)) {
        queued.push({
          id: record.id,
          text: record.text,
          submittedAt: seconds(record.at),
          status: record.status === "queued" ? "queued" : "unconfirmed",
          reason: "",
          view: null,
          voiceContext: null,
          verify: record.status === "sending",
          verifyAfter: 0,
        });
      }
    }
    if (toDraft.length || queued.length) {
      this.core.patch(agentId, (th) => {
        const change: Partial<ChatThread> = {};
        if (toDraft.length) {
          const base = th.draft || readDraft(scope, agentId, now) || "";
          change.draft = [base, ...toDraft].filter((s) => s !== "").join("\n");
        }
        if (queued.length)
          change.queue = [...th.queue, ...queued.filter((q) => !th.queue.some((o) => o.id === q.id))];
        return change;
      });
      if (toDraft.length) writeDraft(scope, agentId, this.core.thread(agentId)?.draft ?? "", now);
    }
    return rows;
  }

  // ---- the latest page

  // After a reply of another device, on resync, on a thread update and for due agents. Answers
  // the page's rows, or null when it could not be read (the agent stays due).
  async reReadLatest(agentId: string, retry = false): Promise<readonly ChatEntry[] | null> {
    if (!retry) this.markDue(agentId);
    const scope = this.core.scope();
    const generation = this.generation(agentId);
    const page = await this.readPage(agentId);
    if (!this.still(agentId, scope, generation) || !page) {
      if (!page) this.startDueTimer();
      return null;
    }
    this.due.delete(agentId);
    if (page.retentionCutoff !== null) this.erase(agentId, page.retentionCutoff);
    if (this.generation(agentId) !== generation) return page.messages;
    const { rows } = this.topicFilter(agentId, page.messages, this.storedContext(agentId));
    this.core.patch(agentId, (th) => {
      if (th.historyHasNewer && th.historyVersion === 2)
        return { historyTail: mergePage(rows, th.historyTail), historyDirection: "older" };
      return { messages: joinLatest(th.messages, rows) };
    });
    this.afterChange(agentId);
    return page.messages;
  }

  // What the queue's delivery check reads; rejects when the page cannot be read.
  async latestRows(agentId: string): Promise<readonly ChatEntry[]> {
    const rows = await this.reReadLatest(agentId);
    if (rows === null) throw new Error("history unavailable");
    return rows;
  }

  private markDue(agentId: string): void {
    const now = this.core.now();
    const known = this.due.get(agentId);
    this.due.set(agentId, { since: known?.since ?? now, tried: now });
    this.startDueTimer();
  }

  private startDueTimer(): void {
    if (this.dueTimer !== null) return;
    this.dueTimer = setInterval(() => this.dueRound(), DUE_FAST_MS);
  }

  dueRound(): void {
    const now = this.core.now();
    for (const [agentId, due] of [...this.due]) {
      const age = now - due.since;
      if (!this.core.thread(agentId) || age >= DUE_GIVE_UP_MS) {
        this.due.delete(agentId);
        continue;
      }
      const spacing = age < DUE_FAST_FOR_MS ? DUE_FAST_MS : DUE_SLOW_MS;
      if (now - due.tried < spacing) continue;
      due.tried = now;
      void this.reReadLatest(agentId, true);
    }
    if (!this.due.size && this.dueTimer !== null) {
      clearInterval(this.dueTimer);
      this.dueTimer = null;
    }
  }

  // ---- paging

  async loadPage(agentId: string, direction: PageDirection, hit?: SearchHit): Promise<void> {
    const thread = this.core.thread(agentId);
    if (!thread || thread.loadingOlder) return;
    if (direction === "older" && !hit && !thread.timelineHasMore && !thread.historyIndexing) return;
    const retry: HistoryRetry = hit ? "newer" : direction;
    this.core.patch(agentId, () => ({
      loadingOlder: true,
      historyError: null,
      historyRetryDirection: retry,
    }));
    const rows = thread.messages;
    const older = direction === "older";
    const row = older ? rows[0] : rows[rows.length - 1];
    const cursor = row?.cursor ?? (older ? thread.historyOlderCursor : thread.historyNewerCursor) ?? null;
    const anchorId =
      !cursor && thread.historyVersion === 2 && !thread.historyIndexing
        ? (row?.originMessageId ?? null)
        : null;
    const reset =
      direction === "latest" ||
      hit !== undefined ||
      thread.historyIndexing ||
      (direction === "newer" && !cursor && !anchorId);
    let args: JsonObject;
    if (hit) args = { cursor: hit.cursor, direction: "around" };
    else if (reset) args = {};
    else if (older && !cursor && !anchorId)
      args = thread.timelineCursor !== null ? { before: thread.timelineCursor } : {};
    else args = { ...(cursor ? { cursor } : { anchorId }), direction };

    const scope = this.core.scope();
    const generation = this.generation(agentId);
    const page = await this.readPage(agentId, args);
    if (!this.still(agentId, scope, generation)) {
      this.core.patch(agentId, () => ({ loadingOlder: false }));
      return;
    }
    if (!page || page.indexing) {
      this.core.patch(agentId, () => ({
        loadingOlder: false,
        historyIndexing: page ? true : thread.historyIndexing,
        historyError: page
          ? t("Preparing older history. Please retry shortly.")
          : t("Couldn’t load these messages. Please retry."),
      }));
      return;
    }
    this.core.patch(agentId, (th) => {
      const change: Partial<ChatThread> = {
        loadingOlder: false,
        historyError: null,
        historyRetryDirection: null,
        historyVersion: page.version,
        historyIndexing: page.indexing,
        historyDirection: older ? "older" : "newer",
      };
      const olderSide = () => {
        change.historyOlderCursor = page.olderCursor;
        change.timelineHasMore = page.hasMore;
        change.timelineCursor = page.nextBefore;
      };
      const newerSide = () => {
        change.historyNewerCursor = page.newerCursor;
        change.historyHasNewer = page.hasNewer;
      };
      if (hit && page.hasNewer) {
        const last = page.messages.reduce((n, m) => Math.max(n, m.ts), Number.NEGATIVE_INFINITY);
        change.messages = page.messages;
        change.historyTail = [...th.messages.filter((m) => m.ts > last), ...th.historyTail];
        olderSide();
        newerSide();
      } else if (reset) {
        change.messages = mergePage(page.messages, [...th.messages, ...th.historyTail]);
        change.historyTail = [];
        olderSide();
        newerSide();
      } else if (older) {
        const seen = new Set(page.messages.map(key));
        change.messages = [...page.messages, ...th.messages.filter((m) => !seen.has(key(m)))];
        olderSide();
      } else {
        const seen = new Set(th.messages.map(key));
        const added = page.messages.filter((m) => !seen.has(key(m)));
        change.messages = page.hasNewer
          ? [...th.messages, ...added]
          : [...th.messages, ...added, ...th.historyTail];
        if (!page.hasNewer) change.historyTail = [];
        newerSide();
      }
      return change;
    });
    this.afterChange(agentId);
  }

  // The Retry button under a history error.
  retry(agentId: string): void {
    const thread = this.core.thread(agentId);
    if (!thread) return;
    const direction = thread.historyRetryDirection ?? "latest";
    if (direction === "latest" && thread.historyEvicted) {
      this.core.patch(agentId, () => ({ historyError: null }));
      void this.restore(agentId);
      return;
    }
    void this.loadPage(agentId, direction);
  }

  // ---- erase

  erase(agentId: string, cutoff: number, { force = false, restoring = false } = {}): void {
    const current = this.core.eraseCutoff.get(agentId) ?? 0;
    if (!(cutoff > 0) || (!force && cutoff <= current)) return;
    this.core.eraseCutoff.set(agentId, cutoff);
    const scope = this.core.scope();
    if (scope) {
      for (const record of readHeld(scope, agentId, this.core.now()))
        if (seconds(record.at) < cutoff) removeHeld(scope, agentId, record.id, this.core.now());
    }
    const thread = this.core.thread(agentId);
    for (const m of [...(thread?.messages ?? []), ...(thread?.historyTail ?? [])])
      if (m.originMessageId && (m.turnStartedAt ?? m.ts) < cutoff) this.erased.add(m.originMessageId);
    let abandon = false;
    for (const [origin, send] of [...this.core.inFlight]) {
      if (send.agentId === agentId && send.startedAt < cutoff) {
        this.core.inFlight.delete(origin);
        abandon = true;
      }
    }
    const latest = this.core.latestSendStart.get(agentId);
    if (latest !== undefined && latest < cutoff) abandon = true;
    if (abandon) {
      this.core.currentOrigin.delete(agentId);
      this.core.extras.delete(agentId);
      this.core.onAbandon(agentId);
    }
    this.raiseGeneration(agentId);
    this.core.patch(agentId, (th) => ({
      ...(abandon ? LIVE_RESET : {}),
      mirror: null,
      mirrorTaskId: null,
      queue: th.queue.filter((q) => q.submittedAt >= cutoff),
      historyEvicted: true,
      historyOlderCursor: null,
      historyNewerCursor: null,
      timelineCursor: null,
    }));
    this.afterChange(agentId);
    if (!restoring && this.core.store.place.peek().conversation === agentId) void this.restore(agentId);
  }

  // ---- resync

  async resync(): Promise<void> {
    const ids = [...this.core.store.threads.peek()];
    const scope = this.core.scope();
    const before = new Map(ids.map((id) => [id, this.generation(id)] as const));
    const live = await this.liveTurns(null);
    await Promise.all(ids.map((id) => this.reReadLatest(id)));
    if (this.core.scope() !== scope) return;
    for (const id of ids) {
      const thread = this.core.thread(id);
      if (!thread || thread.streaming || this.generation(id) !== before.get(id)) continue;
      const name = this.core.fleetNameOf(id);
      const mine = live.turns.filter((turn) => turn.agent === name);
      const running = newest(mine.filter(unfinished));
      if (running) {
        if (mirrorSeq(thread.mirror) >= running.seq) continue;
        this.core.patch(id, () => ({ mirror: mirrorOf(running), mirrorTaskId: running.task_id }));
        continue;
      }
      if (!thread.mirror) continue;
      const finished = newest(mine.filter((turn) => !unfinished(turn)));
      this.core.patch(id, (th) => {
        const change: Partial<ChatThread> = { mirror: null, mirrorTaskId: null };
        if (finished?.text) {
          const row: ChatEntry = {
            role: "agent",
            text: finished.text,
            ts: finished.updated_ts ?? finished.user_ts ?? seconds(this.core.now()),
            state: finished.state,
            ...(finished.origin_message_id ? { originMessageId: finished.origin_message_id } : {}),
            ...(isIncomplete(finished.state) ? { error: true } : {}),
            ...(finished.receipt ? { receipt: finished.receipt } : {}),
          };
          change.messages = [...th.messages, row];
        }
        return change;
      });
      this.afterChange(id);
    }
  }

  // ---- after every change

  // The thread's own tidy-up, then the bounds of all threads.
  afterChange(_agentId?: string): void {
    this.bound();
  }

  bound(): void {
    if (this.bounding) return;
    this.bounding = true;
    try {
      for (const id of this.core.store.threads.peek()) {
        const thread = this.core.thread(id);
        if (!thread) continue;
        const cutoff = this.core.eraseCutoff.get(id);
        const seen = this.bounded.get(thread.messages);
        if (seen && seen.tail === thread.historyTail && seen.queue === thread.queue && seen.cutoff === cutoff)
          continue;
        const tidied = tidy(thread, cutoff);
        const next = tidied ? { ...thread, ...tidied } : thread;
        const change = boundThread(next);
        if (tidied || change) this.core.patch(id, () => ({ ...tidied, ...change }));
        const after = this.core.thread(id);
        if (after) this.bounded.set(after.messages, { tail: after.historyTail, queue: after.queue, cutoff });
      }
      const threads = this.core.store.threads
        .peek()
        .map((id) => this.core.thread(id))
        .filter((th): th is ChatThread => th !== null);
      const open = this.core.store.place.peek().conversation;
      for (const id of evictions(threads, open))
        this.core.patch(id, () => ({ messages: [], historyTail: [], historyEvicted: true }));
    } finally {
      this.bounding = false;
    }
  }

  // ---- account change

  // The in-memory state of the account that went; the read guard lives for the page.
  dropAccountState(): void {
    this.due.clear();
    this.erased.clear();
    this.setAside.clear();
    this.contextCalls.clear();
    if (this.dueTimer !== null) clearInterval(this.dueTimer);
    this.dueTimer = null;
  }

  dispose(): void {
    if (this.dueTimer !== null) clearInterval(this.dueTimer);
    this.dueTimer = null;
  }
}

const key = (m: ChatEntry) =>
  m.id ?? (m.originMessageId ? `${m.originMessageId}:${m.role}` : `${m.ts}:${m.text}`);

export { NO_HISTORY };
