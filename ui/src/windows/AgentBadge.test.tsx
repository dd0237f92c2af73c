import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, installMockBridge } from "../core/testing";
import type { MockBridge } from "../core/mockBridge";
import type { PanelState } from "../panels/state";
import { AgentBadge, badgeButtonLabel, badgeTitle, type BadgeLook } from "./AgentBadge";
import { panelState } from "../panels/testing";

const AGENT = "demo";
const BADGE = "badge-demo-5";
const PANEL = "panel-attached-demo-5";
const settle = () => act(() => flushPromises(20));
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

const STATE = panelState({
  agentId: AGENT,
  name: "Demo Agent",
  messages: [{ key: "m1", role: "agent", text: "Earlier", ts: 1 }],
});

let bridge: MockBridge;
let visible = false;
function show(query = `?name=Demo+Agent&cast=demo&window=5&panel=${PANEL}`) {
  window.history.replaceState(null, "", `/index.html${query}#badge/${AGENT}`);
  bridge = installMockBridge({ label: BADGE });
  bridge.answer("plugin:window|is_visible", () => visible);
  for (const op of ["set_size", "show", "hide", "set_focus"]) bridge.answer(`plugin:window|${op}`, null);
  render(<AgentBadge agentId={AGENT} />);
}
const state = (s: Partial<PanelState>) =>
  act(() => bridge.inject("agent-panel:state", { ...STATE, ...s }, { source: "main", target: BADGE }));
const sizes = () =>
  bridge
    .callsOf("plugin:window|set_size")
    .map((c) => [(c as { width: number }).width, (c as { height: number }).height]);
const button = () => screen.getByRole("button");

beforeEach(() => {
  vi.useFakeTimers();
  visible = false;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the badge's words", () => {
  const base: BadgeLook = { gone: false, waiting: false, streaming: false, needs: false, panelOpen: false };
  it.each([
    [{ gone: true, waiting: true }, "Demo, the window closed", "Demo, the window closed"],
    [{ gone: true }, "Demo, the window closed", "Open the chat with Demo"],
    [{ waiting: true, streaming: true }, "Reattach Demo to this window", "Reattach Demo to this window"],
    [{ streaming: true, needs: true, panelOpen: true }, "Demo, working", "Tuck away the chat with Demo"],
    [{ needs: true }, "Demo needs you", "Open the chat with Demo"],
    [{}, "Demo", "Open the chat with Demo"],
  ])("%o → %s / %s", (look, title, label) => {
    expect(badgeTitle("Demo", { ...base, ...look })).toBe(title);
    expect(badgeButtonLabel("Demo", { ...base, ...look })).toBe(label);
  });
});

