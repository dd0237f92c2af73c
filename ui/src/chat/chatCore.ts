// What every part of a chat shares: the frame it reads, the sends in flight and the marks they
// leave, and the primitives that read and update a thread.
import { batch, type ReadonlySignal, type Signal } from "@preact/signals";
import type { AgentRoster } from "../agents/roster";
import type { RosterRow } from "../agents/rows";
import { accountScope } from "../core/storage";
import type { Place } from "../frame/place";
import type { SessionStatus } from "../frame/records";
import { toasts as pageToasts, type Toasts } from "../frame/toasts";
import { t } from "../i18n";
import { putHeld, removeHeld, writeDraft } from "./held";
import {
  type ChatEntry,
  type ChatThread,
  type InFlightSend,
  type QueuedMessage,
  type TurnExtras,
} from "./records";
import { createAutoReporter, type AutoReporter, type ReportFrame } from "./reports";

export type ResumeOutcome = "shown" | "retry" | "stop";

export interface ResumeCandidate {
  origin: string;
  // Seconds.
  since: number;
  // Found when the chat opened rather than from a result.
  opening?: boolean;
}

export interface TurnRequest {
  agentId: string;
  text: string;
  attachments?: readonly string[];
  originMessageId?: string;
  voiceContext?: unknown;
  view?: unknown;
  viewContext?: unknown;
  resumeOf?: string;
  strongerAnswerOf?: string;
  // Seconds; a queued item keeps the time it was first submitted.
  firstSubmittedAt?: number;
}

// What the chat reads of the frame; it writes only which agents are replying.
export interface ChatFrame extends ReportFrame {
  readonly agentRoster: AgentRoster;
  readonly status: ReadonlySignal<SessionStatus | null>;
  readonly place: ReadonlySignal<Place>;
  readonly threads: ReadonlySignal<readonly string[]>;
  readonly replying: Signal<ReadonlySet<string>>;
  // Unread inbox entries by room id.
  readonly roomUnread: Signal<Readonly<Record<string, number>>>;
  readonly drivingScreen: ReadonlySignal<boolean>;
  readonly setupUnderWay: ReadonlySignal<boolean>;
}

export interface ChatOptions {
  toasts?: Toasts;
  now?: () => number;
  // The connection-setup step may veto a send; false means nothing is sent.
  setupAllows?: (agentId: string) => Promise<boolean>;
  // The latest history page, as rows; rejects when it cannot be read.
  latestHistory?: (agentId: string) => Promise<readonly ChatEntry[]>;
  reporter?: AutoReporter;
  hasFocus?: () => boolean;
}

export const seconds = (ms: number) => ms / 1000;
export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export { baseCode, interrupted } from "./records";

export class ChatCore {
  readonly toasts: Toasts;
  readonly now: () => number;
  readonly reporter: AutoReporter;
  // By send (origin message id or mid-task client id).
  readonly inFlight = new Map<string, InFlightSend>();
  // Task ids that this window started.
  readonly ownTaskIds = new Set<string>();
  // By agent: the origin of the turn it runs now.
  readonly currentOrigin = new Map<string, string>();
  // By agent: what the running turn's stream brought besides its text.
  readonly extras = new Map<string, TurnExtras>();
  // Origins the person stopped or chose not to continue.
  readonly stopped = new Set<string>();
  // By origin: when the message was first submitted (seconds), across resends.
  readonly firstSubmitted = new Map<string, number>();
  // By agent: the erase time (seconds) before which sends no longer count.
  readonly eraseCutoff = new Map<string, number>();
  // By agent: when its latest send started (seconds).
  readonly latestSendStart = new Map<string, number>();
  // By agent: how many sends started; a change tells that one started meanwhile.
  readonly sendsStarted = new Map<string, number>();
  // Called when an erase abandons the agent's running turn; its pending chunks go.
  onAbandon: (agentId: string) => void = () => {};
  // Called when a thread has nothing running; the queue drains then.
  onIdle: (agentId: string) => void = () => {};

