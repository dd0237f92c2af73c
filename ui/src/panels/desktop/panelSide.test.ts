import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../core/bridge";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import { CAPTURE_ANSWER_MS, DesktopPanelSide, HIDE_AFTER_MS } from "./panelSide";

const DESKTOP = "desktop-ada";
const PANEL = "panel-ada";
const CONTEXT = {
  v: 1,
  anchor: "agent-desktop",
  target: { kind: "window", app: "Mail", title: "Inbox", window_id: 4, tool: null },
  mode: "watching",
  pointer: { x: 0.5, y: 0.25 },
  pins: [{ n: 1, x: 0.1, y: 0.2 }],
  frame: "view-frame-ab12.jpg",
  frame_missing: null,
};

let bridge: MockBridge;
let stop: (() => void) | null = null;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge({ label: PANEL });
  bridge.answer("plugin:window|hide", null);
});
afterEach(() => {
  stop?.();
  stop = null;
  setTransport(null);
  vi.useRealTimers();
});

const settle = () => flushPromises(20);
function start() {
  const side = new DesktopPanelSide(PANEL, DESKTOP);
  stop = side.start();
  return side;
}
const inject = (event: string, payload: unknown, source = DESKTOP) =>
  bridge.inject(event, payload, { source, target: PANEL });
const toHost = () => bridge.emitted.filter((e) => e.target === DESKTOP).map((e) => [e.event, e.payload]);

describe("the desktop panel window", () => {
  it("says it is ready once it listens, and opens, shows the view and holds as its host says", async () => {
    const side = start();
    expect(toHost()).toEqual([]);
    await settle();
    expect(toHost()).toEqual([["agent-panel:ready", { label: PANEL }]]);
    expect(bridge.listenerCount("agent-panel:open")).toBe(1);

    inject("agent-panel:open", { open: true, side: "right" });
    inject("agent-panel:view", {
      view: { label: "Mail — Inbox", pins: 2, thumb: null, driving: false, canPoint: true },
    });
    inject("agent-panel:hold", { down: true });
    expect(side.open.value).toBe(true);
    expect(side.side.value).toBe("right");
    expect(side.opened.value).toBe(1);
    expect(side.view.value).toEqual({
      label: "Mail — Inbox",
      pins: 2,
      thumb: null,
      driving: false,
      canPoint: true,
    });
    expect(side.held.value).toBe(true);

    // Another window of the agent cannot steer it; main may open it and hold.
    inject("agent-panel:view", { view: { label: "Forged", pins: 0 } }, "panel-local-ada");
    inject("agent-panel:open", { open: false }, "badge-ada-4");
    inject("agent-panel:hold", { down: false }, "panel-local-ada");
    expect(side.view.value?.label).toBe("Mail — Inbox");
    expect(side.open.value).toBe(true);
    expect(side.held.value).toBe(true);
    inject("agent-panel:hold", { down: false }, "main");
    expect(side.held.value).toBe(false);
    inject("agent-panel:open", { open: true, side: "bogus" }, "main");
    expect(side.side.value).toBe("right");
  });

  it("hides its window 220 ms after a close, unless opened again first", async () => {
    const side = start();
    await settle();
    inject("agent-panel:open", { open: true, side: "over" });
    inject("agent-panel:open", { open: false });
    expect(side.open.value).toBe(false);
    await vi.advanceTimersByTimeAsync(HIDE_AFTER_MS - 1);
    expect(bridge.callsOf("plugin:window|hide")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf("plugin:window|hide")).toEqual([{ label: PANEL }]);

    inject("agent-panel:open", { open: false });
    await vi.advanceTimersByTimeAsync(100);
    inject("agent-panel:open", { open: true, side: "left" });
    await vi.advanceTimersByTimeAsync(HIDE_AFTER_MS);
    expect(bridge.callsOf("plugin:window|hide")).toHaveLength(1);
    expect(side.opened.value).toBe(2);
  });

  it("asks its host for the view and takes the answer with its own request id", async () => {
    const side = start();
    await settle();
    const captured = side.capture();
    await settle();
    const [, ask] = toHost().at(-1) as [string, { requestId: string; label: string }];
    expect(toHost().at(-1)?.[0]).toBe("agent-panel:capture");
    expect(ask.label).toBe(PANEL);
    expect(ask.requestId).toMatch(/^[0-9a-f-]{36}$/);
    const answer = { context: CONTEXT, frame: "/tmp/view-frame-ab12.jpg", chip: { label: "Mail — Inbox" } };
    inject("agent-panel:captured", { requestId: "other", view: null });
    inject("agent-panel:captured", { requestId: ask.requestId, view: answer }, "panel-local-ada");
    inject("agent-panel:captured", { requestId: ask.requestId, view: answer });
    expect(await captured).toEqual({
      context: CONTEXT,
      framePath: "/tmp/view-frame-ab12.jpg",
      chip: { label: "Mail — Inbox", pins: 1, frame: true },
    });
  });

  it("gives no view when the host is silent for 3 s, and drops its listener at 3.1 s", async () => {
    const side = start();
    await settle();
    const before = bridge.listenerCount("agent-panel:captured");
    let view: unknown = "pending";
    void side.capture().then((v) => (view = v));
    await settle();
    expect(bridge.listenerCount("agent-panel:captured")).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(CAPTURE_ANSWER_MS - 1);
    expect(view).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(view).toBeNull();
    const [, ask] = toHost().at(-1) as [string, { requestId: string }];
    // A late answer finds nothing to change.
    inject("agent-panel:captured", { requestId: ask.requestId, view: { context: CONTEXT } });
    expect(view).toBeNull();
    expect(bridge.listenerCount("agent-panel:captured")).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(100);
    expect(bridge.listenerCount("agent-panel:captured")).toBe(before);
  });

  it("gives no view at once when the ask cannot be sent", async () => {
    const side = start();
    await settle();
    vi.spyOn(bridge, "emitTo").mockImplementation(() => Promise.reject(new Error("gone")));
    let view: unknown = "pending";
    void side.capture().then((v) => (view = v));
    await settle();
    expect(view).toBeNull();
  });

  it("asks its host to close it and to clear the pins", async () => {
    const side = start();
    await settle();
    side.close();
    side.clearPins();
    expect(toHost().slice(1)).toEqual([
      ["agent-panel:close", {}],
      ["agent-panel:clear-pins", {}],
    ]);
  });
});
