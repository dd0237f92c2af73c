import { describe, expect, it } from "vitest";
import { clip, firstWeekday, itemOf, parseAnswer, timeMs, windowOf } from "./parse";
import { titleOf, statusOf } from "./words";

const base = { id: "x1", agent: "ada", lane: "coming_up", title: "Send the report" };
const item = (extra: Record<string, unknown>) => itemOf({ ...base, ...extra })!;

describe("parsing the agenda answer", () => {
  it.each([
    ["no id", { id: undefined }],
    ["no agent", { agent: "" }],
    ["an unknown lane", { lane: "later" }],
    ["no title and no code", { title: "  " }],
    ["no title and an unknown code", { title: undefined, title_code: "mystery" }],
  ])("drops an item with %s", (_, extra) => {
    expect(itemOf({ ...base, ...extra })).toBeNull();
  });

  it("keeps an untitled item with a known code, and reads the defaults", () => {
    const it_ = item({ title: undefined, title_code: "your_reminder", source: "robot", kind: "odd" });
    expect(it_).toMatchObject({ kind: "task", source: "other", titleCode: "your_reminder", repeats: 1 });
    expect(titleOf(it_)).toBe("A reminder you asked for");
  });

  it("collapses whitespace and cuts titles to 160 characters", () => {
    expect(item({ title: "  a \n\t b  " }).title).toBe("a b");
    const long = item({ title: "x".repeat(200) }).title;
    expect([...long]).toHaveLength(160);
    expect(long.endsWith("…")).toBe(true);
    expect(clip("😀".repeat(5), 3)).toBe("😀😀…");
  });

  it("keeps only known, distinct actions", () => {
    expect(item({ actions: ["stop", "fly", "stop", "pause"] }).actions).toEqual(["pause", "stop"]);
  });

  it("reads anything but an object as empty", () => {
    expect(parseAnswer(null)).toEqual({ agents: [], items: [] });
    expect(parseAnswer({ agents: "x", items: [{ id: 1 }, base] }).items).toHaveLength(1);
  });

  it.each([
    ["seconds", 1_700_000_000, 1_700_000_000_000],
    ["milliseconds", 1_700_000_000_000, 1_700_000_000_000],
    ["numeric text in seconds", "1700000000", 1_700_000_000_000],
    ["numeric text in milliseconds", "1700000000000", 1_700_000_000_000],
    ["ISO text", "2023-11-14T22:13:20Z", 1_700_000_000_000],
    ["nonsense", "soon", null],
    ["infinity", Infinity, null],
  ])("reads a time given as %s", (_, value, ms) => {
    expect(timeMs(value)).toBe(ms);
  });
});

describe("row titles of runs", () => {
  const surfaces: Array<[string | null, string, string, string, string]> = [
    ["a2a", "Answering a message", "Answered a message", "Answered 3 messages", "A message"],
    ["room", "Answering in a Room", "Answered in a Room", "Answered 3 times in Rooms", "A request in a Room"],
    [
      "realtime",
      "Talking with someone",
      "Talked with someone",
      "Talked with people 3 times",
      "A conversation",
    ],
    [
      "peer",
      "Helping another Agent",
      "Helped another Agent",
      "Helped other Agents 3 times",
      "A request from another Agent",
    ],
    ["email", "Working on a request", "Finished a request", "Finished 3 requests", "A request"],
  ];
  it.each(surfaces)("surface %s", (surface, now, doneOne, doneThree, unfinished) => {
    const run = (extra: Record<string, unknown>) =>
      titleOf(item({ title: undefined, title_code: "run", surface, ...extra }));
    expect(run({ lane: "working_on", status: "running" })).toBe(now);
    expect(run({ lane: "done", status: "done" })).toBe(doneOne);
    expect(run({ lane: "done", status: "done", repeats: 3 })).toBe(doneThree);
    expect(run({ lane: "done", status: "budget_exhausted" })).toBe(unfinished);
    // Needing a look counts as one unfinished, whatever the lane and repeats.
    expect(run({ lane: "working_on", status: "recovery_required", repeats: 4 })).toBe(unfinished);
  });

  it("counts stopped requests", () => {
    expect(titleOf(item({ title: undefined, title_code: "unsettled_runs", count: 2 }))).toBe(
      "2 requests stopped partway",
    );
  });
});

describe("status words", () => {
  const name = () => "Ada";
  it.each([
    [{ lane: "done", status: "x_exhausted" }, "Didn’t finish"],
    [{ lane: "done", status: "x_exhausted", kind: "mission" }, null],
    [{ lane: "done", status: "deferred_quota" }, "Didn’t finish"],
    [{ lane: "coming_up", status: "failed" }, "Last check failed"],
    [{ lane: "coming_up", status: "paused" }, "Paused"],
    [{ lane: "coming_up", waits_for_wake: true, status: "paused" }, "Waits until Ada is awake"],
    [{ lane: "needs_you", kind: "mission", status: "blocked" }, "Waiting for you"],
    [{ lane: "working_on", kind: "mission", status: "blocked" }, "On hold"],
    [
      { lane: "coming_up", kind: "meeting", meeting_id: "m1", mode: "notes", status: "scheduled" },
      "By phone · Taking notes",
    ],
    [{ lane: "done", kind: "meeting", meeting_id: "m1", status: "failed" }, "Couldn’t join"],
    [{ lane: "working_on", status: "running" }, null],
    [{ lane: "coming_up", status: "running" }, "Working on it"],
  ])("%j", (extra, word) => {
    expect(statusOf(item(extra), name)).toBe(word);
  });
});

describe("windows", () => {
  // Wednesday 2026-03-18, noon local time.
  const wednesday = new Date(2026, 2, 18, 12).getTime();
  it("list: from yesterday to seven days after today", () => {
    expect(windowOf("list", wednesday)).toEqual({
      fromMs: new Date(2026, 2, 17).getTime(),
      toMs: new Date(2026, 2, 25).getTime(),
    });
  });
  it("week from the locale's first weekday", () => {
    expect(firstWeekday("de-DE")).toBe(1);
    expect(firstWeekday("en-US")).toBe(0);
    expect(windowOf("week", wednesday, "de-DE").fromMs).toBe(new Date(2026, 2, 16).getTime());
    expect(windowOf("week", wednesday, "en-US")).toEqual({
      fromMs: new Date(2026, 2, 15).getTime(),
      toMs: new Date(2026, 2, 22).getTime(),
    });
  });
});
