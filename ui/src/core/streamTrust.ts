// Whether the coordinator stream can be trusted to announce changes, and whether events may
// have been missed. One per page; pollers slow down while it is trusted and re-read when the
// epoch moves.
import { isJsonObject } from "../errors/nativeErrors";

export type StreamFrame = Record<string, unknown> & { type: string };

// control: bookkeeping only; resync: re-read everything; event: an ordinary event.
export type Classification = "control" | "resync" | "event";

export interface TrustState {
  trusted: boolean;
  epoch: number;
}

export interface StreamTrust {
  readonly trusted: boolean;
  readonly epoch: number;
  // null for a frame without a text type, which is ignored.
  classify(frame: unknown): Classification | null;
  onChange(listener: (state: TrustState) => void): () => void;
  // Every ordinary event, as it is classified.
  tap(listener: (frame: StreamFrame) => void): () => void;
}

export const PUSH_FEATURE = "push_v1";

function tell<T>(listeners: Set<(value: T) => void>, value: T): void {
  for (const listener of [...listeners]) {
    try {
      listener(value);
    } catch {
      // a listener that throws is ignored
    }
  }
}

export function createStreamTrust(): StreamTrust {
  let trusted = false;
  let epoch = 0;
  let lastSeq = 0;
  const changeListeners = new Set<(state: TrustState) => void>();
  const taps = new Set<(frame: StreamFrame) => void>();

  const set = (nextTrusted: boolean, nextEpoch: number) => {
    if (nextTrusted === trusted && nextEpoch === epoch) return;
    trusted = nextTrusted;
    epoch = nextEpoch;
    tell(changeListeners, { trusted, epoch });
  };

  return {
    get trusted() {
      return trusted;
    },
    get epoch() {
      return epoch;
    },
    classify(raw) {
      if (!isJsonObject(raw) || typeof raw["type"] !== "string") return null;
      const frame = raw as StreamFrame;
      if (frame.type === "coord.disconnected") {
        lastSeq = 0;
        set(false, epoch);
        return "control";
      }
      if (frame.type === "coord.reconnected") {
        lastSeq = 0;
        set(false, epoch + 1);
        return "resync";
      }
      const seq = frame["stream_seq"];
      let gap = false;
      if (typeof seq === "number" && Number.isFinite(seq)) {
        gap = lastSeq > 0 && seq !== lastSeq + 1;
        lastSeq = seq;
      }
      if (frame.type === "stream.hello") {
        lastSeq = typeof seq === "number" && Number.isFinite(seq) ? seq : 0;
        const features = frame["features"];
        set(Array.isArray(features) && features.includes(PUSH_FEATURE), epoch);
        return "control";
      }
      if (gap || frame.type === "stream.resync") set(trusted, epoch + 1);
      if (frame.type === "stream.resync") return "resync";
      tell(taps, frame);
      return gap ? "resync" : "event";
    },
    onChange(listener) {
      changeListeners.add(listener);
      return () => changeListeners.delete(listener);
    },
    tap(listener) {
      taps.add(listener);
      return () => taps.delete(listener);
    },
  };
}

export const pageStreamTrust: StreamTrust = createStreamTrust();
