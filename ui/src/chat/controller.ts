// The main road of a chat: the composer's submission, one streamed or blocking turn, the merge
// of its stream events and its task result, stopping, the automatic resend, mid-task messages
// and the local queue. Every thread change is a functional update of the latest state, and each
// long-running step checks that its send is still current before it writes.
import { batch, effect, signal, type ReadonlySignal, type Signal } from "@preact/signals";
import { noAiNotice, type RosterRow } from "../agents/rows";
import { invoke, subscribe, type Unlisten } from "../core/bridge";
import type { CommandArgs } from "../commands.gen";
import { noteOpened } from "../frame/mru";
import type { AgentRoster } from "../agents/roster";
import type { Place } from "../frame/place";
import type { SessionStatus } from "../frame/records";
import { toasts as pageToasts, type Toasts } from "../frame/toasts";
import { preferredLanguage, t } from "../i18n";
import { deviceId, uuidV4 } from "../core/identity";
import { describeError, errorText, isJsonObject, type JsonObject } from "../errors/nativeErrors";
import { withWakingRetry, type AgentWaking } from "../errors/retry";
import { accountAgentKey, accountScope, writeStored } from "../core/storage";
import { readUiPrefs } from "../core/uiPrefs";
import { createChunkCoalescer, type ChunkBatch, type ChunkCoalescer } from "./coalescer";
import { putHeld, readDraft, removeHeld, writeDraft } from "./held";
import { applyStreamEvent, type StreamPayload } from "./merge";
import {
  cardHasExtension,
  cardStreams,
  createThread,
  emptyExtras,
  isIncomplete,
  LIVE_RESET,
  MID_TASK_EXTENSION,
  MOVING_CODES,
  newClientId,
  readFiles,
  readTaskResult,
  RESTING_CODES,
  RESUMABLE_CODES,
  RETRY_ON_REJECT_CODES,
  TURN_RESUME_EXTENSION,
  type ChatEntry,
  type ChatThread,
  type InFlightSend,
  type QueuedMessage,
  type TaskResult,
  type TurnExtras,
} from "./records";
import { createAutoReporter, type AutoReporter, type ReportFrame } from "./reports";

export const STREAM_EVENT = "a2a://stream";
export const HELD_RULE_MS = 30 * 60_000;
export const QUEUE_MAX_AGE_S = 2 * 60 * 60;
export const VERIFY_RETRY_MS = 30_000;
export const RESEND_BASE_MS = 15_000;
export const RESEND_MAX_MS = 120_000;
export const RESUME_WINDOW_MS = 30 * 60_000;
export const VOICE_TASK_WAIT_MS = 8_000;
export const VOICE_TASK_STEP_MS = 100;
export const NOTIFY_BODY_CHARS = 140;
export const RESUMABLE_SPACING_MS = 30_000;
export const RESUME_ROUND_MS = 15_000;
const CONTEXT_KEY_PREFIX = "a2a.chat.ctx.v2:";
const SECOND_ANSWER_TOAST_MS = 5_000;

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

export const MAX_FRONT_ROUTES = 50;

export interface SpokenHooks {
  // The voice surface's own id for the message, when it has one.
  messageId?: string;
  // Whether the message still waits in the queue.
  onPending?: (pending: boolean) => void;
  // How to withdraw its queue item.
  onQueued?: (withdraw: () => void) => void;
  onFront?: (front: JsonObject) => void;
}

export type AboutTarget =
  | { kind: "spot"; across: string; down: string; windowTitle?: string | null }
  | { kind: "app"; slug: string };

// What the chat reads of the frame; it writes only which agents are replying.
export interface ChatFrame extends ReportFrame {
  readonly agentRoster: AgentRoster;
  readonly status: ReadonlySignal<SessionStatus | null>;
  readonly place: ReadonlySignal<Place>;
  readonly threads: ReadonlySignal<readonly string[]>;
  readonly replying: Signal<ReadonlySet<string>>;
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

const seconds = (ms: number) => ms / 1000;
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function baseCode(code: string | undefined): string {
  return code?.endsWith("_resend") ? code.slice(0, -7) : (code ?? "");
}

export function resendWaitMs(n: number): number {
  return Math.min(RESEND_BASE_MS * 2 ** Math.max(0, n - 1), RESEND_MAX_MS);
}

export class ChatController {
  // Agents whose composer submission is under way.
  readonly submitting = signal<ReadonlySet<string>>(new Set());
  // Agents with a secret dialog open.
  readonly secretFor = signal<string | null>(null);

  readonly inFlight = new Map<string, InFlightSend>();
  // Task ids that this window started.
  readonly ownTaskIds = new Set<string>();
  private readonly currentOrigin = new Map<string, string>();
  private readonly latestSendStart = new Map<string, number>();
  private readonly extras = new Map<string, TurnExtras>();
  private readonly stopped = new Set<string>();
  private readonly resumed = new Set<string>();
  private readonly candidates = new Map<string, ResumeCandidate>();
  private readonly firstSubmitted = new Map<string, number>();
  private readonly resends = new Map<string, number>();
  private readonly eraseCutoff = new Map<string, number>();
  private readonly handling = new Set<string>();
  private readonly wakingLine = new Map<string, string>();
  private readonly drainTimers = new Set<ReturnType<typeof setTimeout>>();
  private drainScheduled = new Set<string>();
  private readonly coalescer: ChunkCoalescer;
  readonly toasts: Toasts;
  private readonly now: () => number;
  private readonly options: ChatOptions;
  private readonly reporter: AutoReporter;

  constructor(
    private readonly store: ChatFrame,
    options: ChatOptions = {},
  ) {
    this.options = options;
    this.toasts = options.toasts ?? pageToasts;
    this.now = options.now ?? Date.now;
    this.reporter = options.reporter ?? createAutoReporter(store);
    this.coalescer = createChunkCoalescer((agentId, batch) => this.applyChunks(agentId, batch));
  }

  // ---- threads

  thread(agentId: string): ChatThread | null {
    return this.store.agentRoster.threadOf(agentId) as ChatThread | null;
  }

  private scope(): string | null {
    const status = this.store.status.peek();
    return accountScope(status?.baseUrl, status?.email);
  }

  private row(agentId: string): RosterRow | null {
    return this.store.agentRoster.rowOf(agentId);
  }

  private nameOf(agentId: string, fallback = t("Your Agent")): string {
    const name = this.thread(agentId)?.card["name"];
    return typeof name === "string" && name.trim() ? name.trim() : fallback;
  }

  private fleetNameOf(agentId: string): string {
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
    if (!next.streaming && next.mirror === null) this.scheduleDrain(agentId);
  }

  private persistDraft(agentId: string, text: string): void {
    const scope = this.scope();
    if (!scope) return;
    writeDraft(scope, agentId, text, this.now());
  }

  // A restored thread gets its stored draft back when it has none of its own.
  restoreDraft(agentId: string): void {
    const scope = this.scope();
    const thread = this.thread(agentId);
    if (!scope || !thread || thread.draft) return;
    const text = readDraft(scope, agentId, this.now());
    if (text !== null) {
      this.patch(agentId, () => ({ draft: text }));
    }
  }

