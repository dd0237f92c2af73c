import { describe, expect, it } from "vitest";
import { isPhoneLayout } from "./layout";

const win = (innerWidth: number, coarse: boolean, screen: { width: number; height: number } | null) =>
  ({ innerWidth, matchMedia: () => ({ matches: coarse }), screen }) as unknown as Window;

describe("the phone layout", () => {
  it.each([
    ["a narrow window", win(640, false, { width: 1920, height: 1080 }), true],
    ["a desktop window", win(1280, false, { width: 1920, height: 1080 }), false],
    ["a touch screen with a short side of 600", win(900, true, { width: 960, height: 600 }), true],
    ["a touch screen with a short side of 601", win(900, true, { width: 960, height: 601 }), false],
    ["a small screen with a mouse", win(900, false, { width: 960, height: 540 }), false],
    ["a touch device whose screen is not known", win(900, true, null), true],
  ])("%s: %s", (_, w, phone) => {
    expect(isPhoneLayout(w)).toBe(phone);
  });
});
