import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../core/bridge";
import type { MockBridge } from "../../core/mockBridge";
import { installMockBridge } from "../../core/testing";
import {
  captureView,
  desktopKeyAction,
  elementStage,
  panelViewOf,
  peekText,
  pinOfGesture,
  viewerStage,
  viewLabel,
  type CaptureInput,
  type HostViewState,
  type KeyLike,
} from "./hostView";
import { BOX, fakeCanvas, pictureViewer } from "./viewerFixture";

const WINDOWS = [
  { id: 4, app: "Mail", title: "Inbox" },
  { id: 5, app: "Notes", title: null },
  { id: 6, app: null, title: "Untitled" },
];
const FILES = { key: "files", label: "Files" };

describe("the view the panel is told about", () => {
  it.each([
    ["a tool", { tool: FILES, window: 4 }, "Files"],
    ["a window with app and title", { tool: null, window: 4 }, "Mail — Inbox"],
    ["a window with its app alone", { tool: null, window: 5 }, "Notes"],
    ["a window with its title alone", { tool: null, window: 6 }, "Untitled"],
    ["the whole screen", { tool: null, window: null }, "Ada’s whole screen"],
    ["a window the list does not know", { tool: null, window: 9 }, "Ada’s whole screen"],
  ] as const)("labels %s", (_, s, label) =>
    expect(viewLabel({ agentName: "Ada", windows: WINDOWS, ...s })).toBe(label),
  );

  const base: HostViewState = {
    agentName: "Ada",
    tool: null,
    window: null,
    windows: WINDOWS,
    connected: true,
    error: null,
    live: true,
    driving: false,
    seesView: true,
    pins: [{ n: 1, x: 0.5, y: 0.5 }],
    thumb: "data:image/jpeg;base64,AAAA",
  };

  it("exists only while connected and without error; a tool has no pins, thumbnail or pointing", () => {
    expect(panelViewOf({ ...base, connected: false })).toBeNull();
    expect(panelViewOf({ ...base, error: "Couldn’t connect." })).toBeNull();
    expect(panelViewOf(base)).toEqual({
      label: "Ada’s whole screen",
      pins: 1,
      thumb: "data:image/jpeg;base64,AAAA",
      driving: false,
      canPoint: true,
    });
    expect(panelViewOf({ ...base, tool: FILES })).toEqual({
      label: "Files",
      pins: 0,
      thumb: null,
      driving: false,
      canPoint: false,
    });
    expect(panelViewOf({ ...base, driving: true })?.canPoint).toBe(false);
    expect(panelViewOf({ ...base, live: false })?.canPoint).toBe(false);
    expect(panelViewOf({ ...base, seesView: false })?.canPoint).toBe(false);
  });
});

describe("capturing the view for a message", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = installMockBridge({ label: "desktop-a" });
  });
  afterEach(() => setTransport(null));

  const input = (over: Partial<CaptureInput> = {}): CaptureInput => ({
    agentName: "Ada",
    tool: null,
    window: 4,
    windows: WINDOWS,
    driving: true,
    pins: [
      { n: 1, x: 0.25, y: 0.5 },
      { n: 2, x: 0.75, y: 0.5, r: 0.1 },
    ],
    pointer: { x: 0.123456, y: 1.3 },
    snapshot: () => "data:image/jpeg;base64,/9j/AAAA",
    ...over,
  });

  it("stages the picture and names its frame", async () => {
    bridge.answer("stage_view_frame", "/tmp/frames/view-frame-ab12.jpg");
    const sizes: number[][] = [];
    const view = await captureView(
      input({
        snapshot: (longest, quality) => {
          sizes.push([longest, quality]);
          return "data:image/jpeg;base64,/9j/AAAA";
        },
      }),
    );
    expect(sizes).toEqual([[1568, 0.8]]);
    expect(bridge.callsOf("stage_view_frame")).toEqual([{ jpegBase64: "/9j/AAAA" }]);
    expect(view).toEqual({
      context: {
        v: 1,
        anchor: "agent-desktop",
        target: { kind: "window", app: "Mail", title: "Inbox", window_id: 4, tool: null },
        mode: "driving",
        pointer: { x: 0.1235, y: 1 },
        pins: [
          { n: 1, x: 0.25, y: 0.5 },
          { n: 2, x: 0.75, y: 0.5, r: 0.1 },
        ],
        frame: "view-frame-ab12.jpg",
        frame_missing: null,
      },
      framePath: "/tmp/frames/view-frame-ab12.jpg",
      chip: { label: "Mail — Inbox", pins: 2, frame: true },
    });
  });

  it.each([
    ["no picture to take", { snapshot: () => null }, null],
    ["a staging that fails", {}, "refused"],
    ["a path that is not a view frame", {}, "/tmp/other.jpg"],
  ] as const)("says the webview sent no frame after %s", async (_, over, answer) => {
    if (answer === "refused") bridge.reject("stage_view_frame", "no room");
    else bridge.answer("stage_view_frame", answer);
    const view = await captureView(input(over));
    expect(view.context).toMatchObject({ frame: null, frame_missing: "webview" });
    expect(view.framePath).toBeNull();
    expect(view.chip.frame).toBe(false);
  });

  it("sends neither picture nor pins for a tool", async () => {
    bridge.answer("stage_view_frame", "/tmp/view-frame-x.jpg");
    const view = await captureView(input({ tool: FILES, driving: false, pointer: null }));
    expect(bridge.callsOf("stage_view_frame")).toEqual([]);
    expect(view.context).toMatchObject({
      target: { kind: "tool", tool: "files", window_id: null },
      mode: "watching",
      pointer: null,
      pins: [],
      frame: null,
      frame_missing: null,
    });
    expect(view.chip).toEqual({ label: "Files", pins: 0, frame: false });
  });
});