  setDraft(agentId: string, draft: string): void {
    this.patch(agentId, () => ({ draft }));
  }

  setEraseCutoff(agentId: string, cutoffSeconds: number): void {
    this.eraseCutoff.set(agentId, cutoffSeconds);
  }

  private erasedAfter(agentId: string, startedAt: number): boolean {
    const cutoff = this.eraseCutoff.get(agentId);
    return cutoff !== undefined && cutoff > startedAt;
  }

  // The send is still the person's: same account, not erased.
  private live(origin: string): InFlightSend | null {
    const entry = this.inFlight.get(origin);
    if (!entry) return null;
    if (entry.scope !== this.scope() || this.erasedAfter(entry.agentId, entry.startedAt)) return null;
    return entry;
  }

  private holdRecord(agentId: string, id: string, text: string, status: "sending" | "queued" | "answered", said?: string): void {
    const scope = this.scope();
    if (!scope) return;
    const item = { id, text, at: this.now(), status, ...(said !== undefined ? { said } : {}) };
    putHeld(scope, agentId, item, this.now());
  }

  private dropRecord(agentId: string, id: string): void {
    const scope = this.scope();
    if (scope) removeHeld(scope, agentId, id, this.now());
  }

  // ---- the composer

  canSend(agentId: string): boolean {
    const row = this.row(agentId);
    return !(row?.needsComputer || row?.noAI);
  }

  // The send button and Enter.
  async submit(agentId: string): Promise<void> {
    const thread = this.thread(agentId);
    if (!thread || this.submitting.peek().has(agentId)) return;
    const text = thread.draft;
    const attachments = [...thread.attachments];
    if (!text.trim() && !attachments.length) return;
    if (!this.canSend(agentId)) return;
    const contextId = thread.contextId;
    this.submitting.value = new Set([...this.submitting.peek(), agentId]);
    try {
      const allowed = this.options.setupAllows ? await this.options.setupAllows(agentId).catch(() => false) : true;
      if (!allowed) return;
      const now = this.thread(agentId);
      if (
        !now ||
        this.store.place.peek().conversation !== agentId ||
        now.contextId !== contextId ||
        now.draft !== text ||
        now.attachments.join("\n") !== attachments.join("\n")
      ) {
        return;
      }
      this.patch(agentId, () => ({ draft: "", attachments: [] }));
      if (now.streaming) {
        if (attachments.length) this.toasts.show({ text: t("Files can't be attached to a mid-task message — dropping them.") });
        void this.sendMidTask(agentId, text, {});
        return;
      }
      if (!attachments.length && this.heldRuleApplies(agentId)) {
        const id = newClientId(this.now());
        this.holdRecord(agentId, id, text, "queued");
        this.addQueueItem(agentId, {
          id,
          text,
          submittedAt: seconds(this.now()),
          status: "queued",
          reason: t("held locally"),
          view: null,
          voiceContext: null,
          verify: false,
          verifyAfter: 0,
        });
        return;
      }
      void this.sendTurn({ agentId, text, attachments, firstSubmittedAt: seconds(this.now()) });
    } finally {
      const set = new Set(this.submitting.peek());
      set.delete(agentId);
      this.submitting.value = set;
    }
  }

  // The last user message's reply failed with a resting code less than 30 minutes ago.
  heldRuleApplies(agentId: string): boolean {
    const thread = this.thread(agentId);
    if (!thread) return false;
    const rows = thread.messages;
    let lastUser = -1;
    for (let i = rows.length - 1; i >= 0; i--) {
      if (rows[i]?.role === "user" && !rows[i]?.notice) {
        lastUser = i;
        break;
      }
    }
    if (lastUser < 0) return false;
    const user = rows[lastUser] as ChatEntry;
    if (user.originMessageId && this.stopped.has(user.originMessageId)) return false;
    for (let i = rows.length - 1; i > lastUser; i--) {
      const reply = rows[i] as ChatEntry;
      if (reply.role !== "agent") continue;
      if (!RESTING_CODES.has(baseCode(reply.errorCode))) return false;
      return this.now() - reply.ts * 1000 < HELD_RULE_MS;
    }
    return false;
  }

  private addQueueItem(agentId: string, item: QueuedMessage, front = false): void {
    this.patch(agentId, (th) => ({ queue: front ? [item, ...th.queue.filter((q) => q.id !== item.id)] : [...th.queue.filter((q) => q.id !== item.id), item] }));
  }

  private changeQueueItem(agentId: string, id: string, change: Partial<QueuedMessage>): void {
    this.patch(agentId, (th) => (th.queue.some((q) => q.id === id) ? { queue: th.queue.map((q) => (q.id === id ? { ...q, ...change } : q)) } : null));
  }

  private dropQueueItem(agentId: string, id: string): void {
    this.patch(agentId, (th) => (th.queue.some((q) => q.id === id) ? { queue: th.queue.filter((q) => q.id !== id) } : null));
  }

  // The x of a queue chip.
  removeQueued(agentId: string, id: string): void {
    const item = this.thread(agentId)?.queue.find((q) => q.id === id);
    this.dropRecord(agentId, id);
    this.patch(agentId, (th) => ({
      queue: th.queue.filter((q) => q.id !== id),
      voiceRemoved: item?.voiceContext != null ? [...th.voiceRemoved, id].slice(-50) : th.voiceRemoved,
    }));
  }

  // The Retry button of a user row.
  resend(agentId: string, text: string): void {
    if (!text.trim()) return;
    const thread = this.thread(agentId);
    if (!thread) return;
    if (thread.streaming || thread.mirror) void this.sendMidTask(agentId, text, {});
    else void this.sendTurn({ agentId, text, firstSubmittedAt: seconds(this.now()) });
  }

  // ---- entry points of other views

  // A spoken message from the chat's voice controls. Rejects with the sentence to show when the
  // message could not go.
  async sendSpoken(agentId: string, text: string, voiceContext: unknown, hooks: SpokenHooks = {}): Promise<void> {
    const row = this.row(agentId);
    if (!text.trim() || row?.noAI) throw new Error(t("Your message couldn’t be sent."));
    const before = this.thread(agentId);
    const contextId = before?.contextId ?? null;
    const allowed = this.options.setupAllows ? await this.options.setupAllows(agentId).catch(() => false) : true;
    const thread = this.thread(agentId);
    const same = thread !== null && this.store.place.peek().conversation === agentId && thread.contextId === contextId;
    if (!allowed) {
      if (!same) throw new Error(t("The conversation changed before your message could be sent."));
      this.patch(agentId, (th) => ({ draft: th.draft ? `${th.draft} ${text}` : text }));
      throw new Error(t("Your message couldn’t be sent. If you’re still in this conversation, it’s kept in the composer. Try again when setup is ready."));
    }
    if (!same || !thread) throw new Error(t("The conversation changed before your message could be sent."));
    if (hooks.onFront && hooks.messageId) this.registerFront(hooks.messageId, hooks.onFront);
    if (thread.streaming || thread.mirror) {
      hooks.onPending?.(true);
      const id = await this.sendMidTask(agentId, text, { voiceContext }, (queuedId) => hooks.onQueued?.(() => this.removeQueued(agentId, queuedId)));
      const stillQueued = id !== null && this.thread(agentId)?.queue.some((q) => q.id === id) === true;
      hooks.onPending?.(stillQueued);
      return;
    }
    await this.sendTurn({ agentId, text, voiceContext, ...(hooks.messageId ? { originMessageId: hooks.messageId } : {}) });
  }

