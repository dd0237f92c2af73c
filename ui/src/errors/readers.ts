// Reading the errors that commands reject with: their text, code, HTTP parts and sentence.
// Readers never throw: malformed JSON, odd objects and non-text values simply do not match.
import { msg, t, type MessageDescriptor } from "../i18n";

// The codes the core raises whose sentence the UI supplies itself.
const NATIVE_ERROR_SENTENCES: Record<string, MessageDescriptor> = {
  "session.expired": msg({
    id: "nativeError.session.expired",
    message: "Your session expired. Sign in again.",
    comment: "Shown when the sign-in session has expired.",
  }),
  "session.step_up": msg({
    id: "nativeError.session.step_up",
    message: "Vantor needs you to confirm it's you. Sign in again, then try once more.",
    comment: "Shown when the service asks the person to sign in again before a sensitive action.",
  }),
  "signin.expired": msg({
    id: "nativeError.signin.expired",
    message: "This sign-in expired or was started somewhere else. Start sign-in again.",
    comment: "Shown when a sign-in link is stale or was started in another window.",
  }),
  "signin.mobile_unsupported": msg({
    id: "nativeError.signin.mobile_unsupported",
    message: "Sign in from the desktop app for now. Signing in on this device is coming soon.",
    comment: "Shown when someone tries to sign in on a phone or tablet.",
  }),
  "agent.not_connected": msg({
    id: "nativeError.agent.not_connected",
    message: "This Agent isn’t connected right now.",
    comment: "Shown when an action needs an Agent that is not connected.",
  }),
  "agent.saved_mismatch": msg({
    id: "nativeError.agent.saved_mismatch",
    message:
      "This saved connection doesn’t match an Agent in your workspace. Open the Agent from your workspace list.",
    comment: "Shown when a saved Agent connection no longer matches the workspace.",
  }),
  "agent.file_outside_workspace": msg({
    id: "nativeError.agent.file_outside_workspace",
    message: "This file is stored outside your workspace. Download it to open it.",
    comment: "Shown when a file an Agent mentions lies outside its workspace.",
  }),
  "setup.request_unsupported": msg({
    id: "nativeError.setup.request_unsupported",
    message: "This setup step isn’t supported here.",
    comment: "Connection setup: the requested step cannot be done in this app.",
  }),
  "setup.unavailable": msg({
    id: "nativeError.setup.unavailable",
    message: "Connection setup is unavailable. Reconnect and try again.",
    comment: "Connection setup: the setup service cannot be reached.",
  }),
  "setup.rejected": msg({
    id: "nativeError.setup.rejected",
    message: "This setup step wasn’t accepted. Check your access and try again.",
    comment: "Connection setup: the service refused the step.",
  }),
  "setup.status_unreadable": msg({
    id: "nativeError.setup.status_unreadable",
    message: "The connection status couldn’t be read.",
    comment: "Connection setup: the status answer could not be read.",
  }),
  "setup.pause_unconfirmed": msg({
    id: "nativeError.setup.pause_unconfirmed",
    message: "The Agent hasn’t confirmed a pause yet.",
    comment: "Connection setup: the Agent has not yet confirmed it paused.",
  }),
  "screen.reconnect_required": msg({
    id: "nativeError.screen.reconnect_required",
    message: "Reconnect this Agent in the current workspace before restoring its screen.",
    comment: "Shown when an Agent's screen cannot be restored before reconnecting it.",
  }),
  "screen.recovery_unavailable": msg({
    id: "nativeError.screen.recovery_unavailable",
    message: "Screen recovery is unavailable right now.",
    comment: "Shown when restoring an Agent's screen is not possible now.",
  }),
  "voice.privacy_unchecked": msg({
    id: "nativeError.voice.privacy_unchecked",
    message: "Your voice privacy settings couldn’t be checked.",
    comment: "Voice: the privacy settings for audio could not be read.",
  }),
  "voice.busy": msg({
    id: "nativeError.voice.busy",
    message: "Voice is busy. Try again in a moment.",
    comment: "Voice: too many voice requests are running.",
  }),
  "voice.direct_required": msg({
    id: "nativeError.voice.direct_required",
    message:
      "Voice on your hardware needs a direct connection to the computer that keeps your workspace. Vantor relay is turned off for this audio.",
    comment: "Voice: audio may not go through the relay and no direct connection exists.",
  }),
  "voice.unavailable": msg({
    id: "nativeError.voice.unavailable",
    message: "Voice isn’t available right now. Your conversation is in chat.",
    comment: "Voice: the voice service is unavailable.",
  }),
  "voice.interrupted": msg({
    id: "nativeError.voice.interrupted",
    message: "The spoken reply was interrupted.",
    comment: "Voice: a spoken reply stopped before its end.",
  }),
  "login.unavailable": msg({
    id: "nativeError.login.unavailable",
    message: "Opening at login isn’t available on this computer.",
    comment: "Preferences: starting the app at login is not possible on this computer.",
  }),
  "login.move_to_applications": msg({
    id: "nativeError.login.move_to_applications",
    message: "Move Vantor Chat to Applications first, then turn this on.",
    comment: "Preferences: the app must be moved to the Applications folder first (macOS).",
  }),
  "shortcut.in_use": msg({
    id: "nativeError.shortcut.in_use",
    message: "That shortcut is already used by another app.",
    comment: "Preferences: the chosen keyboard shortcut belongs to another app.",
  }),
};

