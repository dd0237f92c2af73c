// One "agent_timeline" answer, read member by member: whatever is missing or malformed takes its
// default, so one bad field never costs the page.
import { cutText } from "../core/text";
import { readApprovalRequest } from "../needs/chatCards";
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";
import { ENGINE_KEYS, ENGINE_TEXT_KEYS, PROPOSAL_ID } from "./merge";
import {
  MOVING_CODES,
  readFiles,
  RESTING_CODES,
  RESUMABLE_CODES,
  type ChatEntry,
  type JsonRecord,
  type VoiceMeta,
} from "./records";

export const PAGE_ROWS = 40;
export const MAX_STEPS = 60;
const SESSION_CHARS = 120;

export interface TimelinePage {
  // Seconds, or null.
  retentionCutoff: number | null;
  version: 1 | 2;
  indexing: boolean;
  olderCursor: string | null;
  newerCursor: string | null;
  hasNewer: boolean;
  hasMore: boolean;
  nextBefore: number | null;
  latestSessionId: string | null;
  latestContextId: string | null;
  messages: ChatEntry[];
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const textOrNull = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const obj = (v: unknown): JsonObject => (isJsonObject(v) ? v : {});
const collapse = (v: unknown): string => text(v).replace(/\s+/g, " ").trim();

// A history row's engine names no task or lane, and always a model.
const ROW_ENGINE_KEYS = ENGINE_KEYS.filter((k) => k !== "model" && k !== "task" && k !== "source");

function engineOf(raw: JsonObject): JsonRecord | null {
  if (raw["framework"] === undefined || raw["framework"] === null || raw["framework"] === "") return null;
  const engine: JsonRecord = { model: typeof raw["model"] === "string" ? raw["model"] : "" };
  for (const key of ROW_ENGINE_KEYS) engine[key] = raw[key] ?? null;
  for (const key of ENGINE_TEXT_KEYS) {
    const v = raw[key];
    if (typeof v === "string" && v.trim()) engine[key] = v;
  }
  return engine;
}

function voiceOf(metadata: JsonObject): VoiceMeta | null {
  const channel = obj(metadata["channel"]);
  if (channel["kind"] !== "voice") return null;
  // The spoken facts sit on the channel; older agents put them beside it.
  const pick = (key: string) => (channel[key] !== undefined ? channel[key] : metadata[key]);
  return {
    session: cutText(text(pick("session")), SESSION_CHARS),
    liveSpeech: collapse(pick("live_speech")),
    previousCut: collapse(obj(pick("previous_cut"))["heard"]),
    shownOnly: pick("shown_only") === true,
  };
}

// The card an artifact carries, or the artifact itself.
const cardOf = (a: JsonObject): JsonObject => (isJsonObject(a["card"]) ? a["card"] : a);

interface Artifacts {
  appCards: JsonRecord[];
  panelCards: JsonRecord[];
  capabilityHelp: JsonRecord[];
  modelActions: JsonRecord[];
  rolePlans: unknown[];
  refs: JsonRecord[];
  steps: string[];
}

function artifactsOf(list: unknown): Artifacts {
  const out: Artifacts = {
    appCards: [],
    panelCards: [],
    capabilityHelp: [],
    modelActions: [],
    rolePlans: [],
    refs: [],
    steps: [],
  };
  if (!Array.isArray(list)) return out;
  const apps = new Map<string, JsonRecord>();
  let trail = false;
  for (const a of list) {
    if (!isJsonObject(a)) continue;
    const card = cardOf(a);
    switch (a["kind"]) {
      case "app_card":
      case "shared_app_card": {
        const slug = text(card["slug"]);
        if (!slug) break;
        const owner = text(card["owner"]) || text(card["agent"]);
        const key = `${owner}\u0000${slug}`;
        // The later card wins but keeps the first one's place.
        apps.set(key, { ...card, kind: a["kind"], slug, owner });
        break;
      }
      case "panel_card": {
        const action = card["action"] === "app" || card["action"] === "file" ? card["action"] : "desktop";
        out.panelCards.push({
          action,
          agent: text(card["agent"]),
          window_id: num(card["window_id"]) ?? 0,
          window_title: text(card["window_title"]),
          slug: text(card["slug"]),
          path: text(card["path"]),
          note: text(card["note"]),
        });
        break;
      }
      case "capability_help": {
        const id = textOrNull(card["capability_id"]);
        if (!id) break;
        out.capabilityHelp.push({
          capability_id: id,
          agent: text(card["agent"]),
          origin_context_id: text(card["origin_context_id"]),
          origin_message_id: text(card["origin_message_id"]),
        });
        break;
      }
      case "model_action": {
        const id = card["proposal_id"];
        if (typeof id === "string" && PROPOSAL_ID.test(id))
          out.modelActions.push({ proposal_id: id, agent: text(card["agent"]) });
        break;
      }
      case "role_plan":
        out.rolePlans.push(a["plan"] !== undefined ? a["plan"] : card);
        break;
      case "recall": {
        const refs = Array.isArray(a["refs"]) ? a["refs"] : [];
        for (const r of refs) {
          if (isJsonObject(r) && typeof r["passage_id"] === "string" && typeof r["episode_id"] === "string")
            out.refs.push(r);
        }
        break;
      }
      case "step_trail": {
        if (trail) break;
        trail = true;
        const steps = Array.isArray(a["steps"]) ? a["steps"] : [];
        out.steps = steps.filter((s): s is string => typeof s === "string" && s !== "").slice(0, MAX_STEPS);
        break;
      }
    }
  }
  out.appCards = [...apps.values()];
  return out;
}

const ERROR_CODES: ReadonlySet<string> = new Set([...RESUMABLE_CODES, ...RESTING_CODES, ...MOVING_CODES]);

export function entryOf(raw: unknown): ChatEntry | null {
  if (!isJsonObject(raw)) return null;
  const ts = num(raw["ts"]);
  if (ts === null) return null;
  const role = raw["role"] === "agent" || raw["role"] === "assistant" ? "agent" : "user";
  const entry: ChatEntry = { role, text: text(raw["text"]), ts };
  const id = textOrNull(raw["id"]);
  if (id) entry.id = id;
  const turnId = textOrNull(raw["turn_id"]);
  if (turnId) entry.turnId = turnId;
  const cursor = textOrNull(raw["cursor"]);
  if (cursor) entry.cursor = cursor;
  const origin = raw["origin_message_id"];
  if ((typeof origin === "string" && origin) || typeof origin === "number")
    entry.originMessageId = String(origin);
  const contextId = textOrNull(raw["context_id"]);
  if (contextId) entry.contextId = contextId;
  const files = readFiles(raw["files"]);
  if (files.length) entry.files = files;
  const state = textOrNull(raw["state"]);
  if (state) entry.state = state;
  if (state === "failed") {
    entry.error = true;
    const code = textOrNull(raw["reason_code"]);
    if (code && ERROR_CODES.has(code)) entry.errorCode = code;
  }
  const engine = obj(raw["engine"]);
  if (engine["second_answer"] === true) entry.secondAnswer = true;
  if (engine["source"] === "cheap_lane") entry.lowerCost = true;
  const e = engineOf(engine);
  if (e) entry.engine = e;
  const voice = voiceOf(obj(raw["metadata"]));
  if (voice) entry.voice = voice;
  if (entry.role === "agent") {
    const approvalRequest = readApprovalRequest(raw["metadata"]);
    if (approvalRequest) entry.approvalRequest = approvalRequest;
  }
  const art = artifactsOf(raw["artifacts"]);
  if (art.appCards.length) entry.appCards = art.appCards;
  if (art.panelCards.length) entry.panelCards = art.panelCards;
  if (art.capabilityHelp.length) entry.capabilityHelp = art.capabilityHelp;
  if (art.modelActions.length) entry.modelActions = art.modelActions;
  if (art.rolePlans.length) entry.rolePlans = art.rolePlans;
  if (art.refs.length) entry.refs = art.refs;
  if (art.steps.length) entry.steps = art.steps;
  return entry;
}

// Null when the answer is not a JSON object at all: such a page counts as unavailable.
export function readTimelinePage(answer: unknown): TimelinePage | null {
  let value: unknown = answer;
  if (typeof answer === "string") {
    try {
      value = JSON.parse(answer);
    } catch {
      return null;
    }
  }
  if (!isJsonObject(value)) return null;
  const cutoff = num(value["retention_cutoff"]);
  const latestSession = textOrNull(value["latest_session_id"]);
  const messages = Array.isArray(value["messages"]) ? value["messages"] : [];
  return {
    retentionCutoff: cutoff,
    version: value["version"] === 2 ? 2 : 1,
    indexing: value["indexing"] === true,
    olderCursor: textOrNull(value["older_cursor"]),
    newerCursor: textOrNull(value["newer_cursor"]),
    hasNewer: value["has_newer"] === true,
    hasMore: value["has_more"] === true,
    nextBefore: num(value["next_before"]),
    latestSessionId: latestSession,
    latestContextId: textOrNull(value["latest_context_id"]) ?? latestSession,
    messages: messages.map(entryOf).filter((m): m is ChatEntry => m !== null),
  };
}
