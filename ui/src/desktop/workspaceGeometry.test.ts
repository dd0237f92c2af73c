import { describe, expect, it, vi } from "vitest";
import {
  anchoredResize,
  aspectRect,
  clampRect,
  defaultRect,
  dockSideAt,
  edgeResize,
  fitVideoRect,
  formFactor,
  INITIAL_NAVIGATION,
  isCompact,
  navigate,
  readWorkspacePlacement,
  toolRect,
  toolSize,
  viewport,
  writeWorkspacePlacement,
  type CompactNavigation,
  type NavigationAction,
  type Rect,
} from "./workspaceGeometry";

const DESK = { width: 1280, height: 800 };
const rect = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });

describe("default places and clamping", () => {
  it.each([
    ["files in 1280 × 800", "files", DESK, rect(736, 56, 520, 560)],
    ["apps in 700 × 500", "apps", { width: 700, height: 500 }, rect(16, 16, 668, 468)],
    // 0.22 × (800 − 640) = 35.2: the top stays at 56.
    ["work in 1280 × 800", "work", DESK, rect(636, 56, 620, 640)],
    // 0.22 × (1200 − 560) = 140.8 rounds to 141.
    ["desktop in 1600 × 1200", "desktop", { width: 1600, height: 1200 }, rect(816, 141, 760, 560)],
    ["an unknown tool as the desktop", "paint", DESK, rect(496, 56, 760, 560)],
  ])("%s", (_, tool, vp, want) => {
    expect(defaultRect(tool, vp)).toEqual(want);
  });

  it.each([
    ["kept inside with 16 px margins", rect(2000, -50, 400, 300), DESK, undefined, rect(864, 16, 400, 300)],
    ["raised to the tool minimum", rect(100, 100, 100, 100), DESK, undefined, rect(100, 100, 340, 280)],
    ["raised to a given minimum", rect(100, 100, 100, 100), DESK, [200, 120], rect(100, 100, 200, 120)],
    ["cut to the viewport less margins", rect(0, 0, 5000, 5000), DESK, undefined, rect(16, 16, 1248, 768)],
    [
      "in a tiny window, never below 260 × 220",
      rect(50, 50, 10, 10),
      { width: 200, height: 150 },
      undefined,
      rect(16, 16, 260, 220),
    ],
  ])("a rectangle is %s", (_, r, vp, min, want) => {
    expect(min ? clampRect(r, vp, min[0], min[1]) : clampRect(r, vp)).toEqual(want);
  });
});

describe("resizing", () => {
  it.each([
    // Centre left and above the middle: the top-left corner stays.
    ["top left", rect(100, 100, 400, 300), rect(100, 100, 600, 400)],
    // Centre right and below: the bottom-right corner stays.
    ["bottom right", rect(800, 450, 400, 300), rect(600, 350, 600, 400)],
    ["top right", rect(800, 100, 400, 300), rect(600, 100, 600, 400)],
  ])("keeps the %s corner", (_, from, want) => {
    expect(anchoredResize(from, 600, 400, DESK)).toEqual(want);
  });

  it("gives a tool its own size, anchored, and no bigger than the window", () => {
    expect(toolRect("files", rect(700, 400, 560, 380), DESK)).toEqual(rect(740, 220, 520, 560));
    expect(toolRect("apps", rect(16, 16, 400, 300), { width: 700, height: 500 })).toEqual(
      rect(16, 16, 668, 468),
    );
    expect(toolSize("terminal")).toEqual({ width: 760, height: 520 });
  });

  it("fits a picture of an aspect, capping tall ones at the window", () => {
    expect(aspectRect(rect(100, 100, 800, 500), 16 / 9, 40, DESK)).toEqual(rect(100, 100, 800, 490));
    // 800 / (4/10) + 0 would be 2000 high: capped at 768, width follows.
    expect(aspectRect(rect(100, 100, 800, 500), 0.4, 0, DESK)).toEqual(rect(100, 16, 340, 768));
    expect(aspectRect(rect(2000, 100, 800, 500), Number.NaN, 0, DESK)).toEqual(rect(464, 100, 800, 500));
  });

  it("fits the video, scaled into the window, not below the minimum", () => {
    // Scale 1248 / 1920 = 0.65; as wide as the window allows, so pushed to the left margin.
    expect(fitVideoRect(rect(100, 100, 800, 500), 1920, 1080, DESK)).toEqual(rect(16, 82, 1248, 702));
    expect(fitVideoRect(rect(100, 100, 800, 500), 120, 80, DESK)).toEqual(rect(100, 100, 200, 120));
    expect(fitVideoRect(rect(100, 100, 800, 500), 120, 80, DESK, { width: 240, height: 150 })).toEqual(
      rect(100, 100, 240, 150),
    );
    expect(fitVideoRect(rect(100, 100, 800, 500), 0, 80, DESK)).toEqual(rect(100, 100, 800, 500));
  });

  describe("by an edge", () => {
    const screen = rect(200, 100, 480, 270);

    it("by the east edge with 16:9 keeps height = width × 9 / 16", () => {
      for (const dx of [160, -100, 37]) {
        const r = edgeResize(screen, "e", dx, 0, DESK, 16 / 9, 0, { width: 240, height: 150 });
        expect([r.x, r.y, r.width]).toEqual([200, 100, 480 + dx]);
        expect(r.height).toBe(Math.round((r.width * 9) / 16));
      }
    });

    it("with an aspect, is held inside the window and above the minimum, aspect and all", () => {
      const big = edgeResize(screen, "e", 5000, 0, DESK, 16 / 9, 0, { width: 240, height: 150 });
      expect(big).toEqual(rect(200, 100, 1064, 599));
      const small = edgeResize(screen, "e", -400, 0, DESK, 16 / 9, 0, { width: 240, height: 150 });
      expect(small).toEqual(rect(200, 100, 267, 150));
      // The chrome above the picture is not part of the aspect.
      const framed = edgeResize(rect(200, 100, 480, 310), "se", 160, 10, DESK, 16 / 9, 40);
      expect(framed).toEqual(rect(200, 100, 640, 400));
    });

    it("by a corner, follows the larger movement and keeps the bottom when the north side moves", () => {
      const min = { width: 240, height: 150 };
      expect(edgeResize(screen, "ne", 10, -60, DESK, 16 / 9, 0, min)).toEqual(rect(200, 40, 587, 330));
      // 90 px up would reach above the top margin: scaled down to the 354 px left above the bottom.
      expect(edgeResize(screen, "ne", 10, -90, DESK, 16 / 9, 0, min)).toEqual(rect(200, 16, 629, 354));
    });

    it.each([
      ["west", "w", -100, 0, rect(500, 100, 500, 300)],
      ["north", "n", 0, -50, rect(600, 50, 400, 350)],
      ["south, centred sideways", "s", 0, 80, rect(600, 100, 400, 380)],
      ["south-west past the left margin", "sw", -1000, 0, rect(16, 100, 984, 300)],
      ["east below the minimum", "e", -300, 0, rect(600, 100, 340, 300)],
    ])("without an aspect, by the %s", (_, edge, dx, dy, want) => {
      expect(edgeResize(rect(600, 100, 400, 300), edge as never, dx, dy, DESK)).toEqual(want);
    });
  });
});