describe("the peek line", () => {
  it.each([
    [
      "code, pictures and marks away, links as words",
      "**Done.** See [the report](https://x.test/r) ![chart](c.png)\n\n```js\nlet a = 1;\n```\n> _quoted_ #tag ~x~ | `y`",
      "Done. See the report quoted tag x y",
    ],
    ["white space collapsed", "  one\n\n\ttwo   three ", "one two three"],
    ["an unclosed fence dropped to the end", "Here:\n```\nrest of it", "Here:"],
    ["140 characters kept whole", "a".repeat(140), "a".repeat(140)],
    ["longer cut at 139 plus the ellipsis", "a".repeat(141), `${"a".repeat(139)}…`],
    ["the cut trimmed", `${"a".repeat(138)} bcd`, `${"a".repeat(138)}…`],
  ])("%s", (_, text, peek) => expect(peekText(text)).toBe(peek));
});

describe("the window's keys", () => {
  const key = (over: Partial<KeyLike>): KeyLike => ({
    type: "keydown",
    key: "",
    code: "",
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    repeat: false,
    ...over,
  });
  const ctrlJ = key({ key: "j", code: "KeyJ", ctrlKey: true });
  const hold = key({ key: " ", code: "Space", altKey: true, shiftKey: true });
  const idle = { driving: false, open: false, holding: false };
  it.each([
    ["Ctrl+J toggles", ctrlJ, idle, "toggle"],
    ["Alt+Shift+Space holds", hold, idle, "hold"],
    [
      "a repeated Alt+Shift+Space is swallowed",
      { ...hold, repeat: true },
      { ...idle, holding: true },
      "swallow",
    ],
    [
      "Ctrl+J while driving with the panel closed goes to the remote computer",
      ctrlJ,
      { ...idle, driving: true },
      null,
    ],
    ["Alt+Shift+Space while driving with the panel closed too", hold, { ...idle, driving: true }, null],
    [
      "Ctrl+J while driving with the panel open closes it",
      ctrlJ,
      { driving: true, open: true, holding: false },
      "toggle",
    ],
    [
      "Alt+Shift+Space while driving with the panel open holds",
      hold,
      { driving: true, open: true, holding: false },
      "hold",
    ],
    ["Ctrl+Shift+J is not the chord", { ...ctrlJ, shiftKey: true }, idle, null],
    ["Ctrl+Alt+Shift+Space is not the chord", { ...hold, ctrlKey: true }, idle, null],
    [
      "releasing Space ends holding",
      key({ type: "keyup", code: "Space", key: " " }),
      { ...idle, holding: true },
      "release",
    ],
    [
      "releasing Alt ends holding",
      key({ type: "keyup", key: "Alt", code: "AltLeft" }),
      { ...idle, holding: true },
      "release",
    ],
    [
      "releasing Shift ends holding",
      key({ type: "keyup", key: "Shift", code: "ShiftRight" }),
      { ...idle, holding: true },
      "release",
    ],
    ["a release while not holding is nothing", key({ type: "keyup", code: "Space" }), idle, null],
  ] as const)("%s", (_, e, s, action) => expect(desktopKeyAction(e, s)).toBe(action));
});

