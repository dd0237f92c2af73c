// What the main window knows of a room's live activity: the turns being drafted, who is bidding
// to speak, who is here and typing, the captions of a meeting and the messages that arrived
// while the room is open. Built from the coordinator's "room.*" events and the room's re-reads.
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";
import { t } from "../i18n";

export interface Engine {
  framework: string;
  model: string | null;
  provider: string | null;
  label: string | null;
  model_ref: string | null;
  runtime_role: string | null;
}

export interface LiveTurn {
  turnSeq: number;
  speakerId: string;
  display: string;
  text: string;
  status: string;
  voice: string;
  // No two equal neighbours.
  steps: readonly string[];
  progress?: JsonObject;
  engine?: Engine;
  cancelable?: boolean;
  stopping: boolean;
  lastTextSeq: number;
  lastStatusSeq: number;
  lastVoiceSeq: number;
  lastProgressSeq: number;
}

export interface TurnNotice {
  key: string;
  turnSeq: number;
  speakerId: string;
  speakerDisplay: string;
  reason: string;
}

export interface BidCandidate {
  id: string;
  display: string;
}

export interface BidRound {
  candidates: readonly BidCandidate[];
  waitS: number;
  byHuman: boolean;
  startedAt: number;
}

export const QUIET_REASONS = [
  "settled",
  "no_response",
  "turn_limit",
  "autonomy_limit",
  "stopped",
  "paused",
  "frozen",
  "closed",
] as const;
export type QuietReason = (typeof QUIET_REASONS)[number];

export interface QuietNote {
  // null when the note only suggests archiving.
  reason: QuietReason | null;
  limit?: number;
  wrapped_up: boolean;
  suggest_archive: { why: string } | null;
}

export interface Caption {
  sessionId: string;
  participantId: string;
  display: string;
  text: string;
  revision: number;
}

// A room message as the stream delivered it.
export interface RoomFinal {
  id: number | string | null;
  conversation_id: string;
  ts: number | null;
  type: "room.message";
  from_agent: string | null;
  from_id: string | null;
  role: string | null;
  text: string;
  refs: readonly unknown[];
  meta: JsonObject;
  engine: Engine | null;
}

export interface RoomLiveState {
  room: JsonObject | null;
  contract: JsonObject | null;
  speaker: LiveTurn | null;
  // By turn key, oldest turn first.
  live: Readonly<Record<string, LiveTurn>>;
  finals: readonly RoomFinal[];
  notices: readonly TurnNotice[];
  bidding: BidRound | null;
  quiet: QuietNote | null;
  presence: Readonly<Record<string, boolean>>;
  typing: Readonly<Record<string, string>>;
  captions: Readonly<Record<string, Caption>>;
  transcriptProtocol: boolean;
  // Refs an agent recalled, kept for its next message.
  recalled: Readonly<Record<string, readonly unknown[]>>;
}

export const EMPTY_ROOM: RoomLiveState = Object.freeze({
  room: null,
  contract: null,
  speaker: null,
  live: {},
  finals: [],
  notices: [],
  bidding: null,
  quiet: null,
  presence: {},
  typing: {},
  captions: {},
  transcriptProtocol: false,
  recalled: {},
});

export const str = (v: unknown): string => (typeof v === "string" ? v : "");
export const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const strOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

export const turnKey = (turnSeq: number, speakerId: string): string => `${turnSeq}:${speakerId}`;

export function displayOf(display: unknown, id: string): string {
  return str(display) || id || t("Agent");
}

// An engine record counts only with a framework named.
export function engineOf(value: unknown): Engine | null {
  if (!isJsonObject(value) || !str(value["framework"])) return null;
  return {
    framework: value["framework"] as string,
    model: strOrNull(value["model"]),
    provider: strOrNull(value["provider"]),
    label: strOrNull(value["label"]),
    model_ref: strOrNull(value["model_ref"]),
    runtime_role: strOrNull(value["runtime_role"]),
  };
}

const QUIET: ReadonlySet<string> = new Set(QUIET_REASONS);

// From an idle event or a room's idle record; null when it says nothing the room can show.
export function quietNoteOf(source: unknown): QuietNote | null {
  if (!isJsonObject(source)) return null;
  const reason = str(source["reason"]);
  const suggest = source["suggest_archive"];
  const why = isJsonObject(suggest) ? str(suggest["why"]) : "";
  const known = QUIET.has(reason);
  if (!known && !why) return null;
  const limit = num(source["limit"]);
  return {
    reason: known ? (reason as QuietReason) : null,
    ...(limit !== null ? { limit } : {}),
    wrapped_up: source["wrapped_up"] === true,
    suggest_archive: why ? { why } : null,
  };
}

export function newTurn(turnSeq: number, speakerId: string, display: string): LiveTurn {
  return {
    turnSeq,
    speakerId,
    display,
    text: "",
    status: "",
    voice: "",
    steps: [],
    stopping: false,
    lastTextSeq: -1,
    lastStatusSeq: -1,
    lastVoiceSeq: -1,
    lastProgressSeq: -1,
  };
}

export function withStep(steps: readonly string[], step: string): readonly string[] {
  return steps[steps.length - 1] === step ? steps : [...steps, step];
}

export function textSteps(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((s): s is string => typeof s === "string") : [];
}

// The newest live turn, the one shown as speaking when the current one ends.
export function newestTurn(live: Readonly<Record<string, LiveTurn>>): LiveTurn | null {
  let last: LiveTurn | null = null;
  for (const key in live) last = live[key] as LiveTurn;
  return last;
}
