import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../core/bridge";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import { PanelWindow } from "../../windows/PanelWindow";
import { panelState } from "../testing";

const AGENT = "ada";
const PANEL = "panel-ada";
const STATE = panelState({ agentId: AGENT, name: "Ada", seesView: true });

let bridge: MockBridge;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge({ label: PANEL });
  bridge.answer("plugin:window|hide", null);
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

const settle = () => act(() => flushPromises(30));
async function mount(host: string) {
  history.replaceState(null, "", `/index.html?host=${host}&name=Ada&cast=&mood=calm#panel/${AGENT}`);
  render(<PanelWindow agentId={AGENT} />);
  await settle();
  await act(() => bridge.inject("agent-panel:state", STATE, { source: "main", target: PANEL }));
}

describe("the panel window of a popped-out window", () => {
  it("is steered by its host: ready, the view, and closing through the host", async () => {
    await mount("desktop-ada");
    expect(bridge.emitted.filter((e) => e.target === "desktop-ada")).toEqual([
      { event: "agent-panel:ready", payload: { label: PANEL }, target: "desktop-ada" },
    ]);
    await act(() =>
      bridge.inject(
        "agent-panel:view",
        { view: { label: "Ada’s whole screen", pins: 2, thumb: null, driving: false, canPoint: true } },
        { source: "desktop-ada", target: PANEL },
      ),
    );
    expect(screen.getByText("Ask Ada about Ada’s whole screen.")).toBeTruthy();
    expect(screen.getByText("2 pinned")).toBeTruthy();
    expect(screen.getByText("Click to point · hold Alt+Shift+Space to talk")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear the pins" }));
    fireEvent.keyDown(window, { key: "j", ctrlKey: true });
    expect(bridge.emitted.slice(-2)).toEqual([
      { event: "agent-panel:clear-pins", payload: {}, target: "desktop-ada" },
      { event: "agent-panel:close", payload: {}, target: "desktop-ada" },
    ]);
    expect(bridge.callsOf("plugin:window|hide")).toEqual([]);
  });

  it("is a plain panel when its host is not this agent's popped-out window", async () => {
    await mount("desktop-bob");
    expect(bridge.emitted.filter((e) => e.event === "agent-panel:ready")).toEqual([]);
    fireEvent.keyDown(window, { key: "j", ctrlKey: true });
    await settle();
    expect(bridge.callsOf("plugin:window|hide")).toEqual([{ label: PANEL }]);
  });
});
