// Voice tickets: where a transcription socket may be opened, checked before any socket exists.
// A ticket is a capability: it is sent on the socket and nowhere else, never logged or shown.
import { msg, t } from "../i18n";

// Handed in by the page build (vite.config.ts), the same value the cell mints with.
declare const __VANTOR_VOICE_TICKET_PREFIX__: string;
export const VOICE_TICKET_PREFIX: string = __VANTOR_VOICE_TICKET_PREFIX__;
export const TRANSCRIPTION_PATH = "/v1/voice-talk/stream";

const INVALID_TICKET = msg("Invalid voice ticket");

export interface VoiceTicket {
  websocket_url: string;
  ticket: string;
  // Seconds since the epoch.
  expires_at: number;
  relay_assertion?: string;
  dictation?: number;
  max_seconds?: number;
  continuous?: boolean;
}

export class TranscriptionError extends Error {
  constructor(
    message: string,
    readonly code: string | null = null,
  ) {
    super(message);
    this.name = "TranscriptionError";
  }
}

export function invalidTicket(): TranscriptionError {
  return new TranscriptionError(t(INVALID_TICKET), "invalid_ticket");
}

function validUrl(raw: unknown): raw is string {
  if (typeof raw !== "string") return false;
  // An empty "?" or "#" leaves no trace in the parsed URL.
  if (raw.includes("?") || raw.includes("#")) return false;
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return false;
  }
  return (
    (url.protocol === "ws:" || url.protocol === "wss:") &&
    url.username === "" &&
    url.password === "" &&
    url.pathname === TRANSCRIPTION_PATH
  );
}

// The ticket as given when it may be used now; throws "Invalid voice ticket" otherwise.
export function checkTicket(answer: unknown, now: number = Date.now()): VoiceTicket {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const ticket = a.ticket;
  const expires = a.expires_at;
  if (
    !validUrl(a.websocket_url) ||
    typeof ticket !== "string" ||
    ticket.length <= VOICE_TICKET_PREFIX.length ||
    !ticket.startsWith(VOICE_TICKET_PREFIX) ||
    typeof expires !== "number" ||
    !Number.isFinite(expires) ||
    expires * 1000 <= now ||
    (a.relay_assertion !== undefined && a.relay_assertion !== null && typeof a.relay_assertion !== "string")
  )
    throw invalidTicket();
  const out: VoiceTicket = { websocket_url: a.websocket_url as string, ticket, expires_at: expires };
  if (typeof a.relay_assertion === "string" && a.relay_assertion !== "")
    out.relay_assertion = a.relay_assertion;
  if (typeof a.dictation === "number") out.dictation = a.dictation;
  if (typeof a.max_seconds === "number" && Number.isFinite(a.max_seconds) && a.max_seconds > 0)
    out.max_seconds = a.max_seconds;
  if (typeof a.continuous === "boolean") out.continuous = a.continuous;
  return out;
}
