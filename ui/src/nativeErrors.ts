// Reading the errors that commands reject with, and turning them into what the person sees.
// Readers never throw: malformed JSON, odd objects and non-text values simply do not match.
import { t, type MessageDescriptor } from "./i18n";
import { errorSentence } from "./errorSentence";

// The codes the core raises whose sentence the UI supplies itself.
const NATIVE_ERROR_SENTENCES: Record<string, string> = {
  "session.expired": "Your session expired. Sign in again.",
  "session.step_up": "Vantor needs you to confirm it's you. Sign in again, then try once more.",
  "signin.expired": "This sign-in expired or was started somewhere else. Start sign-in again.",
  "signin.mobile_unsupported": "Sign in from the desktop app for now. Signing in on this device is coming soon.",
  "agent.not_connected": "This Agent isn’t connected right now.",
  "agent.saved_mismatch":
    "This saved connection doesn’t match an Agent in your workspace. Open the Agent from your workspace list.",
  "agent.file_outside_workspace": "This file is stored outside your workspace. Download it to open it.",
  "setup.request_unsupported": "This setup step isn’t supported here.",
  "setup.unavailable": "Connection setup is unavailable. Reconnect and try again.",
  "setup.rejected": "This setup step wasn’t accepted. Check your access and try again.",
  "setup.status_unreadable": "The connection status couldn’t be read.",
  "setup.pause_unconfirmed": "The Agent hasn’t confirmed a pause yet.",
  "screen.reconnect_required": "Reconnect this Agent in the current workspace before restoring its screen.",
  "screen.recovery_unavailable": "Screen recovery is unavailable right now.",
  "voice.privacy_unchecked": "Your voice privacy settings couldn’t be checked.",
  "voice.busy": "Voice is busy. Try again in a moment.",
  "voice.direct_required":
    "Voice on your hardware needs a direct connection to the computer that keeps your workspace. Vantor relay is turned off for this audio.",
  "voice.unavailable": "Voice isn’t available right now. Your conversation is in chat.",
  "voice.interrupted": "The spoken reply was interrupted.",
  "login.unavailable": "Opening at login isn’t available on this computer.",
  "login.move_to_applications": "Move Vantor Chat to Applications first, then turn this on.",
  "shortcut.in_use": "That shortcut is already used by another app.",
};

export const KNOWN_CODES: readonly string[] = Object.keys(NATIVE_ERROR_SENTENCES);

export function nativeErrorMessage(code: string): MessageDescriptor | null {
  if (!isKnownCode(code)) return null;
  return { id: `nativeError.${code}`, message: NATIVE_ERROR_SENTENCES[code] as string };
}

export type JsonObject = Record<string, unknown>;

export function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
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
function trimmedText(error: unknown): string {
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

export interface ErrorToast {
  line: string;
  detail: string | null;
}

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

// Whether a sentence can stand in a toast line as it is, rather than behind "Details".
function readsAsProse(sentence: string): boolean {
  if (!/^[\p{Lu}\p{Lt}\p{Lo}\p{Nd}¿¡"“„«]/u.test(sentence)) return false;
  if (/:\/\/|::|[{}<>`\\@]/.test(sentence)) return false;
  if (/[\p{Ll}\d]_+[\p{Ll}\d]/u.test(sentence)) return false;
  if (/\(os error \d+\)/i.test(sentence)) return false;
  for (const run of sentence.match(/[\p{L}\p{N}]{20,}/gu) ?? []) {
    if (/\p{N}/u.test(run) || [...run].length >= 32) return false;
  }
  return true;
}

export function errorToast(prefix: string, error: unknown): ErrorToast {
  const text = trimmedText(error);
  if (!text) return { line: prefix, detail: null };
  const cleaned = cleanErrorText(text);
  const rowCode = isJsonObject(error) && typeof error["code"] === "string" ? (error["code"] as string) : null;
  const recognised = errorSentence(text, rowCode);
  if (recognised.recognised) return { line: `${prefix} ${recognised.sentence}`, detail: cleaned };
  const sentence = describeError(error);
  if (readsAsProse(sentence)) {
    return {
      line: `${prefix} ${sentence}`,
      detail: collapse(cleaned) === collapse(sentence) ? null : cleaned,
    };
  }
  return { line: prefix, detail: cleaned };
}