  private readonly fronts = new Map<string, (front: JsonObject) => void>();

  private registerFront(origin: string, handler: (front: JsonObject) => void): void {
    this.fronts.delete(origin);
    this.fronts.set(origin, handler);
    while (this.fronts.size > MAX_FRONT_ROUTES) this.fronts.delete(this.fronts.keys().next().value as string);
  }

  // A message about a spot the person marked on the agent's screen, or about an open app.
  sendAbout(agentId: string, text: string, about: AboutTarget): void {
    const name = this.nameOf(agentId);
    let suffix: string;
    let toast: string;
    if (about.kind === "app") {
      suffix = t("(About your app “{slug}”, which I have open.)", { slug: about.slug });
      toast = t("Asked {agentName} about the app", { agentName: name });
    } else {
      suffix = about.windowTitle
        ? t("(I pointed at a spot {across} across and {down} down in “{windowTitle}”.)", { across: about.across, down: about.down, windowTitle: about.windowTitle })
        : t("(I pointed at a spot {across} across and {down} down on your screen.)", { across: about.across, down: about.down });
      toast = t("Sent to {agentName} with the spot you marked", { agentName: name });
    }
    this.resend(agentId, `${text}\n\n${suffix}`);
    this.toasts.show({ text: toast });
  }

  // A side-panel window's message: answers the sentence to show there, or null when it went.
  sendForPanel(agentId: string, text: string): string | null {
    const thread = this.thread(agentId);
    const name = this.row(agentId)?.name ?? (thread ? this.nameOf(agentId) : agentId);
    if (!thread) return t("Open {name} in Vantor Chat first.", { name });
    if (this.row(agentId)?.noAI) return t("{name} can’t take a message right now. Vantor Chat says why.", { name });
    this.resend(agentId, text);
    return null;
  }

  // ---- one turn

  async sendTurn(request: TurnRequest): Promise<ResumeOutcome | null> {
    const { agentId } = request;
    const row = this.row(agentId);
    if (row?.noAI) {
      const notice = noAiNotice(row);
      if (notice) this.toasts.show({ text: notice });
      return null;
    }
    const thread = this.thread(agentId);
    if (!thread) return null;
    const resume = request.resumeOf !== undefined;
    const second = request.strongerAnswerOf !== undefined;
    const origin = request.originMessageId ?? uuidV4();
    const startedAt = seconds(this.now());
    const scope = this.scope();
    const attachments = [...(request.attachments ?? [])];
    const typed = !resume && !second && request.voiceContext == null;
    if (!this.firstSubmitted.has(origin)) this.firstSubmitted.set(origin, request.firstSubmittedAt ?? startedAt);
    if (!resume) this.candidates.delete(agentId);
    const contextId = thread.contextId ?? uuidV4();
    this.inFlight.set(origin, { agentId, startedAt, scope, resume, contextId, taskId: null });
    this.currentOrigin.set(agentId, origin);
    this.latestSendStart.set(agentId, startedAt);
    noteOpened(agentId, this.now());
    this.extras.set(agentId, emptyExtras());
    this.coalescer.discard(agentId);
    this.wakingLine.delete(agentId);

    this.patch(agentId, (th) => {
      let messages = th.messages;
      if (!resume && !second) {
        messages = messages.filter(
          (m) => !(m.originMessageId === origin && (m.role === "user" || MOVING_CODES.has(baseCode(m.errorCode)))),
        );
        const user: ChatEntry = {
          role: "user",
          text: request.text,
          ts: startedAt,
          originMessageId: origin,
          attachments: attachments.map(fileName),
        };
        if (request.voiceContext != null) user.spoken = true;
        if (request.view != null) user.view = request.view;
        messages = [...messages, user];
      }
      return { ...LIVE_RESET, streaming: true, mirror: null, originArchiveId: null, liveOriginMessageId: origin, contextId, messages };
    });

    const streaming = cardStreams(thread.card);
    // Both commands read the same keys; only the streaming one knows resumes and second answers.
    const args: CommandArgs<"send_message_stream"> = {
      agentId,
      text: request.text,
      contextId,
      attachments,
      deviceId: deviceId(),
      locale: preferredLanguage(),
      originMessageId: origin,
      voiceContext: request.voiceContext ?? null,
    };
    if (request.viewContext != null) args["viewContext"] = request.viewContext;
    if (resume) args["resumeOfMessageId"] = request.resumeOf;
    if (second) args["strongerAnswerOfMessageId"] = request.strongerAnswerOf;

    const stillOn = () => this.live(origin) !== null && !this.stopped.has(origin) && this.thread(agentId)?.stopping !== true;
    let outcome: ResumeOutcome | null = null;
    try {
      let answer: unknown;
      let failure: unknown = null;
      let failed = false;
      try {
        answer = await withWakingRetry(
          () => {
            if (!streaming) this.clearWakingLine(agentId);
            return streaming ? invoke("send_message_stream", args) : invoke("send_message", args);
          },
          { proceed: stillOn, onWaking: (waking) => this.showWakingLine(agentId, origin, waking) },
        );
      } catch (error) {
        failed = true;
        failure = error;
      }
      this.clearWakingLine(agentId);
      if (!this.live(origin)) {
        // Abandoned (another account, or erased meanwhile): no row, but no turn left running either.
        this.patch(agentId, (th) => (th.liveOriginMessageId === origin && th.streaming ? { ...LIVE_RESET } : null));
        return null;
      }
      if (failed) outcome = this.sendFailed(agentId, origin, request, failure);
      else outcome = this.mergeResult(agentId, origin, request, readTaskResult(answer), { typed, attachments: attachments.length > 0 });
    } finally {
      this.inFlight.delete(origin);
      if (this.currentOrigin.get(agentId) === origin) this.currentOrigin.delete(agentId);
      this.scheduleDrain(agentId);
      if (!resume && this.candidates.has(agentId)) {
        this.later(() => void this.attemptResume(agentId), 1_000);
      }
    }
    return outcome;
  }

  private showWakingLine(agentId: string, origin: string, waking: AgentWaking): void {
    const name = this.nameOf(agentId);
    const line =
      waking.wakeState === "restarting"
        ? t("{name} is restarting. Your message will send automatically when they’re back.", { name })
        : t("Waking {name}…", { name });
    this.patch(agentId, (th) => {
      if (th.liveOriginMessageId !== origin || th.liveText) return null;
      this.wakingLine.set(agentId, line);
      return { liveVoice: line };
    });
  }