describe("docking", () => {
  const main = { left: 260, right: 1280 };
  it.each([
    [280, "left"],
    [288, "left"],
    [289, null],
    [700, null],
    [1252, "right"],
    [1270, "right"],
  ])("a release at x = %d docks %s", (x, side) => {
    expect(dockSideAt(x, main)).toBe(side);
  });

  it("takes the whole window when there is no main column", () => {
    vi.stubGlobal("visualViewport", undefined);
    vi.stubGlobal("innerWidth", 1000);
    vi.stubGlobal("innerHeight", 700);
    expect(viewport()).toEqual({ width: 1000, height: 700 });
    expect([dockSideAt(28), dockSideAt(500), dockSideAt(972)]).toEqual(["left", null, "right"]);
    vi.stubGlobal("visualViewport", { width: 999.6, height: 500.4 });
    expect(viewport()).toEqual({ width: 1000, height: 500 });
  });
});

describe("the stored placement", () => {
  const KEY = "a2a.workspace:agent-1";

  it.each([
    [
      "nothing stored",
      null,
      {
        mode: "float",
        restoreMode: "float",
        rect: rect(736, 56, 520, 560),
        dockWidth: 480,
        dockSide: "right",
      },
    ],
    [
      "a wide dock",
      { mode: "dock", restoreMode: "dock", rect: rect(10, 10, 300, 200), dockWidth: 1200, dockSide: "left" },
      { mode: "dock", restoreMode: "dock", rect: rect(16, 16, 300, 200), dockWidth: 900, dockSide: "left" },
    ],
    [
      "full screen and a narrow dock",
      { mode: "full", restoreMode: "dock", rect: rect(100, 100, 150, 90), dockWidth: 100 },
      {
        mode: "float",
        restoreMode: "dock",
        rect: rect(100, 100, 200, 120),
        dockWidth: 340,
        dockSide: "right",
      },
    ],
    [
      "members of the wrong type",
      { mode: 3, restoreMode: "full", rect: { x: "1" }, dockWidth: "wide", dockSide: "up" },
      {
        mode: "float",
        restoreMode: "float",
        rect: rect(736, 56, 520, 560),
        dockWidth: 480,
        dockSide: "right",
      },
    ],
  ])("reads %s", (_, stored, want) => {
    if (stored) localStorage.setItem(KEY, JSON.stringify(stored));
    expect(readWorkspacePlacement("agent-1", "files", DESK)).toEqual(want);
  });

  it("reads unreadable text as the defaults", () => {
    localStorage.setItem(KEY, "{not json");
    expect(readWorkspacePlacement("agent-1", "apps", DESK).rect).toEqual(defaultRect("apps", DESK));
  });

  it("stores the mode full screen returns to, never full screen itself", () => {
    const placement = {
      mode: "full" as const,
      restoreMode: "dock" as const,
      rect: rect(40, 50, 600, 400),
      dockWidth: 520,
      dockSide: "left" as const,
    };
    expect(writeWorkspacePlacement("agent-1", placement)).toBe(true);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ ...placement, mode: "dock" });
    expect(readWorkspacePlacement("agent-1", "files", DESK)).toEqual({ ...placement, mode: "dock" });
  });
});

