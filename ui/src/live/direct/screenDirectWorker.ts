// The direct path's frame worker: opens every encrypted frame of the received video before the
// decoder sees it. Either form of encoded streams reaches it: a script transform (the
// "rtctransform" event) or the streams posted by the page. It reports its counts from the
// first decrypted frame on, at most every 3 s.
import { FrameDecryptor } from "./frameCrypto";

export const REPORT_MS = 3_000;

export type ToWorker =
  | { type: "key"; key: Uint8Array; index: number }
  | { type: "streams"; readable: ReadableStream; writable: WritableStream };

export interface FrameCounts {
  type: "counts";
  decrypted: number;
  dropped: number;
}

interface EncodedFrame {
  data: ArrayBuffer;
}

// Pipes encoded frames through the decryptor; `report` gets the counts.
export function screenDirectWorker(
  post: (counts: FrameCounts) => void,
  now: () => number = Date.now,
  decryptor = new FrameDecryptor(),
) {
  let reported = -Infinity;
  let pending: ReturnType<typeof setTimeout> | null = null;
  const counts = (): FrameCounts => ({
    type: "counts",
    decrypted: decryptor.decrypted,
    dropped: decryptor.dropped,
  });
  const report = () => {
    // Nothing before the first picture: the first report is what the path waits for.
    if (decryptor.decrypted === 0) return;
    const wait = reported + REPORT_MS - now();
    if (wait <= 0) {
      reported = now();
      post(counts());
    } else {
      pending ??= setTimeout(() => {
        pending = null;
        reported = now();
        post(counts());
      }, wait);
    }
  };
  const pipe = (readable: ReadableStream, writable: WritableStream) =>
    readable
      .pipeThrough(
        new TransformStream<EncodedFrame, EncodedFrame>({
          async transform(frame, controller) {
            const out = await decryptor.open(new Uint8Array(frame.data));
            if (out) {
              frame.data = out.buffer as ArrayBuffer;
              controller.enqueue(frame);
            }
            report();
          },
        }),
      )
      .pipeTo(writable)
      .catch(() => {});
  return {
    decryptor,
    async message(m: ToWorker): Promise<void> {
      if (m.type === "key") await decryptor.setKey(m.key, m.index);
      else if (m.type === "streams") void pipe(m.readable, m.writable);
    },
    pipe,
  };
}

// Inside a worker: wire the handlers to its global scope.
const scope = globalThis as unknown as {
  WorkerGlobalScope?: unknown;
  postMessage(m: unknown): void;
  addEventListener(
    type: string,
    fn: (e: { data?: unknown; transformer?: { readable: ReadableStream; writable: WritableStream } }) => void,
  ): void;
};
if (typeof scope.WorkerGlobalScope !== "undefined") {
  const worker = screenDirectWorker((counts) => scope.postMessage(counts));
  scope.addEventListener("message", (e) => void worker.message(e.data as ToWorker));
  scope.addEventListener("rtctransform", (e) => {
    if (e.transformer) void worker.pipe(e.transformer.readable, e.transformer.writable);
  });
}
