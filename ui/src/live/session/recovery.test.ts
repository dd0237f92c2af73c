import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import { recoveryCard, ScreenRecovery } from "./recovery";

const AGENT = "https://cell.test/a/ada/";
let bridge: MockBridge;
let reconnects: number;

const answer = (state: string, extra: Record<string, unknown> = {}) => ({
  recovery: { state },
  message: "",
  can_restart: false,
  expected: "e-1",
  ...extra,
});

function recovery(kind: "agent" | "host" = "agent") {
  return new ScreenRecovery({ kind, id: AGENT }, () => reconnects++);
}
const card = (r: ScreenRecovery, stalled = true) => recoveryCard(r.view.value, stalled);

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  reconnects = 0;
});
afterEach(() => vi.useRealTimers());

describe("the recovery card", () => {
  it("polls a running restart every 1.5 s and reads it as failed after 125 s", async () => {
    bridge.answer("desktop_recovery", answer("restarting"));
    const r = recovery();
    r.setStalled(true);
    await flushPromises();
    expect(bridge.callsOf("desktop_recovery")).toEqual([{ agentId: AGENT, body: null }]);
    expect(card(r)).toEqual({ title: "restarting", text: "restarting" });
    await vi.advanceTimersByTimeAsync(1_500);
    expect(bridge.callsOf("desktop_recovery")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(123_000);
    expect(card(r).text).toBe("restarting");
    await vi.advanceTimersByTimeAsync(3_000);
    expect(card(r)).toEqual({ title: "stalled", text: "failed" });
    const asked = bridge.callsOf("desktop_recovery").length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridge.callsOf("desktop_recovery")).toHaveLength(asked);
  });

  it("reconnects the viewer once the computer is ready after a restart, not before one", async () => {
    bridge.answer("desktop_recovery", answer("ready"));
    const r = recovery();
    r.setStalled(true);
    await flushPromises();
    expect(reconnects).toBe(0);
    r.reset();
    bridge.answerOnce("desktop_recovery", answer("queued"));
    r.setStalled(true);
    await flushPromises();
    await vi.advanceTimersByTimeAsync(1_500);
    expect(reconnects).toBe(1);
  });

  it("confirms one restart at a time with the echoed value, then follows it", async () => {
    bridge.answer("desktop_recovery", answer("stale", { can_restart: true, message: "Screen is frozen" }));
    const r = recovery();
    r.setStalled(true);
    await flushPromises();
    // A stale answer is a failure already: nothing to restore from it.
    expect(r.canOffer()).toBe(false);
    r.reset();
    bridge.answer("desktop_recovery", answer("failed", { can_restart: true }));
    bridge.answerOnce("desktop_recovery", {
      ...answer("ready", { can_restart: true, message: "Screen is frozen" }),
    });
    r.setStalled(true);
    await flushPromises();
    expect(card(r)).toEqual({ title: "stalled", text: "message" });
    expect(r.canOffer()).toBe(true);
    r.ask();
    expect(card(r)).toEqual({ title: "confirming", text: "confirming" });
    let finish!: (v: unknown) => void;
    bridge.answerOnce("desktop_recovery", () => new Promise((resolve) => (finish = resolve)));
    void r.confirm();
    void r.confirm();
    await flushPromises();
    expect(bridge.callsOf("desktop_recovery").slice(1)).toEqual([
      { agentId: AGENT, body: null },
      { agentId: AGENT, body: { confirmed: true, expected: "e-1" } },
    ]);
    expect(r.view.value.requesting).toBe(true);
    finish(answer("queued"));
    await flushPromises();
    expect(card(r)).toEqual({ title: "restarting", text: "restarting" });
  });

  it.each([
    ["the check", "checkFailed"],
    ["the confirmation", "confirmFailed"],
  ])("says so when %s fails", async (which, text) => {
    if (which === "the check") bridge.reject("desktop_recovery", "offline");
    else bridge.answerOnce("desktop_recovery", answer("ready", { can_restart: true }));
    const r = recovery();
    r.setStalled(true);
    await flushPromises();
    if (which === "the confirmation") {
      bridge.reject("desktop_recovery", "offline");
      r.ask();
      await r.confirm();
    }
    expect(card(r).text).toBe(text);
  });

  it("asks nothing for a host and before the screen stalls", async () => {
    const host = recovery("host");
    host.setStalled(true);
    const agent = recovery();
    agent.setStalled(false);
    await flushPromises();
    expect(bridge.callsOf("desktop_recovery")).toEqual([]);
    expect(card(agent, false)).toEqual({ title: "connecting", text: "connecting" });
    expect(card(host)).toEqual({ title: "stalled", text: "stalled" });
  });
});
