// How captured audio is cut into numbered chunks and how far behind the upload is. Audio is
// 16-bit PCM at 16 kHz: 16 samples a millisecond, 32 bytes a millisecond.
import { bytesToBase64 } from "../core/base64";

export const SAMPLES_PER_MS = 16;
export const BYTES_PER_MS = 32;
export const FRAME_SAMPLES = 1_600;
export const NORMAL_CHUNK_SAMPLES = 8_000;
export const BACKLOG_CHUNK_MIN = 16_000;
export const BACKLOG_CHUNK_MAX = 64_000;
// Waiting audio past which chunks grow to the backlog size.
export const LARGE_CHUNKS_AFTER_MS = 3_000;
// 3,840,000 bytes: capture stops rather than hold more in memory.
export const BACKLOG_STOP_MS = 120_000;
export const BEHIND_NOTICE_MS = 30_000;
export const RECORDING_LIMIT_MS = 4 * 60 * 60 * 1_000;

// The chunk size while uploads lag: as much as one live frame of the service takes.
export function backlogChunkSamples(liveFrameMaxBytes: unknown): number {
  if (typeof liveFrameMaxBytes !== "number" || !Number.isFinite(liveFrameMaxBytes) || liveFrameMaxBytes <= 0)
    return BACKLOG_CHUNK_MIN;
  const frames = Math.floor(liveFrameMaxBytes / 2 / FRAME_SAMPLES) * FRAME_SAMPLES;
  return Math.min(BACKLOG_CHUNK_MAX, Math.max(BACKLOG_CHUNK_MIN, frames));
}

export function chunkTarget(options: {
  uploading: boolean;
  waitingBytes: number;
  liveFrameMaxBytes: unknown;
}): number {
  const lagging = options.uploading || options.waitingBytes / BYTES_PER_MS >= LARGE_CHUNKS_AFTER_MS;
  return lagging ? backlogChunkSamples(options.liveFrameMaxBytes) : NORMAL_CHUNK_SAMPLES;
}

// Whole milliseconds only: what is left over is under one millisecond.
export function wholeMsSamples(samples: number): number {
  return samples - (samples % SAMPLES_PER_MS);
}

export function shownDurationMs(elapsedMs: number, collectedSamples: number): number {
  return elapsedMs + collectedSamples / SAMPLES_PER_MS;
}

export function backlogMs(waitingBytes: number, collectedSamples: number): number {
  return (waitingBytes + collectedSamples * 2) / BYTES_PER_MS;
}

// Minutes and seconds, the minutes two digits at least.
export function clockText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1_000));
  const minutes = Math.floor(seconds / 60);
  return `${String(minutes).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
}

// Little-endian 16-bit samples as base64.
export function pcmBase64(samples: Int16Array): string {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i++) view.setInt16(i * 2, samples[i] ?? 0, true);
  return bytesToBase64(bytes);
}
