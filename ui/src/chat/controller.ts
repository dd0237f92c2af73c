// The main road of a chat: the composer's submission, one streamed or blocking turn, the merge
// of its stream events and its task result, stopping, the automatic resend, mid-task messages
// and the local queue. Every thread change is a functional update of the latest state, and each
// long-running step checks that its send is still current before it writes.
//
// The controller is the face the views see; the work sits in modules by concern: the shared
// state (chatCore), one turn (turn), resumes and second answers (resume), mid-task messages
// (midTask) and the held queue (heldQueue).
import { forgetAutoPicks } from "./autoPick";
import { forgetModelNames } from "./engineLine";
import { effect, signal } from "@preact/signals";
import { invoke, subscribe, type Unlisten } from "../core/bridge";
import { describeError, isJsonObject, type JsonObject } from "../errors/nativeErrors";
import type { Toasts } from "../frame/toasts";
import { t } from "../i18n";
import {
  ChatCore,
  seconds,
  type ChatFrame,
  type ChatOptions,
  type ResumeCandidate,
  type ResumeOutcome,
  type TurnRequest,
} from "./chatCore";
import { viewForCard, type CapturedView } from "../desktop/viewContext";
import { readDraft } from "./held";
import { ChatHistory, type PageDirection, type SearchHit } from "./history";
import { HeldQueue } from "./heldQueue";
import { Inbox } from "./inbox";
import { MidTaskSends } from "./midTask";
import { ChatMirrors } from "./mirror";
import { createThread, newClientId, type ChatEntry, type ChatThread, type InFlightSend } from "./records";
import { RESUME_ROUND_MS, ResumeTurns } from "./resume";
import { ChatTopics } from "./topics";
import { STREAM_EVENT, TurnSends } from "./turn";
import { TypingReports } from "./typing";
import type { StreamPayload } from "./merge";
import type { StreamFrame } from "../core/streamTrust";

export type { ChatFrame, ChatOptions, ResumeCandidate, ResumeOutcome, TurnRequest } from "./chatCore";
export { HELD_RULE_MS, QUEUE_MAX_AGE_S, VERIFY_RETRY_MS } from "./heldQueue";
export { VOICE_TASK_STEP_MS, VOICE_TASK_WAIT_MS } from "./midTask";
export { RESUMABLE_SPACING_MS, RESUME_ROUND_MS, RESUME_WINDOW_MS } from "./resume";
export {
  MAX_FRONT_ROUTES,
  NOTIFY_BODY_CHARS,
  RESEND_BASE_MS,
  RESEND_MAX_MS,
  resendWaitMs,
  STREAM_EVENT,
} from "./turn";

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
  { kind: "spot"; across: string; down: string; windowTitle?: string | null } | { kind: "app"; slug: string };

export class ChatController {
  // Agents whose composer submission is under way.
  readonly submitting = signal<ReadonlySet<string>>(new Set());
  // Agents with a secret dialog open.
  readonly secretFor = signal<string | null>(null);

  readonly inFlight: Map<string, InFlightSend>;
  // Task ids that this window started.
  readonly ownTaskIds: Set<string>;
  readonly toasts: Toasts;
  private readonly core: ChatCore;
  private readonly queue: HeldQueue;
  private readonly resume: ResumeTurns;
  private readonly turn: TurnSends;
  private readonly midTask: MidTaskSends;
  readonly history: ChatHistory;
  readonly topics: ChatTopics;
  readonly inbox: Inbox;
  readonly typing: TypingReports;
  readonly mirrors: ChatMirrors;

  constructor(store: ChatFrame, options: ChatOptions = {}) {
    const history: { current: ChatHistory | null } = { current: null };
    this.core = new ChatCore(store, {
      latestHistory: (agentId) => (history.current as ChatHistory).latestRows(agentId),
      ...options,
    });
    this.history = history.current = new ChatHistory(this.core);
    this.queue = new HeldQueue(this.core, (request) => this.turn.send(request));
    this.resume = new ResumeTurns(this.core, this.queue, (request) => this.turn.send(request));
    this.turn = new TurnSends(this.core, this.queue, this.resume);
    this.midTask = new MidTaskSends(this.core, this.queue);
    this.topics = new ChatTopics(this.core, this.history, () => this.submitting.value);
    this.inbox = new Inbox(this.core);
    this.typing = new TypingReports(this.core);
    this.mirrors = new ChatMirrors(this.core);
    this.core.onIdle = (agentId) => this.queue.scheduleDrain(agentId);
    this.core.onAbandon = (agentId) => this.turn.coalescer.discard(agentId);
    this.inFlight = this.core.inFlight;
    this.ownTaskIds = this.core.ownTaskIds;
    this.toasts = this.core.toasts;
  }