  private clearWakingLine(agentId: string): void {
    const line = this.wakingLine.get(agentId);
    if (line === undefined) return;
    this.wakingLine.delete(agentId);
    this.patch(agentId, (th) => (th.liveVoice === line ? { liveVoice: "" } : null));
  }

  // ---- stream events

  start(): () => void {
    const off: Unlisten = subscribe<StreamPayload>(STREAM_EVENT, (event) => this.onStreamEvent(event.payload));
    const round = setInterval(() => void this.resumeRound(), RESUME_ROUND_MS);
    const ask = () => {
      const open = this.store.place.peek().conversation;
      if (open !== null && document.visibilityState !== "hidden") void this.checkResumable(open);
    };
    window.addEventListener("focus", ask);
    document.addEventListener("visibilitychange", ask);
    // A thread that goes (disconnect, sign-out) takes its running turn with it.
    const offGone = effect(() => {
      const threads = this.store.agentRoster.threadState.value;
      const replying = this.store.replying.peek();
      const kept = [...replying].filter((id) => threads[id]);
      if (kept.length !== replying.size) this.store.replying.value = new Set(kept);
    });
    return () => {
      off();
      offGone();
      clearInterval(round);
      window.removeEventListener("focus", ask);
      document.removeEventListener("visibilitychange", ask);
      this.coalescer.dispose();
      for (const timer of this.drainTimers) clearTimeout(timer);
      this.drainTimers.clear();
    };
  }

  onStreamEvent(payload: StreamPayload): void {
    if (!isJsonObject(payload) || !isJsonObject(payload.msg)) return;
    const origin = typeof payload.originMessageId === "string" ? payload.originMessageId : null;
    if (origin === null) return;
    const entry = this.live(origin);
    if (!entry || entry.agentId !== payload.agentId) return;
    const agentId = entry.agentId;
    const taskId = typeof payload.taskId === "string" && payload.taskId ? payload.taskId : null;
    const msg = payload.msg as JsonObject;
    const type = msg["type"];
    if (type === "disposition") {
      const info = isJsonObject(msg["info"]) ? msg["info"] : {};
      if (info["decision"] === "interrupt") {
        this.currentOrigin.set(agentId, origin);
        this.latestSendStart.set(agentId, entry.startedAt);
        entry.taskId = taskId;
      }
    }
    if (taskId) this.ownTaskIds.add(taskId);
    if (type === "front") {
      this.fronts.get(origin)?.(msg);
      return;
    }
    if (type === "chunk") {
      if (typeof msg["text"] === "string") this.coalescer.add(agentId, origin, msg["text"], taskId);
      return;
    }
    if (type === "replace_text" || (type === "disposition" && isJsonObject(msg["info"]) && msg["info"]["decision"] === "interrupt" && taskId)) {
      this.coalescer.discard(agentId);
    }
    const extras = this.extras.get(agentId) ?? emptyExtras();
    this.extras.set(agentId, extras);
    if (type !== "replace_text" && type !== "disposition" && !["front", "recall", "app_card", "panel_card", "model_action", "role_plan", "capability_help", "turn_receipt"].includes(String(type))) {
      this.clearWakingLine(agentId);
    }
    this.patch(agentId, (th) =>
      applyStreamEvent(th, { msg, taskId, resume: entry.resume, extras, now: this.now(), cardName: this.nameOf(agentId) }),
    );
  }

  private applyChunks(agentId: string, chunk: ChunkBatch): void {
    if (!this.live(chunk.originMessageId)) return;
    const taskId = chunk.taskId;
    this.patch(agentId, (th) => {
      if (!th.streaming) return null;
      if (th.activeTaskId && taskId && th.activeTaskId !== taskId) return null;
      return {
        liveText: th.liveText + chunk.text,
        routeState: "connected",
        lastTurnSuccessAt: this.now(),
        activeTaskId: th.activeTaskId ?? taskId,
      };
    });
  }

  // ---- the task result

  private mergeResult(
    agentId: string,
    origin: string,
    request: TurnRequest,
    result: TaskResult | null,
    facts: { typed: boolean; attachments: boolean },
  ): ResumeOutcome | null {
    this.coalescer.flush(agentId);
    const resume = request.resumeOf !== undefined;
    const second = request.strongerAnswerOf !== undefined;
    const entry = this.inFlight.get(origin);
    const startedAt = entry?.startedAt ?? seconds(this.now());
    if (resume) {
      let outcome: ResumeOutcome = "shown";
      if (!result || RESTING_CODES.has(result.reason_code ?? "")) outcome = "retry";
      else if (result.state === "rejected") outcome = RETRY_ON_REJECT_CODES.has(result.reason_code ?? "") ? "retry" : "stop";
      if (outcome !== "shown") {
        this.patch(agentId, () => ({ ...LIVE_RESET }));
        return outcome;
      }
    }
    if (!result) {
      this.sendFailed(agentId, origin, request, t("Something went wrong. Try again."));
      return null;
    }
    if (second && result.state === "rejected") {
      this.patch(agentId, () => ({ ...LIVE_RESET }));
      this.toasts.show({
        text: result.reason_code === "stronger_busy" ? t("This reply is already being answered again.") : t("This reply can’t be answered again."),
        durationMs: SECOND_ANSWER_TOAST_MS,
      });
      return null;
    }
    const extras = this.extras.get(agentId) ?? emptyExtras();
    const incomplete = isIncomplete(result.state);
    const now = this.now();
    let reply: ChatEntry;
    if (result.error) {
      reply = { role: "agent", text: result.error, ts: seconds(now), state: result.state, error: true };
      if (result.delivery_interrupted) reply.errorCode = "delivery_interrupted";
    } else if (!result.text && incomplete) {
      reply = { role: "agent", text: t("This reply didn’t finish. Try sending your message again."), ts: seconds(now), error: true };
    } else {
      reply = {
        role: "agent",
        text: result.text,
        ts: seconds(now),
        files: result.files,
        state: result.state,
        consults: extras.consults,
        refs: extras.refs,
        appCards: extras.appCards,
        panelCards: extras.panelCards,
        capabilityHelp: extras.capabilityHelp,
        modelActions: extras.modelActions,
        rolePlans: extras.rolePlans,
        engine: extras.engine,
      };
      if (incomplete) reply.error = true;
    }
    if (extras.steps.length) reply.steps = extras.steps;
    reply.providerError = result.provider_error ?? extras.providerError;
    reply.receipt = result.receipt;
    reply.originMessageId = origin;
    reply.turnStartedAt = startedAt;
    const succeeded = !reply.error;
    if (succeeded && second) reply.secondAnswer = true;
    if (succeeded && extras.engine?.["source"] === "cheap_lane") reply.lowerCost = true;

    const code = result.reason_code ?? "";
    const stopping = this.stopped.has(origin) || this.thread(agentId)?.stopping === true;
    const moving = incomplete && MOVING_CODES.has(code);
    const resendable = moving && facts.typed && !facts.attachments && !stopping;
    if (incomplete && (RESTING_CODES.has(code) || MOVING_CODES.has(code))) {
      reply.errorCode = moving && !resendable ? `${code}_resend` : code;
      if (RESTING_CODES.has(code)) reply.deliveryInterrupted = true;
    }
    if (result.delivery_interrupted) {
      reply.deliveryInterrupted = true;
      if (result.task_id) this.ownTaskIds.delete(result.task_id);
    }
    const context = result.recovery_context_id ?? result.context_id ?? entry?.contextId ?? null;
    if (context) this.storeContext(agentId, context);

    this.patch(agentId, (th) => {
      const takenOver = result.task_id !== null && th.activeTaskId !== null && th.activeTaskId !== result.task_id;
      let messages = th.messages;
      if (resume) messages = messages.filter((m) => !(m.role === "agent" && m.originMessageId === origin && interrupted(m)));
      return {
        ...(takenOver ? {} : LIVE_RESET),
        routeState: "connected",
        lastTurnSuccessAt: incomplete ? th.lastTurnSuccessAt : now,
        contextId: context ?? th.contextId,
        messages: [...messages, reply],
      };
    });

    if (resendable) this.scheduleResend(agentId, origin, request);
    if (
      facts.typed &&
      incomplete &&
      RESUMABLE_CODES.has(code) &&
      !stopping &&
      !this.resumed.has(origin) &&
      cardHasExtension(this.thread(agentId)?.card ?? {}, TURN_RESUME_EXTENSION)
    ) {
      this.candidates.set(agentId, { origin, since: startedAt });
    }
    if (reply.error && !resume && !second && !resendable && !this.isNoAiError(reply.text)) {
      this.reporter.report(agentId, { contextId: context, userText: request.text, state: reply.state ?? null });
    }
    if (succeeded && result.text) this.announceReply(agentId, result.text);
    return "shown";
  }

