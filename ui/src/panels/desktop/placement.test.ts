import { describe, expect, it } from "vitest";
import { placeDesktopPanel } from "./placement";

const WORK = { x: 0, y: 0, width: 1920, height: 1080 };

describe("placing the desktop panel", () => {
  it.each([
    [
      "right of a window with room",
      { x: 0, y: 0, width: 1000, height: 700 },
      WORK,
      false,
      { side: "right", x: 1010, y: 0, width: 360, height: 700 },
    ],
    [
      "right with exactly 370 px left over",
      { x: 200, y: 50, width: 1350, height: 700 },
      WORK,
      false,
      { side: "right", x: 1560, y: 50, width: 360, height: 700 },
    ],
    [
      "left when the right has 369 px",
      { x: 400, y: 50, width: 1151, height: 700 },
      WORK,
      false,
      { side: "left", x: 30, y: 50, width: 360, height: 700 },
    ],
    [
      "left first for right-to-left text",
      { x: 400, y: 0, width: 600, height: 700 },
      WORK,
      true,
      { side: "left", x: 30, y: 0, width: 360, height: 700 },
    ],
    [
      "right for right-to-left text when the left is short",
      { x: 369, y: 0, width: 600, height: 700 },
      WORK,
      true,
      { side: "right", x: 979, y: 0, width: 360, height: 700 },
    ],
    [
      "over, 12 px inside the right edge, with 369 px each side",
      { x: 369, y: 100, width: 1182, height: 700 },
      WORK,
      false,
      { side: "over", x: 1179, y: 112, width: 360, height: 676 },
    ],
    [
      "over on the left edge for right-to-left text",
      { x: 369, y: 100, width: 1182, height: 700 },
      WORK,
      true,
      { side: "over", x: 381, y: 112, width: 360, height: 676 },
    ],
    [
      "over a low window: at least 240 high",
      { x: 369, y: 100, width: 1182, height: 200 },
      WORK,
      false,
      { side: "over", x: 1179, y: 112, width: 360, height: 240 },
    ],
    [
      "at least 440 high beside a low window",
      { x: 0, y: 100, width: 800, height: 300 },
      WORK,
      false,
      { side: "right", x: 810, y: 100, width: 360, height: 440 },
    ],
    [
      "pulled up so it ends inside the work area",
      { x: 0, y: 900, width: 800, height: 300 },
      WORK,
      false,
      { side: "right", x: 810, y: 640, width: 360, height: 440 },
    ],
    [
      "kept below the work area's top",
      { x: 0, y: -50, width: 800, height: 500 },
      { ...WORK, y: 30 },
      false,
      { side: "right", x: 810, y: 30, width: 360, height: 500 },
    ],
    [
      "right without a work area",
      { x: 1800, y: 0, width: 1000, height: 700 },
      null,
      false,
      { side: "right", x: 2810, y: 0, width: 360, height: 700 },
    ],
  ] as const)("%s", (_, host, work, rtl, expected) =>
    expect(placeDesktopPanel(host, work, rtl)).toEqual(expected),
  );
});
