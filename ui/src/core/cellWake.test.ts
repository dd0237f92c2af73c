import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { armCellWake, createCellWakeGate } from "./cellWake";
import { installMockBridge } from "./testing";

describe("cell wake gate", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("shares one wake_cell call between concurrent callers", async () => {
    const bridge = installMockBridge().answer("wake_cell", "ready").delay("wake_cell", 1_000);
    const gate = createCellWakeGate();
    const both = Promise.all([gate.wake(), gate.wake()]);
    await vi.advanceTimersByTimeAsync(1_000);
    await expect(both).resolves.toEqual(["ready", "ready"]);
    expect(bridge.callsOf("wake_cell")).toEqual([{}]);
  });

  it("trusts ready and unmanaged for 60 s, then asks again", async () => {
    for (const answer of ["ready", "unmanaged"]) {
      const call = vi.fn(async () => answer);
      const gate = createCellWakeGate(call);
      await gate.wake();
      await vi.advanceTimersByTimeAsync(59_999);
      await expect(gate.wake()).resolves.toBe("ready");
      expect(call).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
      await expect(gate.wake()).resolves.toBe(answer);
      expect(call).toHaveBeenCalledTimes(2);
    }
  });

  it("keeps no freshness from timeout or failed", async () => {
    const call = vi.fn(async () => "timeout");
    const gate = createCellWakeGate(call);
    await expect(gate.wake()).resolves.toBe("timeout");
    await expect(gate.wake()).resolves.toBe("timeout");
    expect(call).toHaveBeenCalledTimes(2);
  });

  it("drops a rejected call so the next wake tries again", async () => {
    const bridge = installMockBridge()
      .rejectOnce("wake_cell", "HTTP 502 (wake cell): down")
      .answer("wake_cell", "ready");
    const gate = createCellWakeGate();
    const first = [gate.wake(), gate.wake()];
    for (const p of first) await expect(p).rejects.toBe("HTTP 502 (wake cell): down");
    await expect(gate.wake()).resolves.toBe("ready");
    expect(bridge.callsOf("wake_cell")).toHaveLength(2);
  });

  it("reset forgets freshness, and a wake still running cannot restore it", async () => {
    let finish: (answer: string) => void = () => {};
    const call = vi.fn(() => new Promise<string>((resolve) => (finish = resolve)));
    const gate = createCellWakeGate(call);
    const running = gate.wake();
    await Promise.resolve();
    gate.reset();
    finish("ready");
    await expect(running).resolves.toBe("ready");
    void gate.wake();
    expect(call).toHaveBeenCalledTimes(2);
  });

  it("is armed by visibility and focus, and disarming resets it", async () => {
    const wake = vi.fn(async () => "ready");
    const reset = vi.fn();
    const disarm = armCellWake({ wake, reset });
    expect(wake).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event("focus"));
    document.dispatchEvent(new Event("visibilitychange"));
    expect(wake).toHaveBeenCalledTimes(3);
    disarm();
    window.dispatchEvent(new Event("focus"));
    expect(wake).toHaveBeenCalledTimes(3);
    expect(reset).toHaveBeenCalledTimes(1);
  });
});
