import { act, cleanup, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, installMockBridge } from "../core/testing";
import type { MockBridge } from "../core/mockBridge";
import { PanelWindow } from "./PanelWindow";

const AGENT = "demo";
const LOCAL = "panel-local-demo";
const settle = () => act(() => flushPromises(20));
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

let bridge: MockBridge;
function show(anchor: string | null, label = LOCAL) {
  window.history.replaceState(
    null,
    "",
    `/index.html?name=Demo${anchor ? `&anchor=${anchor}` : ""}#panel/${AGENT}`,
  );
  bridge = installMockBridge({ label });
  bridge.answer("plugin:window|hide", null);
  render(<PanelWindow agentId={AGENT} />);
}
const ready = () => bridge.emitted.filter((e) => e.event === "agent-panel:local-ready");

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("an anchored panel window", () => {
  it("tells main it is ready once it listens, and hides 220 ms after main closes it", async () => {
    show("this-computer");
    await settle();
    expect(ready()).toEqual([
      { event: "agent-panel:local-ready", payload: { label: LOCAL }, target: "main" },
    ]);
    act(() => bridge.inject("agent-panel:open", { open: false }, { source: "panel-local-other" }));
    act(() => bridge.inject("agent-panel:open", { open: false, side: "floating" }, { source: "main" }));
    await tick(219);
    expect(bridge.callsOf("plugin:window|hide")).toEqual([]);
    await tick(1);
    expect(bridge.callsOf("plugin:window|hide")).toEqual([{ label: LOCAL }]);
  });

  it("an open that follows a close keeps the panel shown", async () => {
    show("attached-window", "panel-attached-demo-5");
    await settle();
    act(() => bridge.inject("agent-panel:open", { open: false }, { source: "badge-demo-5" }));
    act(() => bridge.inject("agent-panel:open", { open: true }, { source: "badge-demo-5" }));
    await tick(500);
    expect(bridge.callsOf("plugin:window|hide")).toEqual([]);
  });

  it("a panel without an anchor says nothing", async () => {
    show(null, "panel-demo");
    await settle();
    expect(ready()).toEqual([]);
  });
});
