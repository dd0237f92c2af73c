// The cost of one page read into a long Room: a 50-message page (half new, half already kept)
// merged into 5,000 messages.
import { bench, describe } from "vitest";
import { mergeMessages, type RoomMessage } from "./records";

const KEPT = 5_000;
const PAGE = 50;

const message = (id: number): RoomMessage => ({
  id,
  ts: id,
  role: "agent",
  from_id: "a1",
  text: `message ${id}`,
});
const kept: readonly RoomMessage[] = Array.from({ length: KEPT }, (_, i) => message(i + 1));
const page = Array.from({ length: PAGE }, (_, i) => message(KEPT - PAGE / 2 + i + 1));

describe("room message merge", () => {
  const times: number[] = [];
  bench(
    `a ${PAGE}-message page into a ${KEPT}-message Room`,
    () => {
      const started = performance.now();
      const next = mergeMessages(kept, page);
      times.push(performance.now() - started);
      if (next.length !== KEPT + PAGE / 2) throw new Error("the merge lost or doubled messages");
    },
    {
      iterations: 200,
      teardown: () => {
        if (!times.length) return;
        const sorted = [...times].sort((a, b) => a - b);
        const median = sorted[Math.floor(sorted.length / 2)] as number;
        console.log(
          `${PAGE}-message page into ${KEPT} messages: median ${(median * 1000).toFixed(1)} µs (${sorted.length} runs)`,
        );
        times.length = 0;
      },
    },
  );
});
