import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { setTransport } from "../../core/bridge";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import type { CapturedView } from "../../desktop/viewContext";
import { DesktopPanelHost, MOVE_POLL_MS } from "./host";

const DESKTOP = "desktop-https___h_a_ada";
const PANEL = "panel-https___h_a_ada";
const MONITOR = {
  name: null,
  x: 0,
  y: 0,
  width: 1920,
  height: 1080,
  scaleFactor: 1,
  workArea: { x: 0, y: 0, width: 1920, height: 1080 },
};
const VIEW = { label: "Ada’s whole screen", pins: 0, thumb: null, driving: false, canPoint: true };
const CAPTURED: CapturedView = {
  context: {
    v: 1,
    anchor: "agent-desktop",
    target: { kind: "screen", app: null, title: null, window_id: null, tool: null },
    mode: "watching",
    pointer: null,
    pins: [],
    frame: null,
    frame_missing: "webview",
  },
  framePath: null,
  chip: { label: "Ada’s whole screen", pins: 0, frame: false },
};

let bridge: MockBridge;
let windows: string[];
let at: { x: number; y: number };
let frames: Array<() => void>;
let sizing: { inlineOpened: Mock<() => void>; inlineClosed: Mock<() => void> };
let capture: Mock<() => Promise<CapturedView | null>>;
let clearPins: Mock<() => void>;
let stop: (() => void) | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge({ shell: true, label: DESKTOP });
  windows = [DESKTOP];
  at = { x: 0, y: 0 };
  frames = [];
  bridge.answer("agent_panel_floats", true);
  bridge.answer("plugin:window|get_all_windows", () => windows);
  bridge.answer("plugin:webview|create_webview_window", (args: unknown) => {
    windows.push((args as { label: string }).label);
    return null;
  });
  bridge.answer("plugin:window|outer_position", () => ({ ...at }));
  bridge.answer("plugin:window|outer_size", { width: 1000, height: 700 });
  bridge.answer("plugin:window|scale_factor", 1);
  bridge.answer("plugin:window|current_monitor", MONITOR);
  for (const op of ["set_size", "set_position", "show", "set_focus", "hide"])
    bridge.answer(`plugin:window|${op}`, null);
  sizing = { inlineOpened: vi.fn(), inlineClosed: vi.fn() };
  capture = vi.fn(async () => CAPTURED);
  clearPins = vi.fn();
});
afterEach(() => {
  stop?.();
  stop = null;
  setTransport(null);
  vi.useRealTimers();
});

function makeHost(rtl = false) {
  const host = new DesktopPanelHost({
    agentId: "https://h/a/ada",
    name: "Ada",
    cast: "c7",
    mood: "calm",
    label: DESKTOP,
    rtl: () => rtl,
    sizing,
    capture,
    clearPins,
    nextFrame: (run) => void frames.push(run),
  });
  stop = host.start();
  return host;
}
const settle = () => flushPromises(30);
const toPanel = () => bridge.emitted.filter((e) => e.target === PANEL).map((e) => [e.event, e.payload]);
const panelOps = (op: string) =>
  bridge.calls.filter(
    (c) => c.cmd === `plugin:window|${op}` && (c.args as { label: string }).label === PANEL,
  );
const fromPanel = (event: string, payload: unknown, source = PANEL) =>
  bridge.inject(event, payload, { source, target: DESKTOP });
const runFrames = async () => {
  const due = frames.splice(0);
  due.forEach((f) => f());
  await settle();
};

