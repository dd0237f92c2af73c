import { describe, expect, it } from "vitest";
import { dayGrid, MIN_BLOCK_MS } from "./grid";
import { itemOf } from "./parse";

const day = new Date(2026, 2, 18).getTime();
const at = (h: number, m = 0) => day + (h * 60 + m) * 60_000;
let n = 0;
const item = (extra: Record<string, unknown>) =>
  itemOf({ id: `i${n++}`, agent: "ada", lane: "coming_up", title: "Thing", ...extra })!;

describe("day grid", () => {
  it("makes blocks at least 30 minutes tall", () => {
    const grid = dayGrid([item({ at: at(9), end_at: at(9, 5) })], day);
    expect(grid.blocks[0]!.endMs - grid.blocks[0]!.startMs).toBe(MIN_BLOCK_MS);
  });

  it("counts an end only for meetings or spans of at most 6 h", () => {
    const [short, long, meeting] = dayGrid(
      [
        item({ at: at(8), end_at: at(14) }),
        item({ at: at(9), end_at: at(15, 1) }),
        item({ at: at(10), end_at: at(18), kind: "meeting" }),
      ],
      day,
    ).blocks;
    expect(short!.endMs).toBe(at(14));
    expect(long!.endMs).toBe(at(9, 30));
    expect(meeting!.endMs).toBe(at(18));
  });

  it("shares columns and folds what is beyond the cap into +N", () => {
    const grid = dayGrid(
      [0, 1, 2, 3, 4].map(() => item({ at: at(10) })),
      day,
      3,
    );
    expect(grid.blocks.map((b) => b.column)).toEqual([0, 1, 2]);
    expect(grid.overflow).toEqual([{ startMs: at(10), endMs: at(10, 30), count: 2 }]);
    // A later block takes a column that came free.
    expect(
      dayGrid([item({ at: at(9) }), item({ at: at(9) }), item({ at: at(11) })], day).blocks.map(
        (b) => b.column,
      ),
    ).toEqual([0, 1, 0]);
  });

  it("folds repeated done items in the same hour, lists untimed ones, and widens the hours", () => {
    const done = { lane: "done", title: "Check mail" };
    const grid = dayGrid(
      [
        item({ ...done, at: at(6, 10) }),
        item({ ...done, at: at(6, 40) }),
        item({ ...done, at: at(21) }),
        item({}),
      ],
      day,
    );
    expect(grid.blocks.map((b) => b.repeats)).toEqual([2, 1]);
    expect(grid.anyTime).toHaveLength(1);
    expect([grid.firstHour, grid.lastHour]).toEqual([6, 22]);
    expect([dayGrid([], day).firstHour, dayGrid([], day).lastHour]).toEqual([7, 20]);
  });
});