  private isNoAiError(text: string): boolean {
    return text.includes("ai_not_chosen");
  }

  private storeContext(agentId: string, contextId: string): void {
    const scope = this.scope();
    if (scope) writeStored(accountAgentKey(CONTEXT_KEY_PREFIX, scope, agentId), contextId);
  }

  private scheduleResend(agentId: string, origin: string, request: TurnRequest): void {
    const n = (this.resends.get(origin) ?? 0) + 1;
    this.resends.set(origin, n);
    const wait = resendWaitMs(n);
    const first = this.firstSubmitted.get(origin) ?? seconds(this.now());
    this.holdRecord(agentId, origin, request.text, "queued");
    this.addQueueItem(agentId, {
      id: origin,
      text: request.text,
      submittedAt: first,
      status: "queued",
      reason: "",
      view: request.view ?? null,
      voiceContext: null,
      verify: true,
      verifyAfter: this.now() + wait,
    });
    this.later(() => this.drain(agentId), wait + 10);
  }

  private announceReply(agentId: string, text: string): void {
    if (this.store.place.peek().conversation !== agentId) {
      const unread = this.store.agentRoster.unread;
      unread.value = { ...unread.peek(), [agentId]: (unread.peek()[agentId] ?? 0) + 1 };
    }
    const focused = this.options.hasFocus ? this.options.hasFocus() : typeof document !== "undefined" && document.hasFocus();
    if (!readUiPrefs().notifyReplyDone || focused) return;
    const title = t("{nm} replied", { nm: this.nameOf(agentId, t("Agent")) });
    void notify(title, [...text].slice(0, NOTIFY_BODY_CHARS).join(""));
  }

  // ---- the failure road

  private sendFailed(agentId: string, origin: string, request: TurnRequest, error: unknown): ResumeOutcome | null {
    this.coalescer.discard(agentId);
    const resume = request.resumeOf !== undefined;
    const second = request.strongerAnswerOf !== undefined;
    if (resume) {
      this.patch(agentId, () => ({ ...LIVE_RESET }));
      return this.stopped.has(origin) || this.thread(agentId)?.stopping ? "stop" : "retry";
    }
    const startedAt = this.inFlight.get(origin)?.startedAt ?? seconds(this.now());
    const current = this.currentOrigin.get(agentId);
    const other = current !== undefined && current !== origin ? this.inFlight.get(current) : undefined;
    if (other?.taskId) {
      this.patch(agentId, (th) => ({
        messages: [...th.messages, { role: "agent", text: "", ts: seconds(this.now()), state: "canceled", originMessageId: origin, turnStartedAt: startedAt }],
      }));
      return null;
    }
    const noAi = errorText(error).includes("ai_not_chosen");
    const row = this.row(agentId);
    const text = noAi ? (row ? noAiNotice({ ...row, noAI: true }) : null) ?? describeError(error) : describeError(error);
    const steps = this.extras.get(agentId)?.steps ?? [];
    this.patch(agentId, (th) => ({
      ...LIVE_RESET,
      messages: [
        ...th.messages,
        { role: "agent", text, error: true, ts: seconds(this.now()), originMessageId: origin, turnStartedAt: startedAt, ...(steps.length ? { steps } : {}) },
      ],
    }));
    if (!noAi && !second) {
      this.reporter.report(agentId, { contextId: this.thread(agentId)?.contextId ?? null, userText: request.text, state: null });
      this.store.agentRoster.checkRouteNow(agentId);
    }
    return null;
  }

  // ---- stop

  stop(agentId: string): void {
    const thread = this.thread(agentId);
    if (!thread) return;
    if (thread.streaming) {
      if (thread.stopping) return;
      const origin = thread.liveOriginMessageId;
      this.patch(agentId, () => ({ stopping: true }));
      if (origin) this.markStopped(agentId, origin);
      const contextId = (origin ? this.inFlight.get(origin)?.contextId : null) ?? thread.contextId;
      if (origin && contextId) invoke("stop_chat_turn", { agent: this.fleetNameOf(agentId), contextId, messageId: origin }).catch(() => {});
      invoke("cancel_task", { agentId }).catch(() => {});
      return;
    }
    if (thread.mirror) {
      const lastUser = [...thread.messages].reverse().find((m) => m.role === "user" && m.originMessageId);
      const origin = lastUser?.originMessageId;
      if (origin) {
        this.markStopped(agentId, origin);
        if (thread.contextId) invoke("stop_chat_turn", { agent: this.fleetNameOf(agentId), contextId: thread.contextId, messageId: origin }).catch(() => {});
      }
      const taskId = thread.mirror.taskId ?? thread.mirrorTaskId;
      if (taskId) {
        this.patch(agentId, (th) => (th.mirror ? { mirror: { ...th.mirror, status: t("stopping…") } } : null));
        invoke("cancel_remote_task", { agentId, taskId }).catch(() => {});
      }
    }
  }

  private markStopped(agentId: string, origin: string): void {
    this.stopped.add(origin);
    if (this.candidates.get(agentId)?.origin === origin) this.candidates.delete(agentId);
  }

  isStopped(origin: string): boolean {
    return this.stopped.has(origin);
  }

  // ---- resume and second answer

  candidate(agentId: string): ResumeCandidate | null {
    return this.candidates.get(agentId) ?? null;
  }

