import { describe, expect, it } from "vitest";
import {
  buildSchedule,
  cronOf,
  instantIn,
  newDraft,
  taskBody,
  titleOf,
  tomorrowIn,
  withKind,
  zoneName,
  type ScheduleDraft,
} from "./schedule";

const NOW = Date.parse("2026-03-01T12:00:00Z");
const draft = (over: Partial<ScheduleDraft>): ScheduleDraft => ({ ...newDraft("UTC", NOW), ...over });
const FORWARD = "That time doesn’t happen on that day because the clocks move forward. Pick another time.";

describe("the repeating kinds", () => {
  it.each([
    ["weekly on Wednesday", { kind: "weekly", weekday: 3, time: "07:30" }, "30 7 * * 3"],
    ["weekly on Sunday", { kind: "weekly", weekday: 0, time: "00:05" }, "5 0 * * 0"],
    ["daily", { kind: "daily", time: "23:59" }, "59 23 * * *"],
    ["weekdays", { kind: "weekdays", time: "09:00" }, "0 9 * * 1-5"],
    ["monthly on the 28th", { kind: "monthly", dayOfMonth: 28, time: "18:45" }, "45 18 28 * *"],
  ] as const)("%s", (_, over, cron) => {
    expect(buildSchedule(draft(over), "Europe/Berlin", NOW)).toEqual({
      ok: true,
      schedule: { cron, tz: "Europe/Berlin" },
    });
  });

  it.each([
    ["no time", { kind: "daily", time: "" }],
    ["a 24th hour", { kind: "daily", time: "24:00" }],
    ["minutes past 59", { kind: "weekdays", time: "09:60" }],
    ["a day after the 28th", { kind: "monthly", dayOfMonth: 29 }],
    ["no day of the month", { kind: "monthly", dayOfMonth: 0 }],
    ["a weekday past Saturday", { kind: "weekly", weekday: 7 }],
    ["once without a date", { kind: "once", date: "" }],
    ["once on a day that is not", { kind: "once", date: "2026-02-30" }],
  ] as const)("%s: Pick a time.", (_, over) => {
    expect(buildSchedule(draft(over), "UTC", NOW)).toEqual({ ok: false, error: "Pick a time." });
    if (over.kind !== "once") expect(cronOf(draft(over))).toBeNull();
  });
});

describe("the draft", () => {
  it("starts on weekdays at nine, and a new kind takes its own defaults but keeps the time", () => {
    const start = newDraft("UTC", NOW);
    expect(start).toMatchObject({ kind: "weekdays", time: "09:00", weekday: 1, dayOfMonth: 1 });
    const weekly = withKind({ ...start, time: "07:30" }, "weekly", "UTC", NOW);
    expect(weekly).toMatchObject({ kind: "weekly", time: "07:30", weekday: 1 });
    const monthly = withKind({ ...weekly, weekday: 4, dayOfMonth: 20 }, "monthly", "UTC", NOW);
    expect(monthly).toEqual({ ...newDraft("UTC", NOW), kind: "monthly", time: "07:30" });
  });

  it("takes tomorrow in the chosen zone, which may not be the device's tomorrow", () => {
    // 23:30 UTC on 1 March is already 2 March in Tokyo and still 1 March in Los Angeles.
    const late = Date.parse("2026-03-01T23:30:00Z");
    expect(tomorrowIn("UTC", late)).toBe("2026-03-02");
    expect(tomorrowIn("Asia/Tokyo", late)).toBe("2026-03-03");
    expect(tomorrowIn("America/Los_Angeles", late)).toBe("2026-03-02");
    expect(tomorrowIn("UTC", Date.parse("2026-12-31T10:00:00Z"))).toBe("2027-01-01");
    expect(withKind(newDraft("UTC", late), "once", "Asia/Tokyo", late).date).toBe("2026-03-03");
  });
});

