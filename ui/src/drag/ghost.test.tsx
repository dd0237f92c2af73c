import { act, cleanup, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import { AgentGhost, AgentHighlight, ghostCaption, highlightCaption, sparks } from "./ghost";

afterEach(cleanup);

describe("the ghost and the highlight", () => {
  it.each([
    [{ kind: "window", app: "Files" }, "Attach to Files"],
    [{ kind: "window", app: null }, "Attach to this window"],
    [{ kind: "share", app: null }, "Share with Demo"],
    [{ kind: "screen", app: null }, "Chat with Demo here"],
    [{ kind: "remote", app: null }, "Open Demo’s desktop"],
    [{ kind: "elsewhere", app: null }, null],
  ])("ghost caption of %o", (target, text) => {
    expect(ghostCaption(target, "Demo")).toBe(text);
  });

  it.each([
    ["window", "Files", "Attach to Files"],
    ["window", null, "Attach to this window"],
    ["share", null, "Share with Demo"],
    ["screen", "Files", "Chat with Demo here"],
  ])("highlight caption of %s %s", (kind, label, text) => {
    expect(highlightCaption(kind, label, "Demo")).toBe(text);
  });

  it("flies ten sparks at their distances and delays", () => {
    expect(sparks().slice(0, 4)).toEqual([
      { angle: -160, distance: 50, delayMs: 0 },
      { angle: -138, distance: 65, delayMs: 30 },
      { angle: -118, distance: 80, delayMs: 60 },
      { angle: -100, distance: 50, delayMs: 90 },
    ]);
    expect(sparks()).toHaveLength(10);
  });

  it("the ghost draws the carried agent, its caption until the first burst", async () => {
    const bridge = installMockBridge({ label: "agent-ghost" });
    bridge.answer("agent_ghost_agent", { castId: "demo", name: "Demo", mood: null });
    render(<AgentGhost />);
    await act(() => flushPromises(10));
    act(() => bridge.inject("agent-ghost", { phase: "target", kind: "share" }));
    expect(screen.getByText("Share with Demo")).toBeTruthy();
    act(() => bridge.inject("agent-ghost", { phase: "burst" }));
    expect(screen.queryByText("Share with Demo")).toBeNull();
    expect(document.querySelectorAll(".vantor-ghost-spark")).toHaveLength(10);
  });

  it("the highlight shows a window's caption and clears on null", async () => {
    const bridge = installMockBridge({ label: "agent-highlight" });
    bridge.answer("agent_ghost_agent", { castId: "demo", name: "Demo" });
    render(<AgentHighlight />);
    act(() => bridge.inject("agent-highlight", { kind: "window", label: "Files" }));
    await act(() => flushPromises(10));
    expect(screen.getByText("Attach to Files")).toBeTruthy();
    expect(bridge.callsOf("agent_ghost_agent")).toHaveLength(2);
    act(() => bridge.inject("agent-highlight", null));
    expect(screen.queryByText("Attach to Files")).toBeNull();
  });

  it.each([
    [
      "a failed question",
      (b: MockBridge) => b.answer("agent_ghost_agent", () => Promise.reject(new Error("gone"))),
    ],
    ["a nameless agent", (b: MockBridge) => b.answer("agent_ghost_agent", { castId: "demo", name: "" })],
  ])("the highlight names the agent \u201cYour Agent\u201d after %s", async (_name, answer) => {
    const bridge = installMockBridge({ label: "agent-highlight" });
    answer(bridge);
    render(<AgentHighlight />);
    await act(() => flushPromises(10));
    act(() => bridge.inject("agent-highlight", { kind: "share", label: null }));
    await act(() => flushPromises(10));
    expect(screen.getByText("Share with Your Agent")).toBeTruthy();
    act(() => bridge.inject("agent-highlight", { kind: "screen", label: null }));
    await act(() => flushPromises(10));
    expect(screen.getByText("Chat with Your Agent here")).toBeTruthy();
  });
});
