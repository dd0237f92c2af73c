// The chat screen's records: one thread per opened agent, its rows, its local queue, and the
// page-wide bookkeeping of sends in flight.
import type { ApprovalRequest } from "../needs/chatCards";
import type { RouteState } from "../agents/availability";
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";

export interface FileRecord {
  name: string;
  uri: string;
  mime_type?: string;
  ref_id?: string;
  artifact_id?: string;
  ref?: string;
  [key: string]: unknown;
}

export interface Consult {
  id: string;
  from: string;
  to: string;
  question: string;
  reply: string;
  voice?: string;
  done: boolean;
  startedAt: number;
  endedAt?: number;
}

export type JsonRecord = JsonObject;

export interface ChatEntry {
  role: "user" | "agent";
  text: string;
  // Seconds.
  ts: number;
  id?: string;
  originMessageId?: string;
  turnStartedAt?: number;
  attachments?: string[];
  spoken?: boolean;
  view?: unknown;
  state?: string;
  error?: boolean;
  errorCode?: string;
  deliveryInterrupted?: boolean;
  steps?: string[];
  files?: FileRecord[];
  consults?: Consult[];
  refs?: JsonRecord[];
  appCards?: JsonRecord[];
  panelCards?: JsonRecord[];
  capabilityHelp?: JsonRecord[];
  modelActions?: JsonRecord[];
  rolePlans?: unknown[];
  engine?: JsonRecord | null;
  providerError?: JsonRecord | null;
  receipt?: JsonRecord | null;
  secondAnswer?: boolean;
  lowerCost?: boolean;
  notice?: boolean;
  secretNotice?: boolean;
  // Read from history pages.
  turnId?: string;
  cursor?: string;
  contextId?: string;
  voice?: VoiceMeta;
  approval?: JsonRecord;
  // A run approval the message asks for; the chat draws its card.
  approvalRequest?: ApprovalRequest;
}

// What a spoken row of the history says about its conversation.
export interface VoiceMeta {
  session: string;
  liveSpeech: string;
  previousCut: string;
  shownOnly: boolean;
}

export type QueueStatus = "pending_disposition" | "queued" | "unconfirmed" | "sending";

export interface QueuedMessage {
  id: string;
  text: string;
  // Seconds.
  submittedAt: number;
  status: QueueStatus;
  reason: string;
  view: unknown;
  voiceContext: unknown;
  verify: boolean;
  // Milliseconds.
  verifyAfter: number;
}

export interface ChatMirror {
  taskId: string | null;
  status?: string;
  [key: string]: unknown;
}

// The turn being answered right now. Its fields sit on the thread itself, where screens and
// panels read them; they are declared, emptied and reset only through this record.
export interface LiveTurn {
  liveText: string;
  liveStatus: string;
  liveError: string;
  liveVoice: string;
  liveProgress: JsonRecord | null;
  liveSteps: readonly string[];
  liveFiles: readonly FileRecord[];
  liveConsults: readonly Consult[];
  liveEngine: JsonRecord | null;
  liveCapabilityHelp: readonly JsonRecord[];
}

export const NO_LIVE_TURN: LiveTurn = {
  liveText: "",
  liveStatus: "",
  liveError: "",
  liveVoice: "",
  liveProgress: null,
  liveSteps: [],
  liveFiles: [],
  liveConsults: [],
  liveEngine: null,
  liveCapabilityHelp: [],
};

export interface ChatThread extends LiveTurn, ChatHistoryFields {
  id: string;
  card: JsonObject;
  contextId: string | null;
  originArchiveId: string | null;
  draft: string;
  attachments: readonly string[];
  queue: readonly QueuedMessage[];
  messages: readonly ChatEntry[];
  streaming: boolean;
  stopping: boolean;
  activeTaskId: string | null;
  liveOriginMessageId: string | null;
  mirror: ChatMirror | null;
  mirrorTaskId: string | null;
  routeState: RouteState;
  // Milliseconds, or null.
  lastTurnSuccessAt: number | null;
  voiceRemoved: readonly string[];
}

