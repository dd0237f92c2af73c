// Messages sent while a task runs: queued beside the turn, answered by the agent's receipt (taken
// in, queued by the agent, or answered at once) or held locally when the agent cannot take them.
import { noAiNotice } from "../agents/rows";
import type { CommandArgs } from "../commands.gen";
import { invoke } from "../core/bridge";
import { deviceId } from "../core/identity";
import { describeError, isJsonObject, type JsonObject } from "../errors/nativeErrors";
import { preferredLanguage, t } from "../i18n";
import { seconds, sleep, type ChatCore } from "./chatCore";
import type { HeldQueue } from "./heldQueue";
import {
  cardHasExtension,
  emptyExtras,
  isIncomplete,
  LIVE_RESET,
  MID_TASK_EXTENSION,
  newClientId,
  readFiles,
  type ChatEntry,
  type ChatThread,
  type InFlightSend,
} from "./records";

export const VOICE_TASK_WAIT_MS = 8_000;
export const VOICE_TASK_STEP_MS = 100;

export class MidTaskSends {
  constructor(
    private readonly core: ChatCore,
    private readonly queue: HeldQueue,
  ) {}

  async send(
    agentId: string,
    text: string,
    extra: { voiceContext?: unknown; view?: unknown; viewContext?: unknown; viewFrame?: string },
    onQueued?: (id: string) => void,
  ): Promise<string | null> {
    const row = this.core.row(agentId);
    if (row?.noAI) {
      const notice = noAiNotice(row);
      if (notice) this.core.toasts.show({ text: notice });
      return null;
    }
    const thread = this.core.thread(agentId);
    if (!thread) return null;
    const voice = extra.voiceContext != null;
    const id = newClientId(this.core.now());
    const submittedAt = seconds(this.core.now());
    const activeAtSubmit = thread.activeTaskId;
    if (!voice) this.core.holdRecord(agentId, id, text, "sending");
    this.core.addQueueItem(agentId, {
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
      if (!voice) this.core.holdRecord(agentId, id, text, "queued");
      this.core.changeQueueItem(agentId, id, { status: "queued", reason });
    };
    if (!cardHasExtension(thread.card, MID_TASK_EXTENSION)) {
      holdLocally(t("held locally (agent has no mid-task support)"));
      return id;
    }
    let active = thread.activeTaskId ?? thread.mirrorTaskId;
    if (!active && voice) {
      const current = this.core.currentOrigin.get(agentId);
      for (let waited = 0; waited < VOICE_TASK_WAIT_MS && !active; waited += VOICE_TASK_STEP_MS) {
        await sleep(VOICE_TASK_STEP_MS);
        const th = this.core.thread(agentId);
        if (!th || !th.queue.some((q) => q.id === id)) return id;
        if ((!th.streaming && !th.mirror) || this.core.currentOrigin.get(agentId) !== current) break;
        active = th.activeTaskId ?? th.mirrorTaskId;
      }
    }
    if (!active) {
      holdLocally(t("held locally"));
      return id;
    }
    const startedAt = seconds(this.core.now());
    const entry: InFlightSend = {
      agentId,
      startedAt,
      scope: this.core.scope(),
      resume: false,
      contextId: thread.contextId,
      taskId: null,
    };
    this.core.inFlight.set(id, entry);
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
        if (!this.core.live(id)) return id;
        this.failed(agentId, id, text, extra, entry, error);
        return id;
      }
      if (!this.core.live(id)) return id;
      this.receipt(agentId, id, text, extra, entry, activeAtSubmit, isJsonObject(receipt) ? receipt : {});
      return id;
    } finally {
      this.core.inFlight.delete(id);
    }
  }

  private receipt(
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
      if (!voice) this.core.holdRecord(agentId, id, text, "queued");
      this.core.changeQueueItem(agentId, id, {
        status: "queued",
        reason: typeof receipt["reason"] === "string" ? receipt["reason"] : "",
      });
      return;
    }
    if (outcome !== "accepted") {
      this.core.changeQueueItem(agentId, id, {
        status: "unconfirmed",
        reason: t("no acknowledgement from agent"),
      });
      return;
    }
    const said = typeof receipt["text"] === "string" ? receipt["text"] : "";
    const state = typeof receipt["state"] === "string" ? receipt["state"] : "";
    const newTask =
      typeof receipt["new_task_id"] === "string" && receipt["new_task_id"] ? receipt["new_task_id"] : null;
    const disposition = isJsonObject(receipt["disposition"]) ? receipt["disposition"] : {};
    const incomplete = isIncomplete(state);
    if (!voice) this.core.holdRecord(agentId, id, text, "answered", said);
    const now = seconds(this.core.now());
    const user: ChatEntry = {
      role: "user",
      text,
      originMessageId: id,
      turnStartedAt: entry.startedAt,
      ts: entry.startedAt,
    };
    if (voice) user.spoken = true;
    if (extra.view != null) user.view = extra.view;
    const extras = this.core.extras.get(agentId) ?? emptyExtras();
    let reply: ChatEntry;
    if (incomplete && !said) {
      reply = {
        role: "agent",
        text: t("This reply didn’t finish. Try sending your message again."),
        error: true,
        ts: now,
        originMessageId: id,
        turnStartedAt: entry.startedAt,
      };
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
    this.core.patch(agentId, (th) => {
      // A task that started after this receipt's keeps the live turn.
      const newer =
        th.activeTaskId !== null && th.activeTaskId !== newTask && th.activeTaskId !== activeAtSubmit;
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
    if (reply.error && !this.core.isNoAiError(reply.text)) {
      this.core.reporter.report(agentId, {
        contextId: entry.contextId,
        userText: text,
        state: reply.state ?? null,
      });
    }
    this.queue.scheduleDrain(agentId);
  }

  private failed(
    agentId: string,
    id: string,
    text: string,
    extra: { view?: unknown },
    entry: InFlightSend,
    error: unknown,
  ): void {
    if (!entry.taskId) {
      this.core.changeQueueItem(agentId, id, { status: "unconfirmed", reason: describeError(error) });
      return;
    }
    this.core.dropRecord(agentId, id);
    const current = this.core.currentOrigin.get(agentId);
    const takenOver = current !== undefined && current !== id && this.core.inFlight.get(current)?.taskId;
    const now = seconds(this.core.now());
    const user: ChatEntry = {
      role: "user",
      text,
      originMessageId: id,
      turnStartedAt: entry.startedAt,
      ts: entry.startedAt,
    };
    if (extra.view != null) user.view = extra.view;
    const reply: ChatEntry = takenOver
      ? {
          role: "agent",
          text: "",
          state: "canceled",
          ts: now,
          originMessageId: id,
          turnStartedAt: entry.startedAt,
        }
      : {
          role: "agent",
          text: describeError(error),
          error: true,
          ts: now,
          originMessageId: id,
          turnStartedAt: entry.startedAt,
        };
    this.core.patch(agentId, (th) => {
      const ours = th.streaming && (th.activeTaskId === entry.taskId || th.liveOriginMessageId === id);
      return {
        ...(ours ? LIVE_RESET : {}),
        queue: th.queue.filter((q) => q.id !== id),
        messages: [...th.messages, user, reply],
      };
    });
    this.queue.scheduleDrain(agentId);
  }
}