  // ---- threads

  thread(agentId: string): ChatThread | null {
    return this.core.thread(agentId);
  }

  // A functional update of the latest state of the agent's thread.
  patch(agentId: string, change: (thread: ChatThread) => Partial<ChatThread> | null): void {
    this.core.patch(agentId, change);
  }

  // A restored thread gets its stored draft back when it has none of its own.
  restoreDraft(agentId: string): void {
    const scope = this.core.scope();
    const thread = this.core.thread(agentId);
    if (!scope || !thread || thread.draft) return;
    const text = readDraft(scope, agentId, this.core.now());
    if (text !== null) {
      this.core.patch(agentId, () => ({ draft: text }));
    }
  }

  setDraft(agentId: string, draft: string): void {
    this.core.patch(agentId, () => ({ draft }));
    this.typing.changed(agentId, draft);
  }

  setEraseCutoff(agentId: string, cutoffSeconds: number): void {
    this.history.erase(agentId, cutoffSeconds);
  }

  // ---- history

  // An erase from a retention policy or an event; only upwards unless forced.
  erase(agentId: string, cutoffSeconds: number, force = false): void {
    this.history.erase(agentId, cutoffSeconds, { force });
  }

  loadHistory(agentId: string, direction: PageDirection, hit?: SearchHit): Promise<void> {
    return this.history.loadPage(agentId, direction, hit);
  }

  retryHistory(agentId: string): void {
    this.history.retry(agentId);
  }

  // ---- topics

  startNewTopic(agentId: string): Promise<void> {
    return this.topics.start(agentId);
  }

  // A search hit: its page is read around it, with any topic lifted first. Answers its row.
  async openSearchHit(agentId: string, hit: { id: string; cursor: string }): Promise<ChatEntry | null> {
    const thread = this.core.thread(agentId);
    if (!thread) return null;
    if (thread.topicEarlier || this.history.topicStart(agentId) !== null) this.history.liftTopic(agentId);
    await this.history.loadPage(agentId, "latest", { cursor: hit.cursor });
    const after = this.core.thread(agentId);
    if (!after) return null;
    return (
      [...after.messages, ...after.historyTail].find((m) => m.cursor === hit.cursor || m.id === hit.id) ??
      null
    );
  }

  // "New topic · Show earlier messages".
  showEarlier(agentId: string): void {
    this.history.liftTopic(agentId);
  }

  // Re-reads the latest page of an agent's history; null when it could not be read.
  reReadLatest(agentId: string): Promise<readonly ChatEntry[] | null> {
    return this.history.reReadLatest(agentId);
  }

  resync(): Promise<void> {
    return this.history.resync();
  }

  // Another account, or none: what this page kept in memory for the one before goes.
  dropAccountState(): void {
    this.core.eraseCutoff.clear();
    this.core.inFlight.clear();
    this.core.currentOrigin.clear();
    this.core.latestSendStart.clear();
    this.history.dropAccountState();
    this.inbox.dropAccountState();
    forgetModelNames();
    forgetAutoPicks();
  }

  // ---- the composer

  canSend(agentId: string): boolean {
    const row = this.core.row(agentId);
    return !(row?.needsComputer || row?.noAI);
  }

  // The send button and Enter.
  async submit(agentId: string): Promise<void> {
    const thread = this.core.thread(agentId);
    if (!thread || this.submitting.peek().has(agentId)) return;
    const text = thread.draft;
    const attachments = [...thread.attachments];
    if (!text.trim() && !attachments.length) return;
    if (!this.canSend(agentId)) return;
    const contextId = thread.contextId;
    this.submitting.value = new Set([...this.submitting.peek(), agentId]);
    try {
      const allowed = this.core.options.setupAllows
        ? await this.core.options.setupAllows(agentId).catch(() => false)
        : true;
      if (!allowed) return;
      const now = this.core.thread(agentId);
      if (
        !now ||
        this.core.store.place.peek().conversation !== agentId ||
        now.contextId !== contextId ||
        now.draft !== text ||
        now.attachments.join("\n") !== attachments.join("\n")
      ) {
        return;
      }
      this.core.patch(agentId, () => ({ draft: "", attachments: [] }));
      this.typing.stop(agentId);
      if (now.streaming) {
        if (attachments.length)
          this.toasts.show({ text: t("Files can't be attached to a mid-task message — dropping them.") });
        void this.midTask.send(agentId, text, {});
        return;
      }
      if (!attachments.length && this.queue.heldRuleApplies(agentId)) {
        this.holdLocally(agentId, text);
        return;
      }
      void this.turn.send({ agentId, text, attachments, firstSubmittedAt: seconds(this.core.now()) });
    } finally {
      const set = new Set(this.submitting.peek());
      set.delete(agentId);
      this.submitting.value = set;
    }
  }

