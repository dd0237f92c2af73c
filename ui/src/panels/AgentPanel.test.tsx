import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, installMockBridge } from "../core/testing";
import type { MockBridge } from "../core/mockBridge";
import { AgentPanel } from "./AgentPanel";
import { PanelLink } from "./link";
import type { PanelState } from "./state";
import { panelState } from "./testing";
import type { DictationDeps } from "../voice/dictation";
import { settle as turns, socketRig, voiceTicket } from "../voice/voiceTestKit";

const AGENT = "demo";
const LABEL = "panel-local-demo";
const settle = () => act(() => flushPromises(20));
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

const STATE = panelState({
  agentId: AGENT,
  name: "Demo Agent",
  messages: [
    { key: "m1", role: "user", text: "hi", ts: 1 },
    { key: "m2", role: "agent", text: "Hello **there**", ts: 2, files: 2 },
  ],
});

let bridge: MockBridge;
let stop: (() => void) | null = null;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge({ label: LABEL });
});
afterEach(() => {
  stop?.();
  stop = null;
  vi.useRealTimers();
});

function show(onClose = () => {}, dictation?: Partial<DictationDeps>) {
  const link = new PanelLink(AGENT, LABEL);
  stop = link.start();
  render(
    <AgentPanel
      agentId={AGENT}
      link={link}
      name="Demo"
      onClose={onClose}
      {...(dictation ? { dictation } : {})}
    />,
  );
  return link;
}
const state = (s: Partial<PanelState>, source = "main") =>
  act(() => bridge.inject("agent-panel:state", { ...STATE, ...s }, { source, target: LABEL }));
const sends = () => bridge.emitted.filter((e) => e.event === "agent-panel:send");
const composer = () => screen.getByPlaceholderText(/Message Demo Agent…/) as HTMLInputElement;

describe("the agent panel", () => {
  it("says hello to main, then every 30 s, and bye when it goes", async () => {
    show();
    await settle();
    const hellos = () => bridge.emitted.filter((e) => e.event === "agent-panel:hello");
    expect(hellos()).toEqual([
      { event: "agent-panel:hello", payload: { agentId: AGENT, label: LABEL }, target: "main" },
    ]);
    await tick(30_000);
    expect(hellos()).toHaveLength(2);
    stop?.();
    stop = null;
    expect(bridge.emitted.at(-1)).toMatchObject({ event: "agent-panel:bye", target: "main" });
  });

  it("shows main's state and nothing sent by another window or for another agent", async () => {
    show();
    await settle();
    expect(screen.getByText("Connecting to the conversation…")).toBeTruthy();
    await state({ name: "Impostor", messages: [] }, "panel-local-evil");
    await state({ agentId: "other", name: "Other" });
    expect(screen.getByText("Connecting to the conversation…")).toBeTruthy();
    await state({});
    expect(screen.getByText("hi")).toBeTruthy();
    expect(document.querySelector('[data-role="agent"]')?.textContent).toContain("Hello");
    expect(screen.getByText("2 files · open in Vantor Chat")).toBeTruthy();
    expect(screen.getByText("Here with you")).toBeTruthy();
  });

  it("puts the text back with the sentence when main does not answer in 8 s", async () => {
    show();
    await settle();
    await state({});
    fireEvent.input(composer(), { target: { value: "  do it  " } });
    fireEvent.keyDown(composer(), { key: "Enter" });
    await settle();
    expect(sends()).toMatchObject([
      { target: "main", payload: { agentId: AGENT, label: LABEL, text: "do it" } },
    ]);
    expect(composer().value).toBe("");
    await tick(7_900);
    expect(composer().value).toBe("");
    await tick(200);
    expect(composer().value).toBe("do it");
    expect(screen.getByRole("alert").textContent).toBe(
      "Vantor Chat didn’t answer, so nothing was sent. Try again.",
    );
  });

  it("shows main's refusal, and takes an answer only from main and for its own request", async () => {
    show();
    await settle();
    await state({});
    fireEvent.input(composer(), { target: { value: "hello" } });
    fireEvent.keyDown(composer(), { key: "Enter" });
    await settle();
    const requestId = (sends()[0]?.payload as { requestId: string }).requestId;
    await act(() =>
      bridge.inject("agent-panel:sent", { requestId, ok: true }, { source: "panel-local-evil" }),
    );
    await act(() =>
      bridge.inject("agent-panel:sent", { requestId: "other", ok: false, error: "no" }, { source: "main" }),
    );
    await act(() =>
      bridge.inject(
        "agent-panel:sent",
        { requestId, ok: false, error: "Open Demo Agent in Vantor Chat first." },
        { source: "main" },
      ),
    );
    await settle();
    expect(composer().value).toBe("hello");
    expect(screen.getByRole("alert").textContent).toBe("Open Demo Agent in Vantor Chat first.");
  });

  it("offers Stop while a turn runs and the composer is empty, Send otherwise", async () => {
    show();
    await settle();
    await state({ streaming: true, liveText: "", liveStatus: "Reading files" });
    expect(screen.getAllByText("Reading files").length).toBeGreaterThan(0);
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(bridge.emitted.at(-1)).toEqual({
      event: "agent-panel:stop",
      payload: { agentId: AGENT },
      target: "main",
    });
    fireEvent.input(composer(), { target: { value: "wait" } });
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
    expect(screen.getByRole("button", { name: "Send" })).toBeTruthy();
  });

  it("closes on Ctrl+J and on an unhandled Escape", async () => {
    const onClose = vi.fn();
    show(onClose);
    await settle();
    fireEvent.keyDown(window, { key: "j", ctrlKey: true });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("sends what the on-screen Hold to talk heard, and leaves the composer empty", async () => {
    const rig = socketRig();
    show(() => {}, {
      claim: async () => true,
      languages: async () => ["en"],
      ticket: async () => voiceTicket({ dictation: 1 }),
      review: async () => ({ text: "Open the file." }),
      engine: () => ({ open: async () => {}, finishCapture: async () => {}, close: () => {} }),
      socket: rig.factory,
    });
    await settle();
    await state({});
    const button = screen.getByText("Hold to talk");
    fireEvent.pointerDown(button, { button: 0, pointerId: 1 });
    await act(turns);
    await act(() => {
      rig.last().open();
      rig.last().frame({ type: "ready" });
    });
    await act(async () => {
      rig.last().frame({ type: "final", utterance_id: "u1", text: "open the file" });
      await turns();
    });
    fireEvent.pointerUp(button, { button: 0, pointerId: 1 });
    await act(turns);
    await act(async () => {
      rig.last().frame({ type: "end", reason: "finished" });
      await turns();
      await turns();
    });
    await settle();
    expect(sends().map((e) => (e.payload as { text: string }).text)).toEqual(["Open the file."]);
    expect(composer().value).toBe("");
  });

  it("takes a hold only from main or the agent's own views", async () => {
    show();
    await settle();
    await state({});
    await act(() => bridge.inject("agent-panel:hold", { down: true }, { source: "panel-local-evil" }));
    await settle();
    expect(bridge.commands()).toEqual([]);
    await act(() => bridge.inject("agent-panel:hold", { down: true }, { source: "main" }));
    await settle();
    // Dictation started: it asks the voice service first.
    expect(bridge.commands()).toContain("voice_request");
  });
});
