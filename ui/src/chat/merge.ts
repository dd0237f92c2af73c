// What one "a2a://stream" event (other than a chunk) does to the agent's thread and to the
// extras its reply row will carry. Pure: the caller applies the answer to the latest state.
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";
import {
  emptyExtras,
  mergeFiles,
  NO_LIVE_TURN,
  readFiles,
  type ChatThread,
  type Consult,
  type TurnExtras,
} from "./records";

export interface StreamPayload {
  agentId: string;
  originMessageId: string | null;
  taskId?: string;
  msg: JsonObject;
}

export interface MergeContext {
  msg: JsonObject;
  taskId: string | null;
  resume: boolean;
  // Mutated in place: the reply row takes them when the turn ends.
  extras: TurnExtras;
  // Milliseconds.
  now: number;
  cardName: string;
}

export const ENGINE_KEYS = [
  "framework",
  "model",
  "provider",
  "label",
  "model_ref",
  "runtime_role",
  "placement_generation",
  "software_revision",
  "task",
  "source",
] as const;
export const ENGINE_TEXT_KEYS = ["trust_class", "provider_label", "attribution"] as const;
export const PROPOSAL_ID = /^mpr_[0-9a-f]{24}$/;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const obj = (value: unknown): JsonObject => (isJsonObject(value) ? value : {});

function replaceWhere<T>(list: T[], item: T, same: (a: T) => boolean): T[] {
  const i = list.findIndex(same);
  if (i < 0) return [...list, item];
  const next = [...list];
  next[i] = item;
  return next;
}

function withStep(steps: readonly string[], step: string): string[] {
  return steps[steps.length - 1] === step ? [...steps] : [...steps, step];
}

export function engineOf(msg: JsonObject): JsonObject {
  const engine: JsonObject = {};
  for (const key of ENGINE_KEYS) engine[key] = msg[key] ?? null;
  for (const key of ENGINE_TEXT_KEYS) {
    const value = msg[key];
    if (typeof value === "string" && value.trim()) engine[key] = value;
  }
  return engine;
}

// The extras-only kinds: answers true when the event was one of them.
function mergeExtras(msg: JsonObject, extras: TurnExtras): boolean {
  switch (msg["type"]) {
    case "front":
    case "turn_receipt":
      return true;
    case "recall": {
      const refs = Array.isArray(msg["refs"]) ? msg["refs"].filter(isJsonObject) : [];
      const known = new Set(extras.refs.map((r) => r["episode_id"]));
      for (const ref of refs) {
        const id = ref["episode_id"];
        if (typeof id !== "string" || !id || known.has(id)) continue;
        known.add(id);
        extras.refs = [...extras.refs, ref];
      }
      return true;
    }
    case "app_card": {
      const card = obj(msg["card"]);
      extras.appCards = replaceWhere(
        extras.appCards,
        card,
        (c) => c["slug"] === card["slug"] && c["owner"] === card["owner"],
      );
      return true;
    }
    case "panel_card": {
      const card = obj(msg["card"]);
      const same = (c: JsonObject) =>
        (["action", "window_id", "slug", "path"] as const).every((k) => c[k] === card[k]);
      extras.panelCards = replaceWhere(extras.panelCards, card, same);
      return true;
    }
    case "model_action": {
      const card = obj(msg["card"]);
      const id = card["proposal_id"];
      if (typeof id === "string" && PROPOSAL_ID.test(id)) {
        extras.modelActions = replaceWhere(extras.modelActions, card, (c) => c["proposal_id"] === id);
      }
      return true;
    }
    case "role_plan": {
      const plan = msg["plan"];
      const json = JSON.stringify(plan ?? null);
      if (!extras.rolePlans.some((p) => JSON.stringify(p ?? null) === json))
        extras.rolePlans = [...extras.rolePlans, plan];
      return true;
    }
    case "capability_help": {
      const card = obj(msg["card"]);
      extras.capabilityHelp = replaceWhere(
        extras.capabilityHelp,
        card,
        (c) => c["capability_id"] === card["capability_id"],
      );
      return true;
    }
    default:
      return false;
  }
}