  private holdLocally(agentId: string, text: string): void {
    const id = newClientId(this.core.now());
    this.core.holdRecord(agentId, id, text, "queued");
    this.core.addQueueItem(agentId, {
      id,
      text,
      submittedAt: seconds(this.core.now()),
      status: "queued",
      reason: t("held locally"),
      view: null,
      voiceContext: null,
      verify: false,
      verifyAfter: 0,
    });
  }

  // The last user message's reply failed with a resting code less than 30 minutes ago.
  heldRuleApplies(agentId: string): boolean {
    return this.queue.heldRuleApplies(agentId);
  }

  // The x of a queue chip.
  removeQueued(agentId: string, id: string): void {
    const item = this.core.thread(agentId)?.queue.find((q) => q.id === id);
    this.core.dropRecord(agentId, id);
    this.core.patch(agentId, (th) => ({
      queue: th.queue.filter((q) => q.id !== id),
      voiceRemoved: item?.voiceContext != null ? [...th.voiceRemoved, id].slice(-50) : th.voiceRemoved,
    }));
  }

  // The Retry button of a user row.
  resend(agentId: string, text: string): void {
    if (!text.trim()) return;
    const thread = this.core.thread(agentId);
    if (!thread) return;
    if (thread.streaming || thread.mirror) void this.midTask.send(agentId, text, {});
    else void this.turn.send({ agentId, text, firstSubmittedAt: seconds(this.core.now()) });
  }

  // ---- entry points of other views

  // A spoken message from the chat's voice controls. Rejects with the sentence to show when the
  // message could not go.
  async sendSpoken(
    agentId: string,
    text: string,
    voiceContext: unknown,
    hooks: SpokenHooks = {},
  ): Promise<void> {
    const row = this.core.row(agentId);
    if (!text.trim() || row?.noAI) throw new Error(t("Your message couldn’t be sent."));
    const before = this.core.thread(agentId);
    const contextId = before?.contextId ?? null;
    const allowed = this.core.options.setupAllows
      ? await this.core.options.setupAllows(agentId).catch(() => false)
      : true;
    const thread = this.core.thread(agentId);
    const same =
      thread !== null &&
      this.core.store.place.peek().conversation === agentId &&
      thread.contextId === contextId;
    if (!allowed) {
      if (!same) throw new Error(t("The conversation changed before your message could be sent."));
      this.core.patch(agentId, (th) => ({ draft: th.draft ? `${th.draft} ${text}` : text }));
      throw new Error(
        t(
          "Your message couldn’t be sent. If you’re still in this conversation, it’s kept in the composer. Try again when setup is ready.",
        ),
      );
    }
    if (!same || !thread) throw new Error(t("The conversation changed before your message could be sent."));
    if (hooks.onFront && hooks.messageId) this.turn.registerFront(hooks.messageId, hooks.onFront);
    if (thread.streaming || thread.mirror) {
      hooks.onPending?.(true);
      const id = await this.midTask.send(agentId, text, { voiceContext }, (queuedId) =>
        hooks.onQueued?.(() => this.removeQueued(agentId, queuedId)),
      );
      const stillQueued = id !== null && this.core.thread(agentId)?.queue.some((q) => q.id === id) === true;
      hooks.onPending?.(stillQueued);
      return;
    }
    await this.turn.send({
      agentId,
      text,
      voiceContext,
      ...(hooks.messageId ? { originMessageId: hooks.messageId } : {}),
    });
  }

  // A message about a spot the person marked on the agent's screen, or about an open app.
  sendAbout(agentId: string, text: string, about: AboutTarget): void {
    const name = this.core.nameOf(agentId);
    let suffix: string;
    let toast: string;
    if (about.kind === "app") {
      suffix = t("(About your app “{slug}”, which I have open.)", { slug: about.slug });
      toast = t("Asked {agentName} about the app", { agentName: name });
    } else {
      suffix = about.windowTitle
        ? t("(I pointed at a spot {across} across and {down} down in “{windowTitle}”.)", {
            across: about.across,
            down: about.down,
            windowTitle: about.windowTitle,
          })
        : t("(I pointed at a spot {across} across and {down} down on your screen.)", {
            across: about.across,
            down: about.down,
          });
      toast = t("Sent to {agentName} with the spot you marked", { agentName: name });
    }
    this.resend(agentId, `${text}\n\n${suffix}`);
    this.toasts.show({ text: toast });
  }