describe("the pin gesture", () => {
  it.each([
    [5, 400, { area: false }],
    [6, 400, { area: false }],
    [7, 400, { area: true, radius: 7 / 400 }],
    [50, 500, { area: true, radius: 0.1 }],
  ])("a release %d px from the press on a %d px picture", (distance, unit, pin) =>
    expect(pinOfGesture(distance, unit)).toEqual(pin),
  );
});

describe("the desktop viewer's stage", () => {
  // The page around the viewer: the stage element covers the same 1000 × 1000 box.
  const element = document.createElement("div");
  element.getBoundingClientRect = () => new DOMRect(0, 0, BOX, BOX);
  const fallback = elementStage(() => element);

  it("lends the viewer's windows and maps pins onto the letter-boxed picture, cropped as drawn", () => {
    const { viewer } = pictureViewer(1600, 900);
    const stage = viewerStage(viewer, fallback);
    expect(stage.windows()).toEqual([
      { id: 4, app: "Mail", title: "Inbox" },
      { id: 5, app: null, title: null },
    ]);
    // 1600 × 900 in 1000 × 1000: the picture is 1000 × 562.5 from y = 218.75, bars above and below.
    const cases: Array<[string, { x: number; y: number }, { x: number; y: number } | null]> = [
      ["the top bar", { x: 500, y: 100 }, null],
      ["the bottom bar", { x: 500, y: 900 }, null],
      ["the picture's top-left corner", { x: 0, y: 218.75 }, { x: 0, y: 0 }],
      ["its middle", { x: 500, y: 500 }, { x: 0.5, y: 0.5 }],
    ];
    for (const [, client, target] of cases) expect(stage.toTarget(client)).toEqual(target);
    expect(stage.fromTarget({ x: 1, y: 1 })).toEqual({ x: 1000, y: 781.25 });
    expect(stage.pixelsPerUnit()).toBe(1000);

    // A square window fitted out of the wide video: only the centred 900 × 900 is the target.
    viewer.fit.value = true;
    viewer.selected.value = 4;
    expect(stage.toTarget({ x: 100, y: 500 })).toBeNull();
    expect(stage.toTarget({ x: 500, y: 500 })).toEqual({ x: 0.5, y: 0.5 });
    expect(stage.fromTarget({ x: 0, y: 0 })).toEqual({ x: 218.75, y: 218.75 });
    expect(stage.pixelsPerUnit()).toBe(562.5);
  });

  it("snaps the shown picture as a JPEG data URL of the size and quality asked", () => {
    const canvas = fakeCanvas("/9j/AAAA");
    const { viewer } = pictureViewer(1600, 900);
    const stage = viewerStage(viewer, fallback);
    expect(stage.snapshot(240, 0.7)).toBe("data:image/jpeg;base64,/9j/AAAA");
    viewer.fit.value = true;
    viewer.selected.value = 4;
    expect(stage.snapshot(1568, 0.8)).toBe("data:image/jpeg;base64,/9j/AAAA");
    expect(canvas.encoded).toEqual([
      { type: "image/jpeg", quality: 0.7, width: 240, height: 135 },
      { type: "image/jpeg", quality: 0.8, width: 900, height: 900 },
    ]);
    expect(canvas.drawn[1]).toEqual([350, 0, 900, 900, 0, 0, 900, 900]);
  });

  it("without a picture snaps nothing and maps the element", () => {
    const canvas = fakeCanvas();
    const { viewer, clear } = pictureViewer();
    clear();
    const stage = viewerStage(viewer, fallback);
    expect(stage.snapshot(240, 0.7)).toBeNull();
    expect(canvas.encoded).toEqual([]);
    expect(stage.toTarget({ x: 500, y: 100 })).toEqual({ x: 0.5, y: 0.1 });
    expect(stage.fromTarget({ x: 1, y: 1 })).toEqual({ x: 1000, y: 1000 });
    expect(stage.pixelsPerUnit()).toBe(1000);
    expect(stage.windows()).toHaveLength(2);
  });
});
