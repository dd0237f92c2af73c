import { describe, expect, it } from "vitest";
import { cardTimeLeft, greeting, phoneSummary, workedFor, workingNames } from "./now";

const NOW = new Date(2026, 5, 10, 15, 0, 0).getTime();
const MIN = 60_000;
const HOUR = 60 * MIN;

describe("the greeting", () => {
  it.each<[number, string | null, string]>([
    [0, "Ada", "Good morning, Ada"],
    [11, null, "Good morning"],
    [12, "Ada", "Good afternoon, Ada"],
    [17, null, "Good afternoon"],
    [18, "Ada", "Good evening, Ada"],
    [23, null, "Good evening"],
  ])("at %i h with %s", (hour, name, words) => {
    expect(greeting(hour, name)).toBe(words);
  });
});

describe("time words", () => {
  it.each<[string, number | undefined, string]>([
    ["no expiry", undefined, "No deadline"],
    ["at expiry", NOW, "Expiring"],
    ["past expiry", NOW - MIN, "Expiring"],
    ["59 min", NOW + 59 * MIN, "59 min left"],
    ["a few seconds", NOW + 10_000, "1 min left"],
    ["23 h", NOW + 23 * HOUR, "23 h left"],
    ["22 h 40 min (rounded)", NOW + 22 * HOUR + 40 * MIN, "23 h left"],
    ["a day", NOW + 24 * HOUR, "1 day left"],
    ["3 days", NOW + 3 * 24 * HOUR, "3 days left"],
  ])("time left at %s", (_name, expires, words) => {
    expect(cardTimeLeft(expires, NOW)).toBe(words);
  });

  it.each<[string, number | null, string, string]>([
    ["an unknown start", null, "now", "Working"],
    ["30 s", NOW - 30_000, "just started", "Just started"],
    ["59 min", NOW - 59 * MIN, "59 min", "59 min"],
    ["2 h 5 min", NOW - 2 * HOUR - 5 * MIN, "2 h 5 min", "2 h 5 min"],
  ])("worked for %s", (_name, start, desktop, phone) => {
    expect(workedFor(start, NOW)).toBe(desktop);
    expect(workedFor(start, NOW, true)).toBe(phone);
  });
});

describe("the phone's summary line", () => {
  it.each<[string[], number, number, string]>([
    [["Ada"], 1, 0, "1 thing needs you. Ada is working."],
    [["Ada", "Bo"], 3, 2, "3 things need you. Ada and Bo are working. 2 new in Rooms."],
    [["Ada", "Bo", "Cy", "Di"], 0, 0, "Nothing needs you. Ada, Bo and 2 more are working."],
    [[], 0, 0, "Nothing needs you."],
  ])("with %j working", (working, waiting, roomUnread, line) => {
    expect(phoneSummary({ waiting, working, roomUnread })).toBe(line);
  });

  it("names the first two of many", () => {
    expect(workingNames(["Ada", "Bo", "Cy"])).toBe("Ada, Bo and 1 more");
  });
});
