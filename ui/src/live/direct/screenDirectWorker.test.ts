import { randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { sealFrame } from "../../../../tests/peers/screen-publisher/frames.mjs";
import { screenDirectWorker, type FrameCounts } from "./screenDirectWorker";

const GROUP = randomBytes(32);
const slice = () => Buffer.concat([Buffer.from([0, 0, 1, 0x41, 0x9a]), randomBytes(100)]);

function run(frames: Buffer[], clock: { t: number }) {
  const posted: FrameCounts[] = [];
  const out: Uint8Array[] = [];
  const worker = screenDirectWorker(
    (c) => posted.push(c),
    () => clock.t,
  );
  const readable = new ReadableStream({
    start(controller) {
      for (const f of frames)
        controller.enqueue({ data: f.buffer.slice(f.byteOffset, f.byteOffset + f.length) });
      controller.close();
    },
  });
  const writable = new WritableStream<{ data: ArrayBuffer }>({
    write: (f) => void out.push(new Uint8Array(f.data)),
  });
  return { worker, posted, out, readable, writable };
}

describe("the frame worker", () => {
  it("passes on opened frames only and reports from the first opened one", async () => {
    const clock = { t: 0 };
    const good = sealFrame(GROUP, 0, slice());
    const frames = [Buffer.from([1, 2, 3]), good.frame, sealFrame(GROUP, 5, slice()).frame];
    const { worker, posted, out, readable, writable } = run(frames, clock);
    await worker.message({ type: "key", key: GROUP, index: 0 });
    await worker.message({ type: "streams", readable, writable });
    await new Promise((r) => setTimeout(r, 50));
    expect(out.map((f) => Buffer.from(f))).toEqual([good.plain]);
    // The drop before the first picture said nothing; the picture did at once.
    expect(posted[0]).toEqual({ type: "counts", decrypted: 1, dropped: 1 });
    expect(posted).toHaveLength(1);
    expect(worker.decryptor.dropped).toBe(2);
  });
});
