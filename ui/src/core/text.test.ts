import { describe, expect, it } from "vitest";
import { cutText, lastOfText } from "./text";

// Emoji outside the BMP, a ZWJ family, combining marks, regional-indicator flags and a keycap,
// with ASCII around them so every cut point is met.
const TEXTS = ["a😀b😀c", "👩‍👩‍👧‍👦!", "e\u0301te\u0301\u0323x", "🇩🇪🇫🇷🇯🇵", "1️⃣x🏳️‍🌈", "😀😀😀😀😀😀"];

// A string the bridge takes: no surrogate without its partner.
const wellFormed = (s: string) =>
  !/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(s);

describe("cutting texts", () => {
  it.each(TEXTS)("cuts %j on whole code points at every length up to 10", (text) => {
    for (let units = 0; units <= 10; units++) {
      const cut = cutText(text, units);
      expect(text.startsWith(cut), `${units}`).toBe(true);
      expect(wellFormed(cut), `${units}`).toBe(true);
      expect(cut.length, `${units}`).toBeLessThanOrEqual(units);
      // Nothing more is given up than the half of a pair.
      expect(cut.length, `${units}`).toBeGreaterThanOrEqual(Math.min(text.length, units) - 1);
      if (text.length <= units) expect(cut).toBe(text);
    }
  });

  it.each(TEXTS)("keeps the end of %j on whole code points at every length up to 10", (text) => {
    for (let units = 0; units <= 10; units++) {
      const end = lastOfText(text, units);
      expect(text.endsWith(end), `${units}`).toBe(true);
      expect(wellFormed(end), `${units}`).toBe(true);
      expect(end.length, `${units}`).toBeLessThanOrEqual(units);
      expect(end.length, `${units}`).toBeGreaterThanOrEqual(Math.min(text.length, units) - 1);
    }
  });

  it("gives nothing for no room", () => {
    expect(cutText("😀", 1)).toBe("");
    expect(cutText("abc", 0)).toBe("");
    expect(cutText("abc", -2)).toBe("");
    expect(lastOfText("😀", 1)).toBe("");
    expect(lastOfText("abc", 0)).toBe("");
  });
});