describe("compact layout and form factors", () => {
  const desktop = { isMobile: false, coarsePointer: false };
  const touch = { isMobile: true, coarsePointer: true };
  it.each([
    ["640 wide", { width: 640, ...desktop }, true],
    ["641 wide", { width: 641, ...desktop }, false],
    ["a breakpoint of 800", { width: 700, breakpoint: 800, ...desktop }, true],
    ["a touch device with a 600 px side", { width: 900, ...touch, shortestSide: 600 }, true],
    ["a touch device with a 601 px side", { width: 900, ...touch, shortestSide: 601 }, false],
    ["a touch device of unknown size", { width: 900, ...touch, shortestSide: 0 }, true],
    [
      "a mobile device with a fine pointer",
      { width: 900, isMobile: true, coarsePointer: false, shortestSide: 400 },
      false,
    ],
    [
      "a coarse pointer off mobile",
      { width: 900, isMobile: false, coarsePointer: true, shortestSide: 400 },
      false,
    ],
  ])("%s is compact: %s", (_, facts, want) => {
    expect(isCompact(facts)).toBe(want);
  });

  it.each([
    ["a desktop at 641", { width: 641, height: 800, ...desktop, phoneDevice: false }, "desktop"],
    ["a desktop at 640", { width: 640, height: 800, ...desktop, phoneDevice: false }, "phone"],
    ["a phone in landscape", { width: 800, height: 400, ...touch, phoneDevice: true }, "phone"],
    ["a phone in portrait", { width: 390, height: 844, ...touch, phoneDevice: true }, "phone"],
    ["a folded cover screen", { width: 480, height: 760, ...touch, phoneDevice: true }, "cover"],
    ["a square short side of 500", { width: 500, height: 500, ...touch, phoneDevice: true }, "cover"],
    ["an open foldable in landscape", { width: 1000, height: 780, ...touch, phoneDevice: true }, "spread"],
    [
      "an open foldable in landscape, 781 high",
      { width: 1000, height: 781, ...touch, phoneDevice: true },
      "pad",
    ],
    ["an open foldable in portrait", { width: 760, height: 900, ...touch, phoneDevice: true }, "tall"],
    [
      "an open foldable in portrait, 761 wide",
      { width: 761, height: 900, ...touch, phoneDevice: true },
      "pad",
    ],
    ["a tablet", { width: 820, height: 1180, ...touch, phoneDevice: false }, "pad"],
    [
      "a mobile device with a fine pointer",
      { width: 600, height: 900, isMobile: true, coarsePointer: false, phoneDevice: true },
      "phone",
    ],
  ])("%s is a %s", (_, facts, want) => {
    expect(formFactor(facts)).toBe(want);
  });
});

describe("tab navigation of the compact window", () => {
  const at = (tab: CompactNavigation["tab"], conversationOpen = false): CompactNavigation => ({
    tab,
    conversationOpen,
  });
  it.each<[string, CompactNavigation, NavigationAction, CompactNavigation]>([
    [
      "the current tab closes the open conversation",
      at("chats", true),
      { type: "select-tab", tab: "chats" },
      at("chats"),
    ],
    ["the current tab with nothing open", at("chats"), { type: "select-tab", tab: "chats" }, at("chats")],
    ["another tab, closed", at("chats", true), { type: "select-tab", tab: "agenda" }, at("agenda")],
    ["a chat from Now goes to Chats", at("now"), { type: "open-conversation" }, at("chats", true)],
    [
      "a room from Now goes to Rooms",
      at("now"),
      { type: "open-conversation", room: true },
      at("rooms", true),
    ],
    [
      "a conversation in Agenda stays there",
      at("agenda"),
      { type: "open-conversation", room: true },
      at("agenda", true),
    ],
    [
      "a room in Chats stays there",
      at("chats"),
      { type: "open-conversation", room: true },
      at("chats", true),
    ],
    ["back", at("rooms", true), { type: "back" }, at("rooms")],
    ["the conversation closed", at("chats", true), { type: "conversation-closed" }, at("chats")],
  ])("%s", (_, from, action, want) => {
    expect(navigate(from, action)).toEqual(want);
  });

  it("starts on Now with nothing open, and leaves the state alone when nothing changes", () => {
    expect(INITIAL_NAVIGATION).toEqual(at("now"));
    const state = at("chats");
    expect(navigate(state, { type: "back" })).toBe(state);
    expect(navigate(state, { type: "select-tab", tab: "chats" })).toBe(state);
  });
});
