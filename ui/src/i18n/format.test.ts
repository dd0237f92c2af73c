import { afterEach, describe, expect, it } from "vitest";
import he from "./compiled/he";
import {
  capitalise,
  compareText,
  dayLabel,
  formatBytes,
  formatDate,
  formatList,
  formatNumber,
  formatRelativeTime,
  formatUpdated,
} from "./format";
import { activateCatalogue, ENGLISH, setFormatLocale } from "./runtime";

afterEach(() => {
  activateCatalogue("en", ENGLISH, "ltr");
  setFormatLocale("en");
});

const NOW = new Date(2026, 4, 20, 15, 0, 0).getTime();

describe("byte sizes", () => {
  it.each([
    [999, "en", "999 bytes"],
    [1, "en", "1 byte"],
    [1_500_000, "en", "1.5 MB"],
    [150_000_000, "en", "150 MB"],
    [2_000_000_000_000, "en", "2 TB"],
    [5e18, "en", "5,000 PB"],
    [-20, "en", "0 bytes"],
    [Number.NaN, "en", "0 bytes"],
    [1_500_000, "de", "1,5 MB"],
  ])("%d bytes in %s read %s", (bytes, locale, expected) => {
    expect(formatBytes(bytes, {}, locale)).toBe(expected);
  });

  it("takes the caller's fraction digits", () => {
    expect(formatBytes(1_234_567, { fractionDigits: 2 }, "en")).toBe("1.23 MB");
  });
});

describe("the format locale", () => {
  it.each([
    ["not a locale!", "1,234.5"],
    ["toolongtag-x", "1,234.5"],
    ["de-AT", "1\u00a0234,5"],
    ["fr", "1\u202f234,5"],
  ])("%s formats 1234.5 as %s (English when unusable)", (locale, expected) => {
    setFormatLocale(locale);
    expect(formatNumber(1234.5)).toBe(expected);
  });

  it("formats dates, lists and sorting in the locale", () => {
    expect(formatDate(NOW, undefined, "de")).toBe("20.05.2026");
    expect(formatList(["Ada", "Rowan", "June"], {}, "en")).toBe("Ada, Rowan, and June");
    expect(formatList(["Ada", "Rowan", "June"], { disjunction: true }, "de")).toBe("Ada, Rowan oder June");
    expect(["file10", "File2", "file1"].sort((a, b) => compareText(a, b, "en"))).toEqual([
      "file1",
      "File2",
      "file10",
    ]);
    expect(compareText("Élan", "elan", "fr")).toBe(0);
  });

  it("capitalises by the locale's rules", () => {
    expect(capitalise("istanbul", "tr")).toBe("İstanbul");
    expect(capitalise("éclair", "fr")).toBe("Éclair");
    expect(capitalise("", "en")).toBe("");
  });
});

describe("relative and updated times", () => {
  it.each([
    [30, "just now"],
    [59, "just now"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [3600, "1h ago"],
    [86_399, "23h ago"],
    [86_400 * 3, "3d ago"],
    [-500, "just now"],
  ])("%d s ago reads %s", (seconds, expected) => {
    expect(formatRelativeTime(NOW - seconds * 1000, NOW, "narrow", "en")).toBe(expected);
  });

  it.each([
    [0, "Update time unavailable"],
    [Number.NaN, "Update time unavailable"],
    [NOW - 4_000, "Updated just now"],
    [NOW - 12_000, "Updated 12s ago"],
    [NOW - 300_000, "Last update 5m ago"],
  ])("a list updated at %d shows %s", (time, expected) => {
    expect(formatUpdated(time, NOW, "en")).toBe(expected);
  });

  it("uses the catalogue for the words around the time", () => {
    activateCatalogue("he", he, "rtl");
    expect(formatRelativeTime(NOW - 10_000, NOW, "narrow", "he")).toBe("ממש עכשיו");
    expect(formatUpdated(NOW - 2_000, NOW, "he")).toBe("עודכן ממש עכשיו");
  });
});

describe("day labels", () => {
  it.each([
    ["en", NOW, "Today"],
    ["en", NOW - 86_400_000, "Yesterday"],
    ["de", NOW, "Heute"],
    ["he", NOW - 86_400_000, "אתמול"],
    ["en", new Date(2026, 4, 18, 9).getTime(), "Monday, May 18"],
  ])("in %s, %d is %s", (locale, when, expected) => {
    expect(dayLabel(when, NOW, locale)).toBe(expected);
  });
});