describe("the desktop window as panel host", () => {
  it("floats the panel in a window of its own beside the desktop window", async () => {
    const host = makeHost();
    host.setView(VIEW);
    await host.open();
    expect(bridge.callsOf("plugin:webview|create_webview_window")).toEqual([
      {
        label: PANEL,
        url: "index.html?host=desktop-https___h_a_ada&name=Ada&cast=c7&mood=calm#panel/https%3A%2F%2Fh%2Fa%2Fada",
        title: "Chat with Ada",
        parent: DESKTOP,
        x: 1010,
        y: 0,
        width: 360,
        height: 700,
        decorations: false,
        transparent: true,
        shadow: false,
        resizable: false,
        skipTaskbar: true,
        visible: false,
        focus: true,
      },
    ]);
    expect(panelOps("set_size").map((c) => c.args)).toEqual([{ label: PANEL, width: 360, height: 700 }]);
    expect(panelOps("set_position").map((c) => c.args)).toEqual([{ label: PANEL, x: 1010, y: 0 }]);
    expect(panelOps("show")).toHaveLength(1);
    expect(panelOps("set_focus")).toHaveLength(1);
    expect(host.side.value).toBe("right");
    expect(toPanel()).toEqual([
      ["agent-panel:open", { open: true, side: "right" }],
      ["agent-panel:view", { view: VIEW }],
    ]);
    expect(sizing.inlineOpened).not.toHaveBeenCalled();

    await host.close();
    expect(toPanel().at(-1)).toEqual(["agent-panel:open", { open: false }]);
    expect(bridge.callsOf("plugin:window|set_focus").at(-1)).toEqual({ label: DESKTOP });
    // Opened again, the same window is used.
    await host.open();
    expect(bridge.callsOf("plugin:webview|create_webview_window")).toHaveLength(1);
    expect(panelOps("show")).toHaveLength(2);
    expect(bridge.callsOf("agent_panel_floats")).toHaveLength(1);
  });

  it.each([
    ["refused", (b: MockBridge) => b.reject("agent_panel_floats", "Command agent_panel_floats not found")],
    ["false", (b: MockBridge) => b.answer("agent_panel_floats", false)],
  ])("opens inline when floating is %s, and narrows back on close", async (_, script) => {
    script(bridge);
    const host = makeHost();
    await host.toggle();
    expect(host.side.value).toBe("inline");
    expect(sizing.inlineOpened).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("plugin:webview|create_webview_window")).toEqual([]);
    expect(toPanel()).toEqual([]);
    await host.toggle();
    expect(host.side.value).toBeNull();
    expect(sizing.inlineClosed).toHaveBeenCalledTimes(1);
    await host.toggle();
    expect(bridge.callsOf("agent_panel_floats")).toHaveLength(1);
  });

  it("cannot open before floating is answered, and opens once however often asked", async () => {
    bridge.delay("agent_panel_floats", 1_000);
    const host = makeHost();
    void host.open();
    void host.toggle();
    await settle();
    expect(host.side.value).toBeNull();
    await vi.advanceTimersByTimeAsync(1_000);
    await settle();
    expect(host.side.value).toBe("right");
    expect(bridge.callsOf("plugin:webview|create_webview_window")).toHaveLength(1);
  });

  it("stays inline for good once the panel window could not be made", async () => {
    bridge.reject("plugin:webview|create_webview_window", "no parent");
    const host = makeHost();
    await host.open();
    expect(host.side.value).toBe("inline");
    await host.close();
    await host.open();
    expect(host.side.value).toBe("inline");
    expect(bridge.callsOf("plugin:webview|create_webview_window")).toHaveLength(1);
  });

  it("follows a resize in the next frame and a move it polls for, telling the panel a new side", async () => {
    const host = makeHost();
    await host.open();
    bridge.answer("plugin:window|outer_size", { width: 1200, height: 700 });
    at = { x: 700, y: 40 };
    window.dispatchEvent(new Event("resize"));
    window.dispatchEvent(new Event("resize"));
    expect(frames).toHaveLength(1);
    expect(panelOps("set_position")).toHaveLength(1);
    await runFrames();
    expect(panelOps("set_position").at(-1)?.args).toEqual({ label: PANEL, x: 330, y: 40 });
    expect(toPanel().at(-1)).toEqual(["agent-panel:open", { open: true, side: "left" }]);

    // The shell says nothing of moves: the host looks every 250 ms.
    at = { x: 600, y: 40 };
    await vi.advanceTimersByTimeAsync(MOVE_POLL_MS);
    await settle();
    expect(frames).toHaveLength(1);
    const sent = toPanel().length;
    await runFrames();
    expect(panelOps("set_position").at(-1)?.args).toEqual({ label: PANEL, x: 230, y: 40 });
    expect(toPanel()).toHaveLength(sent);
    // Standing still, nothing more.
    await vi.advanceTimersByTimeAsync(MOVE_POLL_MS * 4);
    expect(frames).toHaveLength(0);

    await host.close();
    at = { x: 10, y: 10 };
    await vi.advanceTimersByTimeAsync(MOVE_POLL_MS * 2);
    window.dispatchEvent(new Event("resize"));
    expect(frames).toHaveLength(0);
  });

  it("answers only its own panel: ready, capture, clear-pins and close", async () => {
    const host = makeHost();
    host.setView(VIEW);
    await host.open();
    host.setHolding(true);
    bridge.emitted.length = 0;
    for (const source of ["panel-local-https___h_a_ada", "main", "desktop-https___h_a_ada"]) {
      fromPanel("agent-panel:ready", { label: PANEL }, source);
      fromPanel("agent-panel:capture", { requestId: "r0", label: PANEL }, source);
      fromPanel("agent-panel:clear-pins", {}, source);
      fromPanel("agent-panel:close", {}, source);
    }
    await settle();
    expect(bridge.emitted).toEqual([]);
    expect(capture).not.toHaveBeenCalled();
    expect(clearPins).not.toHaveBeenCalled();
    expect(host.side.value).toBe("right");

    fromPanel("agent-panel:ready", { label: PANEL });
    fromPanel("agent-panel:capture", { requestId: "r1", label: PANEL });
    fromPanel("agent-panel:clear-pins", {});
    await settle();
    expect(toPanel()).toEqual([
      ["agent-panel:open", { open: true, side: "right" }],
      ["agent-panel:view", { view: VIEW }],
      ["agent-panel:hold", { down: true }],
      [
        "agent-panel:captured",
        { requestId: "r1", view: { context: CAPTURED.context, frame: null, chip: CAPTURED.chip } },
      ],
    ]);
    expect(clearPins).toHaveBeenCalledTimes(1);
    fromPanel("agent-panel:close", {});
    await settle();
    expect(host.side.value).toBeNull();
    expect(toPanel().at(-1)).toEqual(["agent-panel:open", { open: false }]);
  });

  it("forwards view changes while open and holding while floating", async () => {
    const host = makeHost();
    host.setView(VIEW);
    host.setHolding(true);
    await host.open();
    // The hold that opened the panel follows the opening.
    expect(toPanel().map(([event]) => event)).toEqual([
      "agent-panel:open",
      "agent-panel:view",
      "agent-panel:hold",
    ]);
    host.setView({ ...VIEW });
    host.setView({ ...VIEW, pins: 2 });
    host.setHolding(false);
    host.setHolding(false);
    // A fresh press goes out again though the host still thinks it holds.
    host.setHolding(true);
    host.setHolding(true, true);
    expect(toPanel().slice(3)).toEqual([
      ["agent-panel:view", { view: { ...VIEW, pins: 2 } }],
      ["agent-panel:hold", { down: false }],
      ["agent-panel:hold", { down: true }],
      ["agent-panel:hold", { down: true }],
    ]);
    await host.close();
    bridge.emitted.length = 0;
    host.setView({ ...VIEW, pins: 3 });
    host.setHolding(false);
    expect(toPanel()).toEqual([]);
  });

  it("places the panel left first for right-to-left text", async () => {
    at = { x: 500, y: 0 };
    const host = makeHost(true);
    await host.open();
    expect(host.side.value).toBe("left");
    expect(panelOps("set_position").at(-1)?.args).toEqual({ label: PANEL, x: 130, y: 0 });
  });
});