  constructor(
    readonly store: ChatFrame,
    readonly options: ChatOptions,
  ) {
    this.toasts = options.toasts ?? pageToasts;
    this.now = options.now ?? Date.now;
    this.reporter = options.reporter ?? createAutoReporter(store);
  }

  thread(agentId: string): ChatThread | null {
    return this.store.agentRoster.threadOf(agentId) as ChatThread | null;
  }

  scope(): string | null {
    const status = this.store.status.peek();
    return accountScope(status?.baseUrl, status?.email);
  }

  row(agentId: string): RosterRow | null {
    return this.store.agentRoster.rowOf(agentId);
  }

  nameOf(agentId: string, fallback = t("Your Agent")): string {
    const name = this.thread(agentId)?.card["name"];
    return typeof name === "string" && name.trim() ? name.trim() : fallback;
  }

  fleetNameOf(agentId: string): string {
    return this.row(agentId)?.item.fleetName ?? this.nameOf(agentId, "");
  }

  // A functional update of the latest state of the agent's thread.
  patch(agentId: string, change: (thread: ChatThread) => Partial<ChatThread> | null): void {
    const roster = this.store.agentRoster;
    const threads = roster.threadState.peek();
    const current = threads[agentId] as ChatThread | undefined;
    if (!current) return;
    const delta = change(current);
    if (!delta) return;
    const next = { ...current, ...delta };
    batch(() => {
      roster.threadState.value = { ...threads, [agentId]: next };
      const busy = next.streaming || next.mirror !== null;
      const replying = this.store.replying.peek();
      if (busy !== replying.has(agentId)) {
        const set = new Set(replying);
        if (busy) set.add(agentId);
        else set.delete(agentId);
        this.store.replying.value = set;
      }
    });
    if ("draft" in delta && delta.draft !== current.draft) this.persistDraft(agentId, next.draft);
    if (!next.streaming && next.mirror === null) this.onIdle(agentId);
  }

  private persistDraft(agentId: string, text: string): void {
    const scope = this.scope();
    if (!scope) return;
    writeDraft(scope, agentId, text, this.now());
  }

  erasedAfter(agentId: string, startedAt: number): boolean {
    const cutoff = this.eraseCutoff.get(agentId);
    return cutoff !== undefined && cutoff > startedAt;
  }

  // The send is still the person's: same account, not erased.
  live(origin: string): InFlightSend | null {
    const entry = this.inFlight.get(origin);
    if (!entry) return null;
    if (entry.scope !== this.scope() || this.erasedAfter(entry.agentId, entry.startedAt)) return null;
    return entry;
  }

  holdRecord(
    agentId: string,
    id: string,
    text: string,
    status: "sending" | "queued" | "answered",
    said?: string,
  ): void {
    const scope = this.scope();
    if (!scope) return;
    const item = { id, text, at: this.now(), status, ...(said !== undefined ? { said } : {}) };
    putHeld(scope, agentId, item, this.now());
  }

  dropRecord(agentId: string, id: string): void {
    const scope = this.scope();
    if (scope) removeHeld(scope, agentId, id, this.now());
  }

  addQueueItem(agentId: string, item: QueuedMessage, front = false): void {
    this.patch(agentId, (th) => ({
      queue: front
        ? [item, ...th.queue.filter((q) => q.id !== item.id)]
        : [...th.queue.filter((q) => q.id !== item.id), item],
    }));
  }

  changeQueueItem(agentId: string, id: string, change: Partial<QueuedMessage>): void {
    this.patch(agentId, (th) =>
      th.queue.some((q) => q.id === id)
        ? { queue: th.queue.map((q) => (q.id === id ? { ...q, ...change } : q)) }
        : null,
    );
  }

  dropQueueItem(agentId: string, id: string): void {
    this.patch(agentId, (th) =>
      th.queue.some((q) => q.id === id) ? { queue: th.queue.filter((q) => q.id !== id) } : null,
    );
  }

  isNoAiError(text: string): boolean {
    return text.includes("ai_not_chosen");
  }
}