export type HistoryDirection = "older" | "newer";
export type HistoryRetry = "older" | "newer" | "latest";

// The window of history a thread holds and where it can page on from.
export interface ChatHistoryFields {
  historyTail: readonly ChatEntry[];
  // Milliseconds of the last full load.
  historyTouched?: number;
  historyEvicted: boolean;
  historyError: string | null;
  historyRetryDirection: HistoryRetry | null;
  historyOlderCursor: string | null;
  historyNewerCursor: string | null;
  historyHasNewer: boolean;
  historyVersion: 1 | 2;
  historyIndexing: boolean;
  historyDirection: HistoryDirection;
  // Seconds: the page's next_before.
  timelineCursor: number | null;
  timelineHasMore: boolean;
  topicEarlier: boolean;
  loadingOlder: boolean;
}

export const NO_HISTORY: ChatHistoryFields = {
  historyTail: [],
  historyEvicted: false,
  historyError: null,
  historyRetryDirection: null,
  historyOlderCursor: null,
  historyNewerCursor: null,
  historyHasNewer: false,
  historyVersion: 1,
  historyIndexing: false,
  historyDirection: "newer",
  timelineCursor: null,
  timelineHasMore: false,
  topicEarlier: false,
  loadingOlder: false,
};

export function createThread(id: string, card: JsonObject, name: string): ChatThread {
  return {
    id,
    card: { ...card, name },
    contextId: null,
    originArchiveId: null,
    draft: "",
    attachments: [],
    queue: [],
    messages: [],
    streaming: false,
    stopping: false,
    activeTaskId: null,
    liveOriginMessageId: null,
    ...NO_LIVE_TURN,
    mirror: null,
    mirrorTaskId: null,
    routeState: "unknown",
    lastTurnSuccessAt: null,
    voiceRemoved: [],
    ...NO_HISTORY,
  };
}

// The fields a finished, stopped or abandoned turn leaves behind.
// A turn that ended: nothing runs and nothing live is left.
export const LIVE_RESET = {
  streaming: false,
  stopping: false,
  activeTaskId: null,
  ...NO_LIVE_TURN,
} as const satisfies Partial<ChatThread>;

export interface InFlightSend {
  agentId: string;
  // Seconds.
  startedAt: number;
  scope: string | null;
  resume: boolean;
  contextId: string | null;
  taskId: string | null;
}

export interface TurnExtras {
  steps: string[];
  consults: Consult[];
  refs: JsonRecord[];
  appCards: JsonRecord[];
  panelCards: JsonRecord[];
  capabilityHelp: JsonRecord[];
  modelActions: JsonRecord[];
  rolePlans: unknown[];
  engine: JsonRecord | null;
  providerError: JsonRecord | null;
}

export function emptyExtras(): TurnExtras {
  return {
    steps: [],
    consults: [],
    refs: [],
    appCards: [],
    panelCards: [],
    capabilityHelp: [],
    modelActions: [],
    rolePlans: [],
    engine: null,
    providerError: null,
  };
}

// ---- reason codes and task states

export const RESTING_CODES: ReadonlySet<string> = new Set(["agent_resting", "agent_updating"]);
export const MOVING_CODES: ReadonlySet<string> = new Set(["agent_moving", "runtime_draining"]);
export const RESUMABLE_CODES: ReadonlySet<string> = new Set([
  "connection_interrupted",
  "agent_restart",
  "runtime_update",
  ...RESTING_CODES,
]);
export const RETRY_ON_REJECT_CODES: ReadonlySet<string> = new Set([
  "agent_restart",
  "runtime_update",
  "resume_unavailable",
  "self_fence",
  "conversation_busy",
  ...RESTING_CODES,
]);
const CANCELLED_STATES: ReadonlySet<string> = new Set(["canceled", "cancelled", "aborted", "stopped"]);

export function baseCode(code: string | undefined): string {
  return code?.endsWith("_resend") ? code.slice(0, -7) : (code ?? "");
}

export function interrupted(m: ChatEntry): boolean {
  return m.deliveryInterrupted === true || (m.error === true && RESUMABLE_CODES.has(baseCode(m.errorCode)));
}

