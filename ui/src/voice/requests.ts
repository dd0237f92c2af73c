// Voice operations through the core's "voice_request": one id per call, spoken audio on the
// call's channel, and a cancel for a caller that gives up.
import { channel, fireAndForget, invoke } from "../core/bridge";
import { uuidV4 } from "../core/identity";
import { msg, t } from "../i18n";

export type VoiceOperation =
  | "capabilities"
  | "language"
  | "language-set"
  | "turn"
  | "detect"
  | "review"
  | "transcribe"
  | "transcription-session"
  | "speech"
  | "live"
  | "live-session"
  | "live-heartbeat"
  | "live-end";

// The conversation a request belongs to: an agent's, a Room's, or a Room's with its agent.
export type VoiceRequestContext = { agent: string } | { room: string } | { agent: string; room: string };

export interface VoiceRequestOptions {
  context?: VoiceRequestContext | null;
  // Each piece of the streamed body, in order; the call then also waits for the stream's end.
  onChunk?: (bytes: Uint8Array) => void;
  signal?: AbortSignal;
}

// How long the stream's end may trail the answer.
export const CHANNEL_END_WAIT_MS = 5_000;
export const AUDIO_DELIVERY_INTERRUPTED = msg("Audio delivery interrupted");

export class VoiceRequestAborted extends Error {
  constructor() {
    super("Voice request cancelled");
    this.name = "AbortError";
  }
}

function chunkBytes(message: unknown): Uint8Array | null {
  if (!Array.isArray(message)) return null;
  const bytes = new Uint8Array(message.length);
  for (let i = 0; i < message.length; i++) {
    const v = message[i] as unknown;
    if (typeof v !== "number" || !Number.isInteger(v) || v < 0 || v > 255) return null;
    bytes[i] = v;
  }
  return bytes;
}

export function voiceRequest<T = unknown>(
  operation: VoiceOperation,
  payload: unknown,
  options: VoiceRequestOptions = {},
): Promise<T> {
  const { signal, onChunk } = options;
  if (signal?.aborted) return Promise.reject(new VoiceRequestAborted());
  const id = uuidV4();
  let cancelled = false;
  const cancel = () => {
    if (cancelled) return;
    cancelled = true;
    fireAndForget("cancel_voice_request", { id });
  };

  return new Promise<T>((resolve, reject) => {
    let settled = false;
    let ended = false;
    let chunkError: unknown = null;
    let answered: { value: T } | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;

    const done = (run: () => void) => {
      if (settled) return;
      settled = true;
      if (timer !== null) clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
      ch.close();
      run();
    };
    const fail = (error: unknown, withCancel: boolean) =>
      done(() => {
        if (withCancel) cancel();
        reject(error);
      });
    const onAbort = () => fail(new VoiceRequestAborted(), true);

    const ch = channel<unknown>((message) => {
      if (settled || ended) return;
      const bytes = chunkBytes(message);
      if (bytes === null) return fail(new Error(t(AUDIO_DELIVERY_INTERRUPTED)), true);
      if (bytes.length === 0) {
        ended = true;
        if (answered) {
          const { value } = answered;
          done(() => resolve(value));
        }
        return;
      }
      try {
        onChunk?.(bytes);
      } catch (error) {
        chunkError = error;
        fail(error, true);
      }
    });

    signal?.addEventListener("abort", onAbort, { once: true });
    invoke("voice_request", { id, operation, payload, onChunk: ch, context: options.context ?? null }).then(
      (value) => {
        if (settled) return;
        if (!onChunk || ended) return done(() => resolve(value as T));
        answered = { value: value as T };
        timer = setTimeout(() => fail(new Error(t(AUDIO_DELIVERY_INTERRUPTED)), true), CHANNEL_END_WAIT_MS);
      },
      (error: unknown) => {
        if (settled || chunkError !== null) return;
        fail(error, false);
      },
    );
  });
}