describe("the badge", () => {
  it("peeks a long new reply as 88 characters and … for 3.5 s while the chat is tucked away", async () => {
    show();
    await settle();
    state({});
    act(() => bridge.inject("attachment-panel", { open: false }, { source: PANEL }));
    expect(screen.queryByRole("status")).toBeNull();
    const long = "x".repeat(200);
    state({ messages: [...STATE.messages, { key: "m2", role: "agent", text: long, ts: 2 }] });
    expect(screen.getByRole("status").textContent).toBe(`${"x".repeat(88)}…`);
    await settle();
    expect(sizes().at(-1)).toEqual([300, 64]);
    await tick(3_499);
    expect(screen.queryByRole("status")).not.toBeNull();
    await tick(1);
    expect(screen.queryByRole("status")).toBeNull();
    expect(sizes().at(-1)).toEqual([48, 48]);
  });

  it("does not peek while the chat is open, nor the reply it found first", async () => {
    show();
    await settle();
    state({ messages: [{ key: "m9", role: "agent", text: "old", ts: 9 }] });
    state({
      messages: [
        { key: "m9", role: "agent", text: "old", ts: 9 },
        { key: "n", role: "agent", text: "new", ts: 10 },
      ],
    });
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("follows the core's front, gone and acting events, and ignores others' acting", async () => {
    show();
    await settle();
    const root = () => document.querySelector(".vantor-agent-badge")!;
    act(() => bridge.inject("attachment-front", { front: false }, { source: "panel-attached-demo-6" }));
    expect(root().classList.contains("is-dim")).toBe(false);
    act(() => bridge.inject("attachment-front", { front: false }));
    expect(root().classList.contains("is-dim")).toBe(true);
    act(() => bridge.inject("attachment-acting", { until: Date.now() + 60_000 }, { source: "badge-demo-6" }));
    expect(screen.queryByRole("status")).toBeNull();
    act(() => bridge.inject("attachment-acting", { until: Date.now() + 60_000 }, { source: PANEL }));
    expect(screen.getByRole("status").textContent).toBe(
      "Demo Agent is taking the mouse for a moment · move it to stop",
    );
    await tick(4_000);
    expect(screen.queryByRole("status")).toBeNull();
    act(() => bridge.inject("attachment-gone", { agentId: AGENT, windowId: 5 }));
    expect(root().getAttribute("title")).toBe("Demo Agent, the window closed");
  });

  it("a click tucks a visible chat away after 220 ms, and opens a hidden one and ends waiting", async () => {
    show(`?name=Demo+Agent&cast=demo&window=5&panel=${PANEL}&reattach=1`);
    await settle();
    expect(button().getAttribute("aria-label")).toBe("Reattach Demo Agent to this window");
    fireEvent.click(button());
    await settle();
    expect(bridge.emitted.filter((e) => e.target === PANEL)).toEqual([
      { event: "agent-panel:open", payload: { open: true, side: "floating" }, target: PANEL },
    ]);
    expect(bridge.callsOf("plugin:window|show")).toEqual([{ label: PANEL }]);
    expect(button().getAttribute("aria-label")).toBe("Tuck away the chat with Demo Agent");
    visible = true;
    fireEvent.click(button());
    await settle();
    expect(bridge.emitted.at(-1)).toMatchObject({
      payload: { open: false, side: "floating" },
      target: PANEL,
    });
    await tick(219);
    expect(bridge.callsOf("plugin:window|hide")).toEqual([]);
    await tick(1);
    expect(bridge.callsOf("plugin:window|hide")).toEqual([{ label: PANEL }]);
  });

  it("carried onto another window it asks main to move it; onto no window it detaches its panel", async () => {
    show();
    bridge
      .answer("agent_ghost_supported", true)
      .answer("agent_ghost_show", null)
      .answer("agent_ghost_move", null)
      .answer("agent_ghost_end", null)
      .answer("plugin:window|scale_factor", 1)
      .answer("agent_drag_drop", { target: "window", generation: 4 });
    await settle();
    const at = (type: string, x: number) =>
      new PointerEvent(type, {
        clientX: x,
        clientY: 10,
        screenX: x,
        screenY: 10,
        pointerId: 1,
        button: 0,
        bubbles: true,
      });
    const carry = async () => {
      act(() => {
        button().dispatchEvent(at("pointerdown", 10));
        window.dispatchEvent(at("pointermove", 30));
      });
      await tick(20);
      window.dispatchEvent(at("pointermove", window.innerWidth + 40));
      await tick(20);
      window.dispatchEvent(at("pointerup", window.innerWidth + 40));
      await tick(300);
    };
    await carry();
    expect(bridge.emitted.filter((e) => e.event === "attachment-move")).toEqual([
      {
        event: "attachment-move",
        payload: {
          agentId: AGENT,
          name: "Demo Agent",
          castId: "demo",
          mood: null,
          fromWindow: 5,
          generation: 4,
        },
        target: "main",
      },
    ]);
    bridge.answer("agent_drag_drop", { target: "screen", generation: 5 });
    await carry();
    expect(bridge.emitted.filter((e) => e.event === "attachment-detach")).toEqual([
      { event: "attachment-detach", payload: {}, target: PANEL },
    ]);
  });
});
