// One turn: its send (streamed or blocking, inside the waking retry), the merge of its stream
// events and of its task result, the automatic resend of a moving agent, and the failure road.
import { noAiNotice } from "../agents/rows";
import type { CommandArgs } from "../commands.gen";
import { invoke } from "../core/bridge";
import { deviceId, uuidV4 } from "../core/identity";
import { accountAgentKey, writeStored } from "../core/storage";
import { readUiPrefs } from "../core/uiPrefs";
import { describeError, errorText, isJsonObject, type JsonObject } from "../errors/nativeErrors";
import { withWakingRetry, type AgentWaking } from "../errors/retry";
import { noteOpened } from "../frame/mru";
import { preferredLanguage, t } from "../i18n";
import {
  baseCode,
  interrupted,
  seconds,
  type ChatCore,
  type ResumeOutcome,
  type TurnRequest,
} from "./chatCore";
import { createChunkCoalescer, type ChunkBatch, type ChunkCoalescer } from "./coalescer";
import type { HeldQueue } from "./heldQueue";
import { notify } from "./notify";
import { applyStreamEvent, type StreamPayload } from "./merge";
import {
  cardHasExtension,
  cardStreams,
  emptyExtras,
  isIncomplete,
  LIVE_RESET,
  MOVING_CODES,
  readTaskResult,
  RESTING_CODES,
  RESUMABLE_CODES,
  RETRY_ON_REJECT_CODES,
  TURN_RESUME_EXTENSION,
  type ChatEntry,
  type TaskResult,
} from "./records";
import type { ResumeTurns } from "./resume";

export const STREAM_EVENT = "a2a://stream";
export const RESEND_BASE_MS = 15_000;
export const RESEND_MAX_MS = 120_000;
export const NOTIFY_BODY_CHARS = 140;
export const MAX_FRONT_ROUTES = 50;
const CONTEXT_KEY_PREFIX = "a2a.chat.ctx.v2:";
const SECOND_ANSWER_TOAST_MS = 5_000;

export function resendWaitMs(n: number): number {
  return Math.min(RESEND_BASE_MS * 2 ** Math.max(0, n - 1), RESEND_MAX_MS);
}

export class TurnSends {
  readonly coalescer: ChunkCoalescer;
  // By agent: the waking line the live turn shows.
  private readonly wakingLine = new Map<string, string>();
  // By origin: how many times the message was resent.
  private readonly resends = new Map<string, number>();

  constructor(
    private readonly core: ChatCore,
    private readonly queue: HeldQueue,
    private readonly resume: ResumeTurns,
  ) {
    this.coalescer = createChunkCoalescer((agentId, batch) => this.applyChunks(agentId, batch));
  }

