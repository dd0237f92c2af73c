// The cost of merging a long streamed reply: 10,000 chunks through the stream listener, the
// 50 ms coalescer and the thread updates, then the final result.
import { bench, describe, vi } from "vitest";
import { setTransport } from "../core/bridge";
import { chatKit, deferred, result } from "./chatTestKit";
import { STREAM_EVENT } from "./controller";

const CHUNKS = 10_000;
// One flush of the coalescer per this many chunks (about 5 ms apart).
const PER_FLUSH = 10;

async function mergeOnce(): Promise<number> {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  const k = chatKit();
  const answer = deferred();
  k.bridge.answerOnce("send_message_stream", () => answer.promise);
  k.chat.setDraft(k.thread().id, "write me a long one");
  await k.chat.submit(k.thread().id);
  await Promise.resolve();
  const origin = (k.bridge.callsOf("send_message_stream")[0] as Record<string, unknown>)["originMessageId"];
  const started = performance.now();
  for (let i = 0; i < CHUNKS; i++) {
    k.bridge.inject(STREAM_EVENT, {
      agentId: k.thread().id,
      originMessageId: origin,
      taskId: "task-1",
      msg: { type: "chunk", text: "word " },
    });
    if (i % PER_FLUSH === PER_FLUSH - 1) vi.advanceTimersByTime(50);
  }
  vi.advanceTimersByTime(50);
  answer.resolve(result({ text: "word ".repeat(CHUNKS) }));
  for (let i = 0; i < 20; i++) await Promise.resolve();
  const total = performance.now() - started;
  if (k.thread().messages.at(-1)?.text.length !== CHUNKS * 5) throw new Error("the reply did not merge");
  k.stop();
  vi.useRealTimers();
  setTransport(null);
  return total;
}

describe("streamed reply merge", () => {
  let runs = 0;
  let sum = 0;
  bench(
    `${CHUNKS} chunks into one thread`,
    async () => {
      sum += await mergeOnce();
      runs++;
    },
    {
      iterations: 5,
      teardown: () => {
        if (!runs) return;
        const total = sum / runs;
        console.log(
          `merge of ${CHUNKS} chunks: ${total.toFixed(1)} ms total, ${((total / CHUNKS) * 1000).toFixed(2)} µs per chunk (mean of ${runs})`,
        );
        runs = 0;
        sum = 0;
      },
    },
  );
});