  async attemptResume(agentId: string): Promise<void> {
    const found = this.candidates.get(agentId);
    const thread = this.thread(agentId);
    if (!found || !thread || this.resuming.has(agentId)) return;
    const passes = found.opening ? this.openingTest(thread, found.origin, found.since) : this.interruptionTest(thread, found);
    if (!cardStreams(thread.card) || !cardHasExtension(thread.card, TURN_RESUME_EXTENSION) || !passes) {
      this.candidates.delete(agentId);
      return;
    }
    // A turn under way comes first; the next round tries again.
    if (thread.streaming || thread.mirror || this.currentOrigin.has(agentId)) return;
    this.resumed.add(found.origin);
    this.resuming.add(agentId);
    let outcome: ResumeOutcome | null = null;
    try {
      outcome = await this.sendTurn({ agentId, text: "", originMessageId: found.origin, resumeOf: found.origin });
    } finally {
      this.resuming.delete(agentId);
    }
    if (outcome !== "retry" && this.candidates.get(agentId)?.origin === found.origin) this.candidates.delete(agentId);
  }

  private readonly resuming = new Set<string>();
  private readonly resumableAskedAt = new Map<string, number>();

  private openingTest(thread: ChatThread, origin: string, sentAt: number): boolean {
    if (this.now() - sentAt * 1000 >= RESUME_WINDOW_MS) return false;
    const users = thread.messages.filter((m) => m.role === "user" && !m.notice);
    const own = users.find((m) => m.originMessageId === origin);
    if (own) {
      if (users[users.length - 1] !== own) return false;
    } else if (users.some((m) => m.ts > sentAt)) {
      return false;
    }
    return !thread.messages.some((m) => m.role === "agent" && m.originMessageId === origin && !interrupted(m));
  }

  // Asks the service which turns of the open chat can be resumed, at most every 30 s per agent.
  async checkResumable(agentId: string): Promise<void> {
    const thread = this.thread(agentId);
    if (!thread || !thread.contextId || !cardHasExtension(thread.card, TURN_RESUME_EXTENSION)) return;
    const at = this.now();
    const last = this.resumableAskedAt.get(agentId);
    if (last !== undefined && at - last < RESUMABLE_SPACING_MS) return;
    this.resumableAskedAt.set(agentId, at);
    const scope = this.scope();
    let answer: unknown;
    try {
      answer = await invoke("chat_resumable", { agent: this.fleetNameOf(agentId) });
    } catch {
      return;
    }
    if (scope !== this.scope() || !isJsonObject(answer)) return;
    const stopped = Array.isArray(answer["stopped"]) ? answer["stopped"].filter((id): id is string => typeof id === "string") : [];
    for (const id of stopped) this.markStopped(agentId, id);
    if (stopped.length) this.scheduleDrain(agentId);
    const current = this.thread(agentId);
    if (!current) return;
    const turns = Array.isArray(answer["turns"]) ? answer["turns"].filter(isJsonObject) : [];
    for (const turn of turns) {
      const id = turn["message_id"];
      const sentAt = turn["sent_at"];
      if (turn["context_id"] !== current.contextId || typeof id !== "string" || !id) continue;
      if (this.resumed.has(id) || this.stopped.has(id) || typeof sentAt !== "number" || !Number.isFinite(sentAt)) continue;
      const since = sentAt > 1e12 ? sentAt / 1000 : sentAt;
      if (!this.openingTest(current, id, since)) continue;
      this.resumed.add(id);
      this.candidates.set(agentId, { origin: id, since, opening: true });
      await this.attemptResume(agentId);
      return;
    }
  }

  // "Don’t continue" under an interrupted reply.
  offersDontContinue(agentId: string, entry: ChatEntry): boolean {
    const thread = this.thread(agentId);
    const origin = entry.originMessageId;
    if (!thread || entry.role !== "agent" || !origin || !interrupted(entry) || this.stopped.has(origin)) return false;
    if (this.now() - entry.ts * 1000 >= RESUME_WINDOW_MS || !cardHasExtension(thread.card, TURN_RESUME_EXTENSION)) return false;
    const lastUser = [...thread.messages].reverse().find((m) => m.role === "user" && !m.notice);
    return lastUser?.originMessageId === origin;
  }

  dontContinue(agentId: string, origin: string): void {
    const thread = this.thread(agentId);
    this.markStopped(agentId, origin);
    const contextId = thread?.contextId;
    if (contextId) invoke("stop_chat_turn", { agent: this.fleetNameOf(agentId), contextId, messageId: origin }).catch(() => {});
    // The offer goes with the mark; a re-render drops it.
    this.patch(agentId, (th) => ({ messages: [...th.messages] }));
  }

  // Every 15 s: resume what can be resumed, ask the service when a queue waits, re-read history.
  private async resumeRound(): Promise<void> {
    if (this.roundRunning) return;
    this.roundRunning = true;
    try {
      for (const agentId of this.store.threads.peek()) {
        const thread = this.thread(agentId);
        if (!thread || thread.streaming) continue;
        const recent = thread.messages.some((m) => m.role === "agent" && interrupted(m) && this.now() - m.ts * 1000 < RESUME_WINDOW_MS);
        if (!this.candidates.has(agentId) && !recent) continue;
        await this.attemptResume(agentId);
        if (thread.queue.length) await this.checkResumable(agentId);
        if (this.options.latestHistory) await this.options.latestHistory(agentId).catch(() => null);
      }
    } finally {
      this.roundRunning = false;
    }
  }

  private roundRunning = false;

  private interruptionTest(thread: ChatThread, found: ResumeCandidate): boolean {
    if (this.now() - found.since * 1000 >= RESUME_WINDOW_MS) return false;
    const lastUser = [...thread.messages].reverse().find((m) => m.role === "user" && !m.notice);
    if (lastUser?.originMessageId !== found.origin) return false;
    const replies = thread.messages.filter((m) => m.role === "agent" && m.originMessageId === found.origin);
    return replies.some(interrupted) && replies.every(interrupted);
  }

  // "Report a problem" on a reply: rejects when the report could not be sent.
  async reportReply(agentId: string, entry: ChatEntry): Promise<void> {
    const thread = this.thread(agentId);
    const rows = thread?.messages ?? [];
    const at = rows.indexOf(entry);
    let userText = "";
    for (let i = (at < 0 ? rows.length : at) - 1; i >= 0; i--) {
      const row = rows[i] as ChatEntry;
      if (row.role === "user" && !row.notice) {
        userText = row.text;
        break;
      }
    }
    if (!this.reporter.userReport) throw new Error("reports unavailable");
    await this.reporter.userReport(agentId, {
      contextId: thread?.contextId ?? null,
      userText,
      state: entry.state ?? null,
      isError: entry.error === true,
      engine: entry.engine ?? null,
    });
  }

  // "Try a stronger AI" under a reply.
  askSecondAnswer(agentId: string, messageId: string): void {
    const thread = this.thread(agentId);
    if (!thread || !cardStreams(thread.card) || thread.streaming || thread.mirror || this.currentOrigin.has(agentId) || !thread.contextId) return;
    void this.sendTurn({ agentId, text: "", strongerAnswerOf: messageId });
  }

  // ---- mid-task messages

