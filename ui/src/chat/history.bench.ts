// The cost of history bookkeeping: a 40-row page merged into a 5,000-row thread, and one bounds
// pass over six threads of 2,000 rows each. Fresh rows every run, so no size is cached ahead.
import { bench, describe } from "vitest";
import { boundThread, evictions, mergePage, tidy } from "./historyRows";
import { createThread, type ChatEntry, type ChatThread } from "./records";

function rows(count: number, from = 0, cursor = true): ChatEntry[] {
  return Array.from({ length: count }, (_, n) => {
    const i = from + n;
    return {
      role: i % 2 ? "agent" : "user",
      text: `Row ${i}: ${"a few words of a message ".repeat(8)}`,
      ts: 1_000_000 + i,
      id: `r${i}`,
      turnId: `t${i >> 1}`,
      originMessageId: `o${i >> 1}`,
      ...(cursor ? { cursor: `c${i}` } : {}),
      ...(i % 2 ? { state: "completed" } : {}),
    } satisfies ChatEntry;
  });
}

function threadOf(id: string, messages: ChatEntry[], touched: number): ChatThread {
  return { ...createThread(id, {}, id), messages, historyTouched: touched };
}

function report(what: string, runs: number, sum: number): void {
  if (runs) console.log(`${what}: ${(sum / runs).toFixed(2)} ms (mean of ${runs})`);
}

describe("history bookkeeping", () => {
  let mergeRuns = 0;
  let mergeSum = 0;
  bench(
    "a 40-row page into a 5,000-row thread",
    () => {
      const held = [...rows(4_990), ...rows(10, 4_990, false)];
      const page = rows(40, 4_960);
      const started = performance.now();
      const merged = mergePage(page, held);
      tidy(threadOf("a", merged, 0), undefined);
      mergeSum += performance.now() - started;
      mergeRuns++;
      if (merged.length !== 40) throw new Error(`the merge kept ${merged.length} rows`);
    },
    {
      iterations: 20,
      teardown: () => {
        report("merge of a 40-row page into 5,000 rows", mergeRuns, mergeSum);
        mergeRuns = mergeSum = 0;
      },
    },
  );

  let boundRuns = 0;
  let boundSum = 0;
  bench(
    "one bounds pass over six 2,000-row threads",
    () => {
      const threads = Array.from({ length: 6 }, (_, i) => threadOf(`a${i}`, rows(2_000), i));
      const started = performance.now();
      const bounded = threads.map((th) => ({ ...th, ...boundThread(th) }));
      const gone = evictions(bounded, "a5");
      boundSum += performance.now() - started;
      boundRuns++;
      if (gone.length !== 1) throw new Error(`the pass evicted ${gone.length} threads`);
    },
    {
      iterations: 20,
      teardown: () => {
        report("bounds pass over six 2,000-row threads", boundRuns, boundSum);
        boundRuns = boundSum = 0;
      },
    },
  );
});