  // A side-panel window's message: answers the sentence to show there, or null when it went
  // (a blank one goes nowhere and is no failure). The view goes only to an agent that reads it.
  sendForPanel(agentId: string, text: string, view: CapturedView | null = null): string | null {
    if (!text.trim()) return null;
    const thread = this.core.thread(agentId);
    const name = this.core.row(agentId)?.name ?? (thread ? this.core.nameOf(agentId) : agentId);
    if (!thread) return t("Open {name} in Vantor Chat first.", { name });
    if (!this.canSend(agentId))
      return t("{name} can’t take a message right now. Vantor Chat says why.", { name });
    const seen = viewForCard(thread.card, view);
    if (thread.streaming || thread.mirror) {
      void this.midTask.send(
        agentId,
        text,
        seen
          ? {
              view: seen.chip,
              viewContext: seen.context,
              ...(seen.framePath ? { viewFrame: seen.framePath } : {}),
            }
          : {},
      );
      return null;
    }
    // The queue keeps no view context, so a held message goes without one.
    if (this.queue.heldRuleApplies(agentId)) {
      this.holdLocally(agentId, text);
      return null;
    }
    void this.turn.send({
      agentId,
      text,
      attachments: seen?.framePath ? [seen.framePath] : [],
      firstSubmittedAt: seconds(this.core.now()),
      ...(seen ? { view: seen.chip, viewContext: seen.context } : {}),
    });
    return null;
  }

  // ---- one turn

  sendTurn(request: TurnRequest): Promise<ResumeOutcome | null> {
    return this.turn.send(request);
  }

  // ---- stream events

  start(): () => void {
    const off: Unlisten = subscribe<StreamPayload>(STREAM_EVENT, (event) =>
      this.turn.onStreamEvent(event.payload),
    );
    const round = setInterval(() => void this.resume.resumeRound(), RESUME_ROUND_MS);
    const ask = () => {
      const open = this.core.store.place.peek().conversation;
      if (open !== null && document.visibilityState !== "hidden") void this.resume.checkResumable(open);
    };
    window.addEventListener("focus", ask);
    document.addEventListener("visibilitychange", ask);
    const offHistory = this.watchHistory();
    const offTyping = effect(() => this.typing.opened(this.core.store.place.value.conversation));
    // A thread that goes (disconnect, sign-out) takes its running turn with it.
    const offGone = effect(() => {
      const threads = this.core.store.agentRoster.threadState.value;
      const replying = this.core.store.replying.peek();
      const kept = [...replying].filter((id) => threads[id]);
      if (kept.length !== replying.size) this.core.store.replying.value = new Set(kept);
    });
    return () => {
      off();
      offGone();
      offHistory();
      offTyping();
      this.history.dispose();
      clearInterval(round);
      window.removeEventListener("focus", ask);
      document.removeEventListener("visibilitychange", ask);
      this.turn.coalescer.dispose();
      this.queue.dispose();
    };
  }

  onStreamEvent(payload: StreamPayload): void {
    this.turn.onStreamEvent(payload);
  }

  // A "chat.*" event of the coordinator stream: another device's turn.
  mirrorFrame(frame: StreamFrame): void {
    this.mirrors.onFrame(frame);
  }

  // New threads are restored, so is the open one when its history was evicted; every change
  // of any thread is followed by a bounds pass.
  private watchHistory(): () => void {
    const seen = new Set<string>();
    const wasEvicted = new Map<string, boolean>();
    let lastOpen: string | null = null;
    let pass = false;
    return effect(() => {
      const threads = this.core.store.agentRoster.threadState.value;
      const open = this.core.store.place.value.conversation;
      const opened = this.core.store.threads.value;
      for (const id of [...seen]) if (!threads[id]) seen.delete(id);
      for (const id of opened) {
        const thread = threads[id];
        if (!thread) continue;
        if (!seen.has(id)) {
          seen.add(id);
          if (thread.historyTouched === undefined) void this.history.restore(id);
        } else if (id === open && thread.historyEvicted && !thread.historyError) {
          if (lastOpen !== open || wasEvicted.get(id) === false) void this.history.restore(id);
        }
        wasEvicted.set(id, thread.historyEvicted);
      }
      lastOpen = open;
      if (!pass) {
        pass = true;
        queueMicrotask(() => {
          pass = false;
          this.history.bound();
          this.inbox.merge();
        });
      }
    });
  }