export function isCancelledState(state: string | null | undefined): boolean {
  return typeof state === "string" && CANCELLED_STATES.has(state);
}

export function isIncomplete(state: string | null | undefined): boolean {
  return !isCancelledState(state) && state !== "completed" && state !== "input-required";
}

// ---- extensions of the agent card

// Where the service publishes its agent extensions.
export const EXTENSION_ORIGIN = "https://agents.vantor.app";
export const TURN_RESUME_EXTENSION = `${EXTENSION_ORIGIN}/extensions/turn-resume/v1`;
export const MID_TASK_EXTENSION = `${EXTENSION_ORIGIN}/extensions/mid-task-disposition/v1`;

export function cardHasExtension(card: JsonObject, uri: string): boolean {
  const capabilities = card["capabilities"];
  const list = isJsonObject(capabilities) ? capabilities["extensions"] : null;
  return Array.isArray(list) && list.some((e) => isJsonObject(e) && e["uri"] === uri);
}

export function cardStreams(card: JsonObject): boolean {
  const capabilities = card["capabilities"];
  return isJsonObject(capabilities) && capabilities["streaming"] === true;
}

// ---- the task result, as read

export interface TaskResult {
  task_id: string | null;
  context_id: string | null;
  recovery_context_id: string | null;
  state: string;
  text: string;
  files: FileRecord[];
  error: string | null;
  delivery_interrupted: boolean;
  reason_code: string | null;
  provider_error: JsonRecord | null;
  receipt: JsonRecord | null;
}

const textOr = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

export function readFiles(value: unknown): FileRecord[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (f): f is FileRecord => isJsonObject(f) && typeof f["name"] === "string" && typeof f["uri"] === "string",
  );
}

export function readTaskResult(answer: unknown): TaskResult | null {
  if (!isJsonObject(answer)) return null;
  return {
    task_id: textOr(answer["task_id"]),
    context_id: textOr(answer["context_id"]),
    recovery_context_id: textOr(answer["recovery_context_id"]),
    state: typeof answer["state"] === "string" ? answer["state"] : "",
    text: typeof answer["text"] === "string" ? answer["text"] : "",
    files: readFiles(answer["files"]),
    error: textOr(answer["error"]),
    delivery_interrupted: answer["delivery_interrupted"] === true,
    reason_code: textOr(answer["reason_code"]),
    provider_error: isJsonObject(answer["provider_error"]) ? answer["provider_error"] : null,
    receipt: isJsonObject(answer["receipt"]) ? answer["receipt"] : null,
  };
}

// The key that tells two file records apart.
export function fileKey(file: FileRecord): string {
  if (typeof file.artifact_id === "string" && file.artifact_id) return file.artifact_id;
  if (typeof file.ref === "string" && file.ref) return file.ref;
  const m = /(?:^|\/)artifacts\/sha256(?::|%3A)([0-9a-fA-F]{64})(?:[/?#]|$)/i.exec(file.uri ?? "");
  if (m) return `sha256:${(m[1] as string).toLowerCase()}`;
  if (file.uri) return file.uri;
  return `${file.name}\u0000${file.mime_type ?? ""}`;
}

export function mergeFiles(into: readonly FileRecord[], more: readonly FileRecord[]): FileRecord[] {
  const seen = new Set(into.map(fileKey));
  const out = [...into];
  for (const f of more) {
    const key = fileKey(f);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(f);
  }
  return out;
}

// A client id for a message: a UUID, or a time-and-random id where UUIDs are not offered.
export function newClientId(now: number = Date.now()): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    // fall through to the plain form
  }
  let tail = "";
  for (let i = 0; i < 8; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `c-${now}-${tail}`;
}

// One capability-help card among a thread's: its origin (the card's own, else its reply's) and
// its capability. The setup history and the roster's count know cards by it.
export function helpCardKey(raw: JsonObject, rowOrigin: string | undefined): string {
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return `${text(raw["origin_message_id"]) || rowOrigin || ""}:${text(raw["capability_id"]).trim()}`;
}