  async sendMidTask(
    agentId: string,
    text: string,
    extra: { voiceContext?: unknown; view?: unknown; viewContext?: unknown; viewFrame?: string },
    onQueued?: (id: string) => void,
  ): Promise<string | null> {
    const row = this.row(agentId);
    if (row?.noAI) {
      const notice = noAiNotice(row);
      if (notice) this.toasts.show({ text: notice });
      return null;
    }
    const thread = this.thread(agentId);
    if (!thread) return null;
    const voice = extra.voiceContext != null;
    const id = newClientId(this.now());
    const submittedAt = seconds(this.now());
    const activeAtSubmit = thread.activeTaskId;
    if (!voice) this.holdRecord(agentId, id, text, "sending");
    this.addQueueItem(agentId, {
      id,
      text,
      submittedAt,
      status: "pending_disposition",
      reason: "",
      view: extra.view ?? null,
      voiceContext: extra.voiceContext ?? null,
      verify: false,
      verifyAfter: 0,
    });
    onQueued?.(id);
    const holdLocally = (reason: string) => {
      if (!voice) this.holdRecord(agentId, id, text, "queued");
      this.changeQueueItem(agentId, id, { status: "queued", reason });
    };
    if (!cardHasExtension(thread.card, MID_TASK_EXTENSION)) {
      holdLocally(t("held locally (agent has no mid-task support)"));
      return id;
    }
    let active = thread.activeTaskId ?? thread.mirrorTaskId;
    if (!active && voice) {
      const current = this.currentOrigin.get(agentId);
      for (let waited = 0; waited < VOICE_TASK_WAIT_MS && !active; waited += VOICE_TASK_STEP_MS) {
        await sleep(VOICE_TASK_STEP_MS);
        const th = this.thread(agentId);
        if (!th || !th.queue.some((q) => q.id === id)) return id;
        if ((!th.streaming && !th.mirror) || this.currentOrigin.get(agentId) !== current) break;
        active = th.activeTaskId ?? th.mirrorTaskId;
      }
    }
    if (!active) {
      holdLocally(t("held locally"));
      return id;
    }
    const startedAt = seconds(this.now());
    const entry: InFlightSend = { agentId, startedAt, scope: this.scope(), resume: false, contextId: thread.contextId, taskId: null };
    this.inFlight.set(id, entry);
    const args: CommandArgs<"send_message_during_task"> = {
      agentId,
      text,
      activeTaskId: active,
      voiceContext: extra.voiceContext ?? null,
      contextId: thread.contextId,
      clientMsgId: id,
      deviceId: deviceId(),
      locale: preferredLanguage(),
    };
    if (extra.viewContext != null) {
      args["viewContext"] = extra.viewContext;
      if (extra.viewFrame) args["viewFrame"] = extra.viewFrame;
    }
    try {
      let receipt: unknown;
      try {
        receipt = await invoke("send_message_during_task", args);
      } catch (error) {
        if (!this.live(id)) return id;
        this.midTaskFailed(agentId, id, text, extra, entry, error);
        return id;
      }
      if (!this.live(id)) return id;
      this.midTaskReceipt(agentId, id, text, extra, entry, activeAtSubmit, isJsonObject(receipt) ? receipt : {});
      return id;
    } finally {
      this.inFlight.delete(id);
    }
  }

  private midTaskReceipt(
    agentId: string,
    id: string,
    text: string,
    extra: { voiceContext?: unknown; view?: unknown },
    entry: InFlightSend,
    activeAtSubmit: string | null,
    receipt: JsonObject,
  ): void {
    const voice = extra.voiceContext != null;
    const outcome = receipt["outcome"];
    if (outcome === "queued") {
      if (!voice) this.holdRecord(agentId, id, text, "queued");
      this.changeQueueItem(agentId, id, { status: "queued", reason: typeof receipt["reason"] === "string" ? receipt["reason"] : "" });
      return;
    }
    if (outcome !== "accepted") {
      this.changeQueueItem(agentId, id, { status: "unconfirmed", reason: t("no acknowledgement from agent") });
      return;
    }
    const said = typeof receipt["text"] === "string" ? receipt["text"] : "";
    const state = typeof receipt["state"] === "string" ? receipt["state"] : "";
    const newTask = typeof receipt["new_task_id"] === "string" && receipt["new_task_id"] ? receipt["new_task_id"] : null;
    const disposition = isJsonObject(receipt["disposition"]) ? receipt["disposition"] : {};
    const incomplete = isIncomplete(state);
    if (!voice) this.holdRecord(agentId, id, text, "answered", said);
    const now = seconds(this.now());
    const user: ChatEntry = { role: "user", text, originMessageId: id, turnStartedAt: entry.startedAt, ts: entry.startedAt };
    if (voice) user.spoken = true;
    if (extra.view != null) user.view = extra.view;
    const extras = this.extras.get(agentId) ?? emptyExtras();
    let reply: ChatEntry;
    if (incomplete && !said) {
      reply = { role: "agent", text: t("This reply didn’t finish. Try sending your message again."), error: true, ts: now, originMessageId: id, turnStartedAt: entry.startedAt };
    } else {
      reply = {
        role: "agent",
        text: said,
        files: readFiles(receipt["files"]),
        state,
        receipt: isJsonObject(receipt["receipt"]) ? receipt["receipt"] : null,
        providerError: extras.providerError,
        ts: now,
        originMessageId: id,
        turnStartedAt: entry.startedAt,
      };
      if (incomplete) reply.error = true;
    }
    this.patch(agentId, (th) => {
      // A task that started after this receipt's keeps the live turn.
      const newer = th.activeTaskId !== null && th.activeTaskId !== newTask && th.activeTaskId !== activeAtSubmit;
      const interrupting = disposition["decision"] === "interrupt" && !newer;
      const change: Partial<ChatThread> = { queue: th.queue.filter((q) => q.id !== id) };
      if (interrupting) {
        if (th.liveSteps.length) reply.steps = [...th.liveSteps];
        if (extras.engine) reply.engine = extras.engine;
        Object.assign(change, LIVE_RESET);
        extras.providerError = null;
      }
      if (newTask && th.activeTaskId === newTask) change.activeTaskId = activeAtSubmit;
      change.messages = [...th.messages, user, reply];
      return change;
    });
    if (reply.error && !this.isNoAiError(reply.text)) {
      this.reporter.report(agentId, { contextId: entry.contextId, userText: text, state: reply.state ?? null });
    }
    this.scheduleDrain(agentId);
  }

