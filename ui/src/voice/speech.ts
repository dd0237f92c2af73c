// The spoken-reply stream: the byte chunks of "speech" turned back into lines, each line read as
// one frame, audio decoded to float samples at 24 kHz.
import { msg, t } from "../i18n";
import { PLAYBACK_RATE } from "./workletCore";

export const SPEECH_LINE_MAX = 128_000;
export const SPEECH_AUDIO_MAX = 64_000;
export const SPEECH_INTERRUPTED = msg("Speech connection interrupted");
export const INVALID_SPEECH_AUDIO = msg("Invalid speech audio");

export class SpeechStreamError extends Error {
  constructor(
    message: string,
    // Set for an "unavailable" frame: the service's own sentence.
    readonly unavailable = false,
  ) {
    super(message);
    this.name = "SpeechStreamError";
  }
}

export type SpeechFrame = { type: "audio"; samples: Float32Array } | { type: "end" };

// Little-endian signed 16-bit samples in base64, ÷ 32768.
export function decodeSpeechAudio(base64: string): Float32Array {
  let binary: string;
  try {
    binary = atob(base64);
  } catch {
    throw new SpeechStreamError(t(INVALID_SPEECH_AUDIO));
  }
  if (binary.length % 2 !== 0) throw new SpeechStreamError(t(INVALID_SPEECH_AUDIO));
  const out = new Float32Array(binary.length / 2);
  for (let i = 0; i < out.length; i++) {
    const v = binary.charCodeAt(2 * i) | (binary.charCodeAt(2 * i + 1) << 8);
    out[i] = (v >= 0x8000 ? v - 0x10000 : v) / 32768;
  }
  return out;
}

function readLine(line: string): SpeechFrame {
  let frame: unknown;
  try {
    frame = JSON.parse(line);
  } catch {
    throw new SpeechStreamError(t(SPEECH_INTERRUPTED));
  }
  if (typeof frame !== "object" || frame === null || Array.isArray(frame)) {
    throw new SpeechStreamError(t(SPEECH_INTERRUPTED));
  }
  const f = frame as Record<string, unknown>;
  switch (f.type) {
    case "audio": {
      if (f.sample_rate !== PLAYBACK_RATE) throw new SpeechStreamError(t(SPEECH_INTERRUPTED));
      if (typeof f.pcm !== "string" || f.pcm.length > SPEECH_AUDIO_MAX) {
        throw new SpeechStreamError(t(INVALID_SPEECH_AUDIO));
      }
      return { type: "audio", samples: decodeSpeechAudio(f.pcm) };
    }
    case "end":
      return { type: "end" };
    case "unavailable":
      throw new SpeechStreamError(
        typeof f.message === "string" && f.message.trim() ? f.message : t(SPEECH_INTERRUPTED),
        true,
      );
    case "error":
      throw new SpeechStreamError(
        typeof f.message === "string" && f.message.trim() ? f.message : t(SPEECH_INTERRUPTED),
      );
    default:
      throw new SpeechStreamError(t(SPEECH_INTERRUPTED));
  }
}

// Reads the stream one chunk at a time; the first fault ends it for good.
export class SpeechStreamReader {
  private readonly decoder = new TextDecoder("utf-8", { fatal: true });
  private pending = "";
  private ended = false;
  private failure: SpeechStreamError | null = null;

  constructor(private readonly onAudio: (samples: Float32Array) => void) {}

  get finished(): boolean {
    return this.ended;
  }

  push(bytes: Uint8Array): void {
    if (this.failure) throw this.failure;
    try {
      let text: string;
      try {
        text = this.decoder.decode(bytes, { stream: true });
      } catch {
        throw new SpeechStreamError(t(SPEECH_INTERRUPTED));
      }
      this.pending += text;
      for (let nl = this.pending.indexOf("\n"); nl >= 0; nl = this.pending.indexOf("\n")) {
        const line = this.pending.slice(0, nl);
        this.pending = this.pending.slice(nl + 1);
        this.line(line);
      }
      if (this.pending.length > SPEECH_LINE_MAX) throw new SpeechStreamError(t(SPEECH_INTERRUPTED));
    } catch (error) {
      this.failure =
        error instanceof SpeechStreamError ? error : new SpeechStreamError(t(SPEECH_INTERRUPTED));
      throw this.failure;
    }
  }

  // The stream's end: its last line may lack the newline; without "end" it was cut off.
  close(): void {
    if (this.failure) throw this.failure;
    try {
      const rest = this.pending + this.decoder.decode();
      this.pending = "";
      if (rest.length > SPEECH_LINE_MAX) throw new SpeechStreamError(t(SPEECH_INTERRUPTED));
      this.line(rest);
      if (!this.ended) throw new SpeechStreamError(t(SPEECH_INTERRUPTED));
    } catch (error) {
      this.failure =
        error instanceof SpeechStreamError ? error : new SpeechStreamError(t(SPEECH_INTERRUPTED));
      throw this.failure;
    }
  }

  private line(raw: string): void {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (line.length > SPEECH_LINE_MAX) throw new SpeechStreamError(t(SPEECH_INTERRUPTED));
    if (line.trim() === "") return;
    const frame = readLine(line);
    if (this.ended) throw new SpeechStreamError(t(SPEECH_INTERRUPTED));
    if (frame.type === "end") this.ended = true;
    else this.onAudio(frame.samples);
  }
}