  // ---- stop

  stop(agentId: string): void {
    const thread = this.core.thread(agentId);
    if (!thread) return;
    if (thread.streaming) {
      if (thread.stopping) return;
      const origin = thread.liveOriginMessageId;
      this.core.patch(agentId, () => ({ stopping: true }));
      if (origin) this.resume.markStopped(agentId, origin);
      const contextId = (origin ? this.core.inFlight.get(origin)?.contextId : null) ?? thread.contextId;
      if (origin && contextId)
        invoke("stop_chat_turn", {
          agent: this.core.fleetNameOf(agentId),
          contextId,
          messageId: origin,
        }).catch(() => {});
      invoke("cancel_task", { agentId }).catch(() => {});
      return;
    }
    if (thread.mirror) {
      const lastUser = [...thread.messages].reverse().find((m) => m.role === "user" && m.originMessageId);
      const origin = lastUser?.originMessageId;
      if (origin) {
        this.resume.markStopped(agentId, origin);
        if (thread.contextId)
          invoke("stop_chat_turn", {
            agent: this.core.fleetNameOf(agentId),
            contextId: thread.contextId,
            messageId: origin,
          }).catch(() => {});
      }
      const taskId = thread.mirror.taskId ?? thread.mirrorTaskId;
      if (taskId) {
        this.core.patch(agentId, (th) =>
          th.mirror ? { mirror: { ...th.mirror, status: t("stopping…") } } : null,
        );
        invoke("cancel_remote_task", { agentId, taskId }).catch(() => {});
      }
    }
  }

  isStopped(origin: string): boolean {
    return this.core.stopped.has(origin);
  }

  // ---- resume and second answer

  candidate(agentId: string): ResumeCandidate | null {
    return this.resume.candidate(agentId);
  }

  attemptResume(agentId: string): Promise<void> {
    return this.resume.attemptResume(agentId);
  }

  // Asks the service which turns of the open chat can be resumed, at most every 30 s per agent.
  checkResumable(agentId: string): Promise<void> {
    return this.resume.checkResumable(agentId);
  }

  // "Don’t continue" under an interrupted reply.
  offersDontContinue(agentId: string, entry: ChatEntry): boolean {
    return this.resume.offersDontContinue(agentId, entry);
  }

  dontContinue(agentId: string, origin: string): void {
    this.resume.dontContinue(agentId, origin);
  }

  // "Try a stronger AI" under a reply.
  askSecondAnswer(agentId: string, messageId: string): void {
    this.resume.askSecondAnswer(agentId, messageId);
  }

  // "Report a problem" on a reply: rejects when the report could not be sent.
  async reportReply(agentId: string, entry: ChatEntry): Promise<void> {
    const thread = this.core.thread(agentId);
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
    if (!this.core.reporter.userReport) throw new Error("reports unavailable");
    await this.core.reporter.userReport(agentId, {
      contextId: thread?.contextId ?? null,
      userText,
      state: entry.state ?? null,
      isError: entry.error === true,
      engine: entry.engine ?? null,
    });
  }

  // ---- mid-task messages

  sendMidTask(
    agentId: string,
    text: string,
    extra: { voiceContext?: unknown; view?: unknown; viewContext?: unknown; viewFrame?: string },
    onQueued?: (id: string) => void,
  ): Promise<string | null> {
    return this.midTask.send(agentId, text, extra, onQueued);
  }

  // ---- the queue

  scheduleDrain(agentId: string): void {
    this.queue.scheduleDrain(agentId);
  }

  drain(agentId: string): void {
    this.queue.drain(agentId);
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
    if (!isJsonObject(parsed) || typeof parsed["ok"] !== "boolean")
      return t("the vault gave an unexpected response");
    if (!parsed["ok"]) {
      const error = parsed["error"];
      return typeof error === "string" && error.trim()
        ? describeError(error)
        : t("the vault couldn't store that secret");
    }
    this.core.patch(agentId, (th) => ({
      messages: [
        ...th.messages,
        {
          role: "user",
          text: t("(stored secret: {label})", { label: label.trim() }),
          notice: true,
          secretNotice: true,
          ts: seconds(this.core.now()),
        },
      ],
    }));
    return null;
  }
}

export function createChatController(store: ChatFrame, options?: ChatOptions): ChatController {
  return new ChatController(store, options);
}

export { createThread };