function mergeConsult(consults: readonly Consult[], info: JsonObject, ctx: MergeContext): Consult[] {
  const id = text(info["conversation_id"]) || "x";
  const existing = consults.find((c) => c.id === id);
  const consult: Consult = existing
    ? { ...existing }
    : {
        id,
        from: text(info["from_agent"]) || ctx.cardName,
        to: text(info["to_agent"]) || "peer",
        question: "",
        reply: "",
        done: false,
        startedAt: ctx.now,
      };
  const said = text(info["text"]);
  switch (info["kind"]) {
    case "consult.request":
      consult.question = said;
      if (text(info["from_agent"])) consult.from = text(info["from_agent"]);
      if (text(info["to_agent"])) consult.to = text(info["to_agent"]);
      break;
    case "consult.delta":
      consult.reply += said;
      break;
    case "consult.voice":
      consult.voice = said;
      break;
    case "consult.response":
      if (said) consult.reply = said;
      consult.done = true;
      consult.endedAt = ctx.now;
      break;
  }
  return replaceWhere([...consults], consult, (c) => c.id === id);
}

export function applyStreamEvent(th: ChatThread, ctx: MergeContext): Partial<ChatThread> | null {
  const { msg, taskId, extras } = ctx;
  const type = msg["type"];
  if (mergeExtras(msg, extras)) {
    // Help cards show under the live turn as they come, not only once the reply is in.
    if (type === "capability_help" && th.streaming) return { liveCapabilityHelp: extras.capabilityHelp };
    return null;
  }

  if (type === "replace_text") {
    if (!th.streaming) return null;
    if (th.activeTaskId && taskId && th.activeTaskId !== taskId) return null;
    return { liveText: text(msg["text"]), activeTaskId: th.activeTaskId ?? taskId };
  }

  if (type === "disposition") {
    const info = obj(msg["info"]);
    const change: Partial<ChatThread> = { routeState: "connected", lastTurnSuccessAt: ctx.now };
    if (info["decision"] === "interrupt" && taskId) {
      Object.assign(extras, emptyExtras());
      Object.assign(change, {
        activeTaskId: taskId,
        liveOriginMessageId: text(info["client_msg_id"]) || th.liveOriginMessageId,
        streaming: true,
        mirror: null,
        ...NO_LIVE_TURN,
      } satisfies Partial<ChatThread>);
    }
    const clientMsgId = text(info["client_msg_id"]);
    if (clientMsgId) {
      change.queue =
        info["decision"] === "queue"
          ? th.queue.map((q) =>
              q.id === clientMsgId ? { ...q, status: "queued" as const, reason: text(info["reason"]) } : q,
            )
          : th.queue.filter((q) => q.id !== clientMsgId);
    }
    return change;
  }

  if (th.activeTaskId && th.activeTaskId !== taskId) return null;
  const change: Partial<ChatThread> = {
    routeState: "connected",
    lastTurnSuccessAt: ctx.now,
    activeTaskId: th.activeTaskId ?? taskId,
  };
  switch (type) {
    case "status": {
      const said = text(msg["text"]);
      change.liveStatus = said;
      change.liveSteps = withStep(th.liveSteps, said);
      extras.steps = withStep(extras.steps, said);
      break;
    }
    case "voice": {
      const said = text(msg["text"]);
      change.liveVoice = said;
      change.liveSteps = withStep(th.liveSteps, `💬 ${said}`);
      extras.steps = withStep(extras.steps, `💬 ${said}`);
      break;
    }
    case "progress":
      change.liveProgress = isJsonObject(msg["info"]) ? msg["info"] : null;
      break;
    case "provider_error":
      change.liveError = text(msg["text"]);
      change.liveStatus = text(msg["text"]);
      extras.providerError = isJsonObject(msg["info"]) ? msg["info"] : null;
      break;
    case "error":
      if (!ctx.resume) {
        change.liveError = text(msg["text"]);
        change.liveStatus = text(msg["text"]);
      }
      break;
    case "files":
      change.liveFiles = mergeFiles(th.liveFiles, readFiles(msg["files"]));
      break;
    case "consult": {
      const info = obj(msg["info"]);
      change.liveConsults = mergeConsult(th.liveConsults, info, ctx);
      extras.consults = mergeConsult(extras.consults, info, ctx);
      break;
    }
    case "engine": {
      const engine = engineOf(msg);
      change.liveEngine = engine;
      extras.engine = engine;
      break;
    }
  }
  return change;
}
