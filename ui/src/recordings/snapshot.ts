// What the page reads of the recordings API's answers and failures.
import { isJsonObject } from "../errors/nativeErrors";
import { msg, t } from "../i18n";

export const SAVE_FAILED = msg("Recording could not be saved");
export const ACCESS_CHANGED_CODE = "recording.access_changed";
export const LIVE_INTERRUPTED_CODE = "recording.live_interrupted";
// Session states after which nothing more is recorded.
export const CLOSED_STATES: ReadonlySet<string> = new Set(["ended", "failed", "cancelled"]);

export interface RecordingFile {
  kind: string;
  ref: string;
}

export interface Snapshot {
  id: string;
  title: string;
  state: string;
  roomId: string | null;
  customerId: string;
  ownerId: string;
  requestId: string | null;
  liveTranscription: boolean;
  nextSequence: number;
  finalSequence: number | null;
  durationMs: number;
  liveInterrupted: boolean;
  stopRequested: boolean;
  liveFrameMaxBytes: number | null;
  transcript: string[];
  partials: string[];
  files: RecordingFile[];
  createdAt: string;
}

export interface RecordingRequest {
  id: string;
  title: string;
  roomId: string | null;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const textOrNull = (v: unknown): string | null => (typeof v === "string" && v ? v : null);
const idText = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

export function isCount(v: unknown): v is number {
  return typeof v === "number" && Number.isInteger(v) && v >= 0;
}

function texts(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((item) =>
    isJsonObject(item) && typeof item["text"] === "string" ? [item["text"]] : [],
  );
}

// null when the answer names no session.
export function readSnapshot(answer: unknown): Snapshot | null {
  if (!isJsonObject(answer)) return null;
  const session = isJsonObject(answer["session"]) ? answer["session"] : {};
  const id = textOrNull(session["id"]) ?? textOrNull(answer["session_id"]);
  if (!id) return null;
  const metadata = isJsonObject(session["metadata"]) ? session["metadata"] : {};
  const files = Array.isArray(answer["files"]) ? answer["files"] : [];
  const maxBytes = answer["live_frame_max_bytes"];
  return {
    id,
    title: text(session["title"]),
    state: text(session["state"]) || text(answer["state"]),
    roomId: textOrNull(session["room_id"]),
    customerId: idText(answer["customer_id"]),
    ownerId: idText(answer["owner_user_id"]),
    requestId: textOrNull(answer["request_id"]),
    liveTranscription: metadata["live_transcription"] === true,
    nextSequence: isCount(answer["next_sequence"]) ? answer["next_sequence"] : 0,
    finalSequence: isCount(answer["final_sequence"]) ? answer["final_sequence"] : null,
    durationMs: isCount(answer["duration_ms"]) ? answer["duration_ms"] : 0,
    liveInterrupted: answer["live_state"] === "interrupted",
    stopRequested: answer["stop_requested"] === true,
    liveFrameMaxBytes: typeof maxBytes === "number" && maxBytes > 0 ? maxBytes : null,
    transcript: texts(answer["transcript"]),
    partials: texts(answer["partials"]),
    files: files.flatMap((f) =>
      isJsonObject(f) && typeof f["kind"] === "string" ? [{ kind: f["kind"], ref: text(f["ref"]) }] : [],
    ),
    createdAt: text(answer["created_at"]) || text(session["created_at"]),
  };
}

function listOf(answer: unknown, key: string): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (isJsonObject(answer) && Array.isArray(answer[key])) return answer[key];
  return [];
}

export function readSnapshots(answer: unknown): Snapshot[] {
  return listOf(answer, "recordings").flatMap((r) => readSnapshot(r) ?? []);
}

export function readRequests(answer: unknown): RecordingRequest[] {
  return listOf(answer, "requests").flatMap((r) => {
    if (!isJsonObject(r)) return [];
    const id = idText(r["id"]);
    return id ? [{ id, title: text(r["title"]), roomId: textOrNull(r["room_id"]) }] : [];
  });
}

// Still open on the service and not broken for good.
export function isUnfinished(s: Snapshot): boolean {
  return !CLOSED_STATES.has(s.state) && !s.liveInterrupted;
}

// The ten newest: by creation time where the service gives one, else the later in its list.
export function recentOf(list: readonly Snapshot[]): Snapshot[] {
  const indexed = list.map((s, i) => ({ s, i }));
  indexed.sort((a, b) =>
    a.s.createdAt !== b.s.createdAt ? (a.s.createdAt < b.s.createdAt ? 1 : -1) : b.i - a.i,
  );
  return indexed.slice(0, 10).map(({ s }) => s);
}

export interface RecordingFailure {
  message: string;
  status: number | null;
  code: string | null;
}

// A `RecordingError` object, a plain text or a thrown error.
export function readFailure(error: unknown): RecordingFailure {
  if (isJsonObject(error)) {
    const message = textOrNull(error["message"]) ?? t(SAVE_FAILED);
    const status = typeof error["status"] === "number" ? error["status"] : null;
    return { message, status, code: textOrNull(error["code"]) };
  }
  if (error instanceof Error) return { message: error.message || t(SAVE_FAILED), status: null, code: null };
  if (typeof error === "string" && error) return { message: error, status: null, code: null };
  return { message: t(SAVE_FAILED), status: null, code: null };
}

export function endsForGood(failure: RecordingFailure): boolean {
  return failure.code === ACCESS_CHANGED_CODE || failure.code === LIVE_INTERRUPTED_CODE;
}