describe("once", () => {
  const once = (date: string, time: string) => draft({ kind: "once", date, time });

  it("refuses a time already passed today, and the very minute now", () => {
    const now = Date.parse("2026-03-01T12:00:00Z");
    const passed = { ok: false, error: "Pick a time that hasn’t passed yet." };
    expect(buildSchedule(once("2026-03-01", "11:59"), "UTC", now)).toEqual(passed);
    expect(buildSchedule(once("2026-03-01", "12:00"), "UTC", now)).toEqual(passed);
    expect(buildSchedule(once("2026-03-01", "12:01"), "UTC", now)).toEqual({
      ok: true,
      schedule: { when: "2026-03-01T12:01:00.000Z", tz: "UTC" },
    });
  });

  it.each([
    ["New York's skipped hour", "America/New_York", "2026-03-08", "02:30"],
    ["Berlin's skipped hour", "Europe/Berlin", "2026-03-29", "02:00"],
    ["Sydney's skipped hour", "Australia/Sydney", "2026-10-04", "02:59"],
    ["Lord Howe's skipped half hour", "Australia/Lord_Howe", "2026-10-04", "02:15"],
  ])("refuses %s with the clocks-forward text", (_, zone, date, time) => {
    expect(buildSchedule(once(date, time), zone, NOW)).toEqual({ ok: false, error: FORWARD });
  });

  it.each([
    [
      "New York, after the skipped hour",
      "America/New_York",
      "2026-03-08",
      "03:00",
      "2026-03-08T07:00:00.000Z",
    ],
    ["New York in summer", "America/New_York", "2026-07-04", "09:00", "2026-07-04T13:00:00.000Z"],
    [
      "New York's repeated hour: the daylight one",
      "America/New_York",
      "2026-11-01",
      "01:30",
      "2026-11-01T05:30:00.000Z",
    ],
    [
      "New York after the repeated hour",
      "America/New_York",
      "2026-11-01",
      "02:00",
      "2026-11-01T07:00:00.000Z",
    ],
    [
      "Berlin's repeated hour: the summer one",
      "Europe/Berlin",
      "2026-10-25",
      "02:30",
      "2026-10-25T00:30:00.000Z",
    ],
    [
      "Sydney's repeated hour: the daylight one",
      "Australia/Sydney",
      "2026-04-05",
      "02:30",
      "2026-04-04T15:30:00.000Z",
    ],
    ["Kolkata's half hour", "Asia/Kolkata", "2026-06-01", "00:15", "2026-05-31T18:45:00.000Z"],
  ])("%s", (_, zone, date, time, when) => {
    expect(buildSchedule(once(date, time), zone, NOW)).toEqual({ ok: true, schedule: { when, tz: zone } });
  });

  it("moves a skipped time forward by the gap", () => {
    const wall = { year: 2026, month: 3, day: 8, hour: 2, minute: 30 };
    // 03:30 daylight time.
    expect(new Date(instantIn("America/New_York", wall)).toISOString()).toBe("2026-03-08T07:30:00.000Z");
  });
});

describe("the title", () => {
  const a = (n: number) => "a".repeat(n);
  it.each([
    ["a short prompt, its blanks collapsed", "  Check\n\n the   inbox\t", "Check the inbox"],
    ["exactly 60 characters", a(60), a(60)],
    ["70 characters without a blank", a(70), `${a(59)}…`],
    ["a blank after character 30", `${a(40)} ${a(29)}`, `${a(40)}…`],
    ["a blank as character 31", `${a(30)} ${a(39)}`, `${a(30)}…`],
    ["a blank before character 30 is no place to cut", `${a(10)} ${a(59)}`, `${a(10)} ${a(48)}…`],
    ["a blank just past the first 59 is no place to cut", `${a(59)} ${a(10)}`, `${a(59)}…`],
    ["an emoji at the cut stays whole", `${a(58)}😀${a(20)}`, `${a(58)}😀…`],
    ["emoji counted as one character each", "😀".repeat(60), "😀".repeat(60)],
  ])("%s", (_, prompt, title) => {
    const got = titleOf(prompt);
    expect(got).toBe(title);
    expect(Array.from(got).length).toBeLessThanOrEqual(60);
  });
});

describe("the body", () => {
  it.each([
    [true, { cron: "30 7 * * 3", tz: "Europe/Berlin" }, "notify_owner"],
    [false, { when: "2026-03-02T08:00:00.000Z", tz: "UTC" }, "silent"],
  ] as const)("tell me %s", (tellMe, schedule, delivery) => {
    expect(taskBody("  Check the\n inbox  ", tellMe, schedule)).toEqual({
      title: "Check the inbox",
      prompt: "Check the\n inbox",
      posture: "reflective",
      delivery,
      ...schedule,
    });
  });
});

describe("the zone's name", () => {
  it.each([
    ["Europe/Berlin", "Berlin, Europe"],
    ["America/Argentina/Buenos_Aires", "Buenos Aires, America"],
    ["America/New_York", "New York, America"],
    ["UTC", "UTC"],
  ])("%s", (zone, shown) => expect(zoneName(zone)).toBe(shown));
});