  async send(request: TurnRequest): Promise<ResumeOutcome | null> {
    const { agentId } = request;
    const row = this.core.row(agentId);
    if (row?.noAI) {
      const notice = noAiNotice(row);
      if (notice) this.core.toasts.show({ text: notice });
      return null;
    }
    const thread = this.core.thread(agentId);
    if (!thread) return null;
    const resume = request.resumeOf !== undefined;
    const second = request.strongerAnswerOf !== undefined;
    const origin = request.originMessageId ?? uuidV4();
    const startedAt = seconds(this.core.now());
    const scope = this.core.scope();
    const attachments = [...(request.attachments ?? [])];
    const typed = !resume && !second && request.voiceContext == null;
    if (!this.core.firstSubmitted.has(origin))
      this.core.firstSubmitted.set(origin, request.firstSubmittedAt ?? startedAt);
    if (!resume) this.resume.candidates.delete(agentId);
    const contextId = thread.contextId ?? uuidV4();
    this.core.inFlight.set(origin, { agentId, startedAt, scope, resume, contextId, taskId: null });
    this.core.currentOrigin.set(agentId, origin);
    this.core.latestSendStart.set(agentId, startedAt);
    this.core.sendsStarted.set(agentId, (this.core.sendsStarted.get(agentId) ?? 0) + 1);
    noteOpened(agentId, this.core.now());
    this.core.extras.set(agentId, emptyExtras());
    this.coalescer.discard(agentId);
    this.wakingLine.delete(agentId);

    this.core.patch(agentId, (th) => {
      let messages = th.messages;
      if (!resume && !second) {
        messages = messages.filter(
          (m) =>
            !(m.originMessageId === origin && (m.role === "user" || MOVING_CODES.has(baseCode(m.errorCode)))),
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
      return {
        ...LIVE_RESET,
        streaming: true,
        mirror: null,
        originArchiveId: null,
        liveOriginMessageId: origin,
        contextId,
        messages,
      };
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

    const stillOn = () =>
      this.core.live(origin) !== null &&
      !this.core.stopped.has(origin) &&
      this.core.thread(agentId)?.stopping !== true;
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
      if (!this.core.live(origin)) {
        // Abandoned (another account, or erased meanwhile): no row, but no turn left running either.
        this.core.patch(agentId, (th) =>
          th.liveOriginMessageId === origin && th.streaming ? { ...LIVE_RESET } : null,
        );
        return null;
      }
      if (failed) outcome = this.failed(agentId, origin, request, failure);
      else
        outcome = this.mergeResult(agentId, origin, request, readTaskResult(answer), {
          typed,
          attachments: attachments.length > 0,
        });
    } finally {
      this.core.inFlight.delete(origin);
      if (this.core.currentOrigin.get(agentId) === origin) this.core.currentOrigin.delete(agentId);
      this.queue.scheduleDrain(agentId);
      if (!resume && this.resume.candidates.has(agentId)) {
        this.queue.later(() => void this.resume.attemptResume(agentId), 1_000);
      }
    }
    return outcome;
  }

  private showWakingLine(agentId: string, origin: string, waking: AgentWaking): void {
    const name = this.core.nameOf(agentId);
    const line =
      waking.wakeState === "restarting"
        ? t("{name} is restarting. Your message will send automatically when they’re back.", { name })
        : t("Waking {name}…", { name });
    this.core.patch(agentId, (th) => {
      if (th.liveOriginMessageId !== origin || th.liveText) return null;
      this.wakingLine.set(agentId, line);
      return { liveVoice: line };
    });
  }

  private clearWakingLine(agentId: string): void {
    const line = this.wakingLine.get(agentId);
    if (line === undefined) return;
    this.wakingLine.delete(agentId);
    this.core.patch(agentId, (th) => (th.liveVoice === line ? { liveVoice: "" } : null));
  }

  onStreamEvent(payload: StreamPayload): void {
    if (!isJsonObject(payload) || !isJsonObject(payload.msg)) return;
    const origin = typeof payload.originMessageId === "string" ? payload.originMessageId : null;
    if (origin === null) return;
    const entry = this.core.live(origin);
    if (!entry || entry.agentId !== payload.agentId) return;
    const agentId = entry.agentId;
    const taskId = typeof payload.taskId === "string" && payload.taskId ? payload.taskId : null;
    const msg = payload.msg as JsonObject;
    const type = msg["type"];
    if (type === "disposition") {
      const info = isJsonObject(msg["info"]) ? msg["info"] : {};
      if (info["decision"] === "interrupt") {
        this.core.currentOrigin.set(agentId, origin);
        this.core.latestSendStart.set(agentId, entry.startedAt);
        entry.taskId = taskId;
      }
    }
    if (taskId) this.core.ownTaskIds.add(taskId);
    if (type === "front") {
      this.fronts.get(origin)?.(msg);
      return;
    }
    if (type === "chunk") {
      if (typeof msg["text"] === "string") this.coalescer.add(agentId, origin, msg["text"], taskId);
      return;
    }
    if (
      type === "replace_text" ||
      (type === "disposition" &&
        isJsonObject(msg["info"]) &&
        msg["info"]["decision"] === "interrupt" &&
        taskId)
    ) {
      this.coalescer.discard(agentId);
    }
    const extras = this.core.extras.get(agentId) ?? emptyExtras();
    this.core.extras.set(agentId, extras);
    if (
      type !== "replace_text" &&
      type !== "disposition" &&
      ![
        "front",
        "recall",
        "app_card",
        "panel_card",
        "model_action",
        "role_plan",
        "capability_help",
        "turn_receipt",
      ].includes(String(type))
    ) {
      this.clearWakingLine(agentId);
    }
    this.core.patch(agentId, (th) =>
      applyStreamEvent(th, {
        msg,
        taskId,
        resume: entry.resume,
        extras,
        now: this.core.now(),
        cardName: this.core.nameOf(agentId),
      }),
    );
  }

  private applyChunks(agentId: string, chunk: ChunkBatch): void {
    if (!this.core.live(chunk.originMessageId)) return;
    const taskId = chunk.taskId;
    this.core.patch(agentId, (th) => {
      if (!th.streaming) return null;
      if (th.activeTaskId && taskId && th.activeTaskId !== taskId) return null;
      return {
        liveText: th.liveText + chunk.text,
        routeState: "connected",
        lastTurnSuccessAt: this.core.now(),
        activeTaskId: th.activeTaskId ?? taskId,
      };
    });
  }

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
    const entry = this.core.inFlight.get(origin);
    const startedAt = entry?.startedAt ?? seconds(this.core.now());
    if (resume) {
      let outcome: ResumeOutcome = "shown";
      if (!result || RESTING_CODES.has(result.reason_code ?? "")) outcome = "retry";
      else if (result.state === "rejected")
        outcome = RETRY_ON_REJECT_CODES.has(result.reason_code ?? "") ? "retry" : "stop";
      if (outcome !== "shown") {
        this.core.patch(agentId, () => ({ ...LIVE_RESET }));
        return outcome;
      }
    }
    if (!result) {
      this.failed(agentId, origin, request, t("Something went wrong. Try again."));
      return null;
    }
    if (second && result.state === "rejected") {
      this.core.patch(agentId, () => ({ ...LIVE_RESET }));
      this.core.toasts.show({
        text:
          result.reason_code === "stronger_busy"
            ? t("This reply is already being answered again.")
            : t("This reply can’t be answered again."),
        durationMs: SECOND_ANSWER_TOAST_MS,
      });
      return null;
    }
    const extras = this.core.extras.get(agentId) ?? emptyExtras();
    const incomplete = isIncomplete(result.state);
    const now = this.core.now();
    let reply: ChatEntry;
    if (result.error) {
      reply = { role: "agent", text: result.error, ts: seconds(now), state: result.state, error: true };
      if (result.delivery_interrupted) reply.errorCode = "delivery_interrupted";
    } else if (!result.text && incomplete) {
      reply = {
        role: "agent",
        text: t("This reply didn’t finish. Try sending your message again."),
        ts: seconds(now),
        error: true,
      };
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
    const stopping = this.core.stopped.has(origin) || this.core.thread(agentId)?.stopping === true;
    const moving = incomplete && MOVING_CODES.has(code);
    const resendable = moving && facts.typed && !facts.attachments && !stopping;
    if (incomplete && (RESTING_CODES.has(code) || MOVING_CODES.has(code))) {
      reply.errorCode = moving && !resendable ? `${code}_resend` : code;
      if (RESTING_CODES.has(code)) reply.deliveryInterrupted = true;
    }
    if (result.delivery_interrupted) {
      reply.deliveryInterrupted = true;
      if (result.task_id) this.core.ownTaskIds.delete(result.task_id);
    }
    const context = result.recovery_context_id ?? result.context_id ?? entry?.contextId ?? null;
    if (context) this.storeContext(agentId, context);

    this.core.patch(agentId, (th) => {
      const takenOver =
        result.task_id !== null && th.activeTaskId !== null && th.activeTaskId !== result.task_id;
      let messages = th.messages;
      if (resume)
        messages = messages.filter(
          (m) => !(m.role === "agent" && m.originMessageId === origin && interrupted(m)),
        );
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
      !this.resume.resumed.has(origin) &&
      cardHasExtension(this.core.thread(agentId)?.card ?? {}, TURN_RESUME_EXTENSION)
    ) {
      this.resume.candidates.set(agentId, { origin, since: startedAt });
    }
    if (reply.error && !resume && !second && !resendable && !this.core.isNoAiError(reply.text)) {
      this.core.reporter.report(agentId, {
        contextId: context,
        userText: request.text,
        state: reply.state ?? null,
      });
    }
    if (succeeded && result.text) this.announceReply(agentId, result.text);
    return "shown";
  }

  private storeContext(agentId: string, contextId: string): void {
    const scope = this.core.scope();
    if (scope) writeStored(accountAgentKey(CONTEXT_KEY_PREFIX, scope, agentId), contextId);
  }

  private scheduleResend(agentId: string, origin: string, request: TurnRequest): void {
    const n = (this.resends.get(origin) ?? 0) + 1;
    this.resends.set(origin, n);
    const wait = resendWaitMs(n);
    const first = this.core.firstSubmitted.get(origin) ?? seconds(this.core.now());
    this.core.holdRecord(agentId, origin, request.text, "queued");
    this.core.addQueueItem(agentId, {
      id: origin,
      text: request.text,
      submittedAt: first,
      status: "queued",
      reason: "",
      view: request.view ?? null,
      voiceContext: null,
      verify: true,
      verifyAfter: this.core.now() + wait,
    });
    this.queue.later(() => this.queue.drain(agentId), wait + 10);
  }

  private announceReply(agentId: string, text: string): void {
    if (this.core.store.place.peek().conversation !== agentId) {
      const unread = this.core.store.agentRoster.unread;
      unread.value = { ...unread.peek(), [agentId]: (unread.peek()[agentId] ?? 0) + 1 };
    }
    const focused = this.core.options.hasFocus
      ? this.core.options.hasFocus()
      : typeof document !== "undefined" && document.hasFocus();
    if (!readUiPrefs().notifyReplyDone || focused) return;
    const title = t("{nm} replied", { nm: this.core.nameOf(agentId, t("Agent")) });
    void notify(title, [...text].slice(0, NOTIFY_BODY_CHARS).join(""));
  }

  private failed(
    agentId: string,
    origin: string,
    request: TurnRequest,
    error: unknown,
  ): ResumeOutcome | null {
    this.coalescer.discard(agentId);
    const resume = request.resumeOf !== undefined;
    const second = request.strongerAnswerOf !== undefined;
    if (resume) {
      this.core.patch(agentId, () => ({ ...LIVE_RESET }));
      return this.core.stopped.has(origin) || this.core.thread(agentId)?.stopping ? "stop" : "retry";
    }
    const startedAt = this.core.inFlight.get(origin)?.startedAt ?? seconds(this.core.now());
    const current = this.core.currentOrigin.get(agentId);
    const other = current !== undefined && current !== origin ? this.core.inFlight.get(current) : undefined;
    if (other?.taskId) {
      this.core.patch(agentId, (th) => ({
        messages: [
          ...th.messages,
          {
            role: "agent",
            text: "",
            ts: seconds(this.core.now()),
            state: "canceled",
            originMessageId: origin,
            turnStartedAt: startedAt,
          },
        ],
      }));
      return null;
    }
    const noAi = errorText(error).includes("ai_not_chosen");
    const row = this.core.row(agentId);
    const text = noAi
      ? ((row ? noAiNotice({ ...row, noAI: true }) : null) ?? describeError(error))
      : describeError(error);
    const steps = this.core.extras.get(agentId)?.steps ?? [];
    this.core.patch(agentId, (th) => ({
      ...LIVE_RESET,
      messages: [
        ...th.messages,
        {
          role: "agent",
          text,
          error: true,
          ts: seconds(this.core.now()),
          originMessageId: origin,
          turnStartedAt: startedAt,
          ...(steps.length ? { steps } : {}),
        },
      ],
    }));
    if (!noAi && !second) {
      this.core.reporter.report(agentId, {
        contextId: this.core.thread(agentId)?.contextId ?? null,
        userText: request.text,
        state: null,
      });
      this.core.store.agentRoster.checkRouteNow(agentId);
    }
    return null;
  }

  // By origin: who hears the turn's "front" events.
  private readonly fronts = new Map<string, (front: JsonObject) => void>();

  registerFront(origin: string, handler: (front: JsonObject) => void): void {
    this.fronts.delete(origin);
    this.fronts.set(origin, handler);
    while (this.fronts.size > MAX_FRONT_ROUTES) this.fronts.delete(this.fronts.keys().next().value as string);
  }
}

function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}
