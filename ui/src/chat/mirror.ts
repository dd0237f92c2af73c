// A turn that runs for another device, drawn in this window's chat from the coordinator's
// "chat.*" events. Each kind of delta keeps its own high-water mark, so a late or repeated
// frame changes nothing.
import { deviceId } from "../core/identity";
import type { StreamFrame } from "../core/streamTrust";
import { isJsonObject } from "../errors/nativeErrors";
import { t } from "../i18n";
import { seconds, type ChatCore } from "./chatCore";
import { interrupted, isIncomplete, type ChatEntry, type ChatMirror, type ChatThread } from "./records";

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const mark = (mirror: ChatMirror, key: string): number =>
  typeof mirror[key] === "number" ? (mirror[key] as number) : -1;

export function emptyMirror(taskId: string | null): ChatMirror {
  return {
    taskId,
    text: "",
    status: "",
    voice: "",
    steps: [],
    progress: null,
    seq: -1,
    textSeq: -1,
    statusSeq: -1,
    voiceSeq: -1,
    progressSeq: -1,
  };
}

const stepsOf = (mirror: ChatMirror): string[] =>
  Array.isArray(mirror["steps"]) ? mirror["steps"].filter((s): s is string => typeof s === "string") : [];

// One delta applied to a mirror; null when the frame is stale or carries nothing.
export function applyDelta(mirror: ChatMirror, frame: StreamFrame): ChatMirror | null {
  const seq = typeof frame["seq"] === "number" && Number.isFinite(frame["seq"]) ? frame["seq"] : 0;
  const kind = frame["kind"];
  const said = text(frame["text"]) || text(frame["delta"]);
  const withSeq = (next: ChatMirror) => ({ ...next, seq: Math.max(mark(mirror, "seq"), seq) });
  if (kind === "status" || kind === "voice") {
    const key = kind === "status" ? "statusSeq" : "voiceSeq";
    if (seq < mark(mirror, key) || !said) return null;
    const step = kind === "voice" ? `💬 ${said}` : said;
    return withSeq({ ...mirror, steps: [...stepsOf(mirror), step], [key]: seq });
  }
  if (kind === "progress") {
    if (seq < mark(mirror, "progressSeq") || !isJsonObject(frame["progress"])) return null;
    return withSeq({ ...mirror, progress: frame["progress"], progressSeq: seq });
  }
  const delta = text(frame["delta"]);
  if (!delta || seq <= mark(mirror, "textSeq")) return null;
  const replaced = frame["replace"] === true ? delta : text(mirror["text"]) + delta;
  return withSeq({ ...mirror, text: replaced, textSeq: seq });
}

export class ChatMirrors {
  constructor(private readonly core: ChatCore) {}

  // Whether this window sent the message, or started the task.
  private own(frame: StreamFrame): boolean {
    const origin = frame["origin_message_id"];
    if (
      typeof origin === "string" &&
      (this.core.firstSubmitted.has(origin) || this.core.inFlight.has(origin))
    )
      return true;
    if (frame["origin_device"] !== deviceId()) return false;
    const taskId = frame["task_id"];
    // A task of this device that this window does not know was started by another window.
    return !(typeof taskId === "string" && taskId !== "" && !this.core.ownTaskIds.has(taskId));
  }

  private agentIdOf(name: unknown): string | null {
    if (typeof name !== "string" || !name) return null;
    const row = this.core.store.agentRoster.rows.peek().find((r) => r.item.fleetName === name);
    return row ? row.item.id : null;
  }

  onFrame(frame: StreamFrame): void {
    if (this.own(frame)) return;
    const agentId = this.agentIdOf(frame["agent"]);
    const thread = agentId === null ? null : this.core.thread(agentId);
    if (agentId === null || !thread || thread.streaming) return;
    const ts = typeof frame["ts"] === "number" && Number.isFinite(frame["ts"]) ? frame["ts"] : null;
    const cutoff = this.core.eraseCutoff.get(agentId) ?? 0;
    if (ts !== null && ts < cutoff) return;
    const at = ts ?? seconds(this.core.now());
    const origin = text(frame["origin_message_id"]);
    const taskId = text(frame["task_id"]) || null;

    switch (frame.type) {
      case "chat.message": {
        const body = text(frame["body"]);
        if (!body.trim()) return;
        this.patch(agentId, (th) => {
          if (origin && th.messages.some((m) => m.role === "user" && m.originMessageId === origin))
            return null;
          const row: ChatEntry = {
            role: "user",
            text: body,
            ts: at,
            ...(origin ? { originMessageId: origin } : {}),
          };
          return { messages: [...th.messages, row] };
        });
        return;
      }
      case "chat.turn.start":
        this.patch(agentId, (th) => {
          const mirror = th.mirror ?? emptyMirror(taskId);
          return {
            mirror: taskId ? { ...mirror, taskId } : mirror,
            mirrorTaskId: taskId ?? th.mirrorTaskId,
          };
        });
        return;
      case "chat.turn.delta":
        this.patch(agentId, (th) => {
          const next = applyDelta(th.mirror ?? emptyMirror(taskId), frame);
          if (!next) return null;
          return { mirror: next, ...(taskId && !th.mirrorTaskId ? { mirrorTaskId: taskId } : {}) };
        });
        return;
      case "chat.turn.cancel":
        this.patch(agentId, (th) =>
          th.mirror ? { mirror: { ...th.mirror, status: t("stopping…") } } : null,
        );
        return;
      case "chat.turn.final":
        this.patch(agentId, (th) => {
          const change: Partial<ChatThread> = { mirror: null, mirrorTaskId: null };
          const said = text(frame["text"]);
          const answered =
            origin !== "" &&
            th.messages.some((m) => m.role === "agent" && m.originMessageId === origin && !interrupted(m));
          if (!said || answered) return th.mirror || th.mirrorTaskId ? change : null;
          const state = text(frame["state"]) || "completed";
          const row: ChatEntry = {
            role: "agent",
            text: said,
            ts: at,
            state,
            ...(origin ? { originMessageId: origin } : {}),
            ...(isJsonObject(frame["receipt"]) ? { receipt: frame["receipt"] } : {}),
            ...(isIncomplete(state) ? { error: true } : {}),
          };
          change.messages = [...th.messages, row];
          return change;
        });
        return;
    }
  }

  private patch(agentId: string, change: (thread: ChatThread) => Partial<ChatThread> | null): void {
    this.core.patch(agentId, (th) => (th.streaming ? null : change(th)));
  }
}