  private midTaskFailed(agentId: string, id: string, text: string, extra: { view?: unknown }, entry: InFlightSend, error: unknown): void {
    if (!entry.taskId) {
      this.changeQueueItem(agentId, id, { status: "unconfirmed", reason: describeError(error) });
      return;
    }
    this.dropRecord(agentId, id);
    const current = this.currentOrigin.get(agentId);
    const takenOver = current !== undefined && current !== id && this.inFlight.get(current)?.taskId;
    const now = seconds(this.now());
    const user: ChatEntry = { role: "user", text, originMessageId: id, turnStartedAt: entry.startedAt, ts: entry.startedAt };
    if (extra.view != null) user.view = extra.view;
    const reply: ChatEntry = takenOver
      ? { role: "agent", text: "", state: "canceled", ts: now, originMessageId: id, turnStartedAt: entry.startedAt }
      : { role: "agent", text: describeError(error), error: true, ts: now, originMessageId: id, turnStartedAt: entry.startedAt };
    this.patch(agentId, (th) => {
      const ours = th.streaming && (th.activeTaskId === entry.taskId || th.liveOriginMessageId === id);
      return { ...(ours ? LIVE_RESET : {}), queue: th.queue.filter((q) => q.id !== id), messages: [...th.messages, user, reply] };
    });
    this.scheduleDrain(agentId);
  }

  // ---- the queue

  private later(run: () => void, ms: number): void {
    const timer = setTimeout(() => {
      this.drainTimers.delete(timer);
      run();
    }, ms);
    this.drainTimers.add(timer);
  }

  scheduleDrain(agentId: string): void {
    if (this.drainScheduled.has(agentId)) return;
    this.drainScheduled.add(agentId);
    queueMicrotask(() => {
      this.drainScheduled.delete(agentId);
      this.drain(agentId);
    });
  }

  private paused(): boolean {
    return this.store.drivingScreen.peek() && this.store.setupUnderWay.peek();
  }

  drain(agentId: string): void {
    const thread = this.thread(agentId);
    if (!thread || thread.streaming || thread.mirror || this.paused()) return;
    // Held because the agent rests: the queue waits until the rule lapses.
    if (this.heldRuleApplies(agentId)) {
      this.drainWhenHeldRuleLapses(agentId);
      return;
    }
    const now = this.now();
    const item = thread.queue.find(
      (q) => (q.status === "queued" || (q.status === "unconfirmed" && q.voiceContext == null)) && !this.handling.has(q.id),
    );
    if (!item) return;
    if (item.verify && item.verifyAfter > now) return;
    if (item.verify) {
      void this.verify(agentId, item);
      return;
    }
    const cutoff = this.eraseCutoff.get(agentId);
    if (cutoff !== undefined && item.submittedAt < cutoff) {
      this.dropRecord(agentId, item.id);
      this.dropQueueItem(agentId, item.id);
      return;
    }
    if (item.voiceContext == null && seconds(now) - item.submittedAt >= QUEUE_MAX_AGE_S) {
      this.dropRecord(agentId, item.id);
      this.patch(agentId, (th) => ({ queue: th.queue.filter((q) => q.id !== item.id), draft: th.draft ? `${th.draft}\n${item.text}` : item.text }));
      return;
    }
    this.dropRecord(agentId, item.id);
    this.dropQueueItem(agentId, item.id);
    void this.sendTurn({
      agentId,
      text: item.text,
      originMessageId: item.id,
      voiceContext: item.voiceContext ?? undefined,
      view: item.view ?? undefined,
      firstSubmittedAt: this.firstSubmitted.get(item.id) ?? item.submittedAt,
    });
  }

  private heldTimer = new Map<string, ReturnType<typeof setTimeout>>();

  private drainWhenHeldRuleLapses(agentId: string): void {
    if (this.heldTimer.has(agentId)) return;
    const thread = this.thread(agentId);
    const reply = thread ? [...thread.messages].reverse().find((m) => m.role === "agent") : undefined;
    if (!reply) return;
    const wait = Math.max(0, reply.ts * 1000 + HELD_RULE_MS - this.now()) + 10;
    const timer = setTimeout(() => {
      this.heldTimer.delete(agentId);
      this.drainTimers.delete(timer);
      this.drain(agentId);
    }, wait);
    this.heldTimer.set(agentId, timer);
    this.drainTimers.add(timer);
  }

  private async verify(agentId: string, item: QueuedMessage): Promise<void> {
    this.handling.add(item.id);
    let page: readonly ChatEntry[] | null = null;
    let failed = false;
    try {
      page = this.options.latestHistory ? await this.options.latestHistory(agentId) : [];
    } catch {
      failed = true;
    } finally {
      this.handling.delete(item.id);
    }
    if (!this.thread(agentId)?.queue.some((q) => q.id === item.id)) return;
    if (failed) {
      this.changeQueueItem(agentId, item.id, { verifyAfter: this.now() + VERIFY_RETRY_MS });
      this.later(() => this.drain(agentId), VERIFY_RETRY_MS + 10);
      return;
    }
    const own = this.thread(agentId)?.messages ?? [];
    if (delivered(page ?? [], item.id) || delivered(own, item.id)) {
      this.dropRecord(agentId, item.id);
      this.dropQueueItem(agentId, item.id);
    } else {
      this.changeQueueItem(agentId, item.id, { verify: false });
    }
    this.scheduleDrain(agentId);
  }

  // ---- the secret dialog

  async storeSecret(agentId: string, label: string, value: string): Promise<string | null> {
    let answer: unknown;
    try {
      answer = await invoke("vault_store_secret", { agentId, label: label.trim(), value });
    } catch (error) {
      return describeError(error);
    }
    let parsed: unknown;
    try {
      parsed = typeof answer === "string" ? JSON.parse(answer) : answer;
    } catch {
      return t("the vault gave an unexpected response");
    }
    if (!isJsonObject(parsed) || typeof parsed["ok"] !== "boolean") return t("the vault gave an unexpected response");
    if (!parsed["ok"]) {
      const error = parsed["error"];
      return typeof error === "string" && error.trim() ? describeError(error) : t("the vault couldn't store that secret");
    }
    this.patch(agentId, (th) => ({
      messages: [
        ...th.messages,
        { role: "user", text: t("(stored secret: {label})", { label: label.trim() }), notice: true, secretNotice: true, ts: seconds(this.now()) },
      ],
    }));
    return null;
  }
}

function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

function interrupted(m: ChatEntry): boolean {
  return m.deliveryInterrupted === true || (m.error === true && RESUMABLE_CODES.has(baseCode(m.errorCode)));
}

// The message's user row exists, and it has no reply or one that did not fail with a moving code.
function delivered(rows: readonly ChatEntry[], id: string): boolean {
  const user = rows.some((m) => m.role === "user" && (m.originMessageId === id || m.id === id));
  if (!user) return false;
  const replies = rows.filter((m) => m.role === "agent" && m.originMessageId === id);
  return !replies.length || replies.some((m) => !MOVING_CODES.has(baseCode(m.errorCode)));
}

// A system notification; the permission is asked when it is not yet granted, and any refusal
// or failure drops the notification.
async function notify(title: string, body: string): Promise<void> {
  try {
    let granted = (await invoke("plugin:notification|is_permission_granted")) === true;
    if (!granted) granted = (await invoke("plugin:notification|request_permission")) === "granted";
    if (granted) await invoke("plugin:notification|notify", { options: { title, body } });
  } catch {
    // a notification is never worth an error
  }
}

export function createChatController(store: ChatFrame, options?: ChatOptions): ChatController {
  return new ChatController(store, options);
}

export { createThread };