export const KNOWN_CODES: readonly string[] = Object.keys(NATIVE_ERROR_SENTENCES);

export function nativeErrorMessage(code: string): MessageDescriptor | null {
  if (!isKnownCode(code)) return null;
  return NATIVE_ERROR_SENTENCES[code] as MessageDescriptor;
}

export type JsonObject = Record<string, unknown>;

export function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A command's answer given as JSON text (or already parsed), when it is an object.
export function answerObject(answer: unknown): JsonObject | null {
  let value = answer;
  if (typeof answer === "string") {
    try {
      value = JSON.parse(answer);
    } catch {
      return null;
    }
  }
  return isJsonObject(value) ? value : null;
}

export function errorText(error: unknown): string {
  if (error == null) return "";
  if (typeof error === "string") return error;
  try {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
    return String(error);
  } catch {
    return "";
  }
}

// The text the readers work on; the HTTP and JSON readers also drop a leading "Error: ".
export function trimmedText(error: unknown): string {
  return errorText(error).trim();
}
export function bareErrorText(error: unknown): string {
  const text = trimmedText(error);
  return text.startsWith("Error: ") ? text.slice(7) : text;
}

const CODED = /^([a-z][a-z0-9_]*(?:\.[a-z0-9_]+)+)(?:: ([\s\S]*)|:)?$/;

function parseCoded(text: string): { code: string; message: string | null } | null {
  const m = CODED.exec(text);
  if (!m) return null;
  return { code: m[1] as string, message: m[2] ?? null };
}

export function errorCode(error: unknown): string | null {
  return parseCoded(trimmedText(error))?.code ?? null;
}

export function isKnownCode(code: string | null | undefined): boolean {
  return typeof code === "string" && Object.prototype.hasOwnProperty.call(NATIVE_ERROR_SENTENCES, code);
}

export interface HttpError {
  status: number;
  hints: string[];
  body: string;
  json: JsonObject | null;
}

const HTTP = /^HTTP (\d{3})\b([^:{]*):?\s*([\s\S]*)$/;

function parseObject(text: string): JsonObject | null {
  if (!text.startsWith("{")) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isJsonObject(value) ? value : null;
  } catch {
    return null;
  }
}

export function parseHttpError(error: unknown): HttpError | null {
  const m = HTTP.exec(bareErrorText(error));
  if (!m) return null;
  const middle = m[2] as string;
  const bracket = /\[([^\]]*)\]/.exec(middle);
  const hints = bracket ? (bracket[1] as string).split(/\s+/).filter((w) => w.length > 0) : [];
  const body = (m[3] as string).trim();
  return { status: Number(m[1]), hints, body, json: parseObject(body) };
}

export function errorJson(error: unknown): JsonObject | null {
  return parseObject(bareErrorText(error));
}

// The JSON body of an HTTP error, else the JSON text itself.
export function errorBody(error: unknown): JsonObject | null {
  const http = parseHttpError(error);
  return http ? http.json : errorJson(error);
}

const MACHINE_CODE = /^[a-z][a-z0-9_.]{0,63}$/;
const MACHINE_CODE_KEYS = ["error", "code", "reason", "detail"] as const;

export function machineCodeOf(value: unknown, depth = 1): string | null {
  if (!isJsonObject(value)) return null;
  for (const key of MACHINE_CODE_KEYS) {
    const member = value[key];
    if (typeof member === "string") {
      if (MACHINE_CODE.test(member)) return member;
    } else if (depth < 3 && isJsonObject(member)) {
      const found = machineCodeOf(member, depth + 1);
      if (found) return found;
    }
  }
  return null;
}

export function machineCode(error: unknown): string | null {
  return machineCodeOf(errorBody(error));
}

// A core text may carry a signed URL: user names, passwords, queries and fragments never show.
const URL_IN_TEXT = /[A-Za-z][A-Za-z0-9+.-]*:\/\/[^\s"<>`{}|\\^]*/g;
const URL_TRAIL = /[)\]}>.,;:!?'"”’»…]+$/;

export function cleanErrorText(text: string): string {
  return text.replace(URL_IN_TEXT, (url) => {
    const trail = URL_TRAIL.exec(url)?.[0] ?? "";
    const core = url.slice(0, url.length - trail.length);
    const start = core.indexOf("://") + 3;
    let rest = core.slice(start);
    const authorityEnd = rest.search(/[/?#\\]/);
    const authority = authorityEnd < 0 ? rest : rest.slice(0, authorityEnd);
    const at = authority.lastIndexOf("@");
    if (at >= 0) rest = rest.slice(at + 1);
    const query = rest.search(/[?#]/);
    if (query >= 0) rest = rest.slice(0, query);
    return core.slice(0, start) + rest + trail;
  });
}

export function describeError(error: unknown): string {
  const text = trimmedText(error);
  const coded = parseCoded(text);
  if (coded) {
    const known = nativeErrorMessage(coded.code);
    if (known) return t(known);
    const message = coded.message?.trim();
    return cleanErrorText(message ? message : text);
  }
  const localized = errorBody(error)?.["detail_localized"];
  if (typeof localized === "string" && localized.trim()) return cleanErrorText(localized.trim());
  return cleanErrorText(text);
}
