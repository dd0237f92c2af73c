import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createCellWakeGate } from "../core/cellWake";
import {
  agentWaking,
  agentWakingWaitMs,
  cellStartingRetryMs,
  isCellUnavailable,
  withWakingRetry,
} from "./retry";

describe("cell starting", () => {
  it.each<[unknown, number | null]>([
    ["cell_starting retry-after=12: Your workspace is still being set up.", 12_000],
    ["cell_starting retry-after=90: Your workspace is still being set up.", 60_000],
    ["cell_starting retry-after=2: x", 5_000],
    ["cell_starting retry-after=7.5", 7_500],
    ["cell_starting: Your workspace is still being set up.", 15_000],
    ["cell_starting", 15_000],
    [new Error("cell_starting retry-after=20: x"), 20_000],
    ['{"detail": {"code": "cell_starting", "retry_after_seconds": 1}}', 5_000],
    ['HTTP 503 (discover): {"code": "cell_starting", "retry_after_seconds": 33}', 33_000],
    ['HTTP 503 (discover): {"code": "cell_starting"}', 15_000],
    ['{"detail": {"detail": {"code": "cell_starting", "retry_after_seconds": 40}}}', 40_000],
    // not this rule
    ["cell_startingX", null],
    ["cell_starting retry-after=soon: x", null],
    ["Cell_starting", null],
    ["waiting: cell_starting", null],
    ['HTTP 503: {"code": "busy"}', null],
  ])("%j waits %j ms", (error, ms) => {
    expect(cellStartingRetryMs(error)).toBe(ms);
  });
});

describe("agent waking", () => {
  const hinted = (hints: string) => `HTTP 503 (send message) [${hints}]: upstream asleep`;

  it.each<[string, { retrySafe: boolean; waitMs: number } | null]>([
    [hinted("agent-waking retry-after=4 retry-safe"), { retrySafe: true, waitMs: 4_000 }],
    [hinted("agent-waking retry-after=40 retry-safe"), { retrySafe: true, waitMs: 15_000 }],
    [hinted("agent-waking retry-after=0.5 retry-safe"), { retrySafe: true, waitMs: 2_000 }],
    [hinted("agent-waking"), { retrySafe: false, waitMs: 5_000 }],
    [
      'HTTP 503 (post): {"error": "agent_waking", "retry_safe": true, "retry_after_seconds": 3}',
      { retrySafe: true, waitMs: 3_000 },
    ],
    [
      'HTTP 503 (post): {"detail": {"code": "agent_waking", "retry_safe": true}}',
      { retrySafe: true, waitMs: 5_000 },
    ],
    // the body's seconds win over the hint
    [
      'HTTP 503 (post) [agent-waking retry-after=9]: {"code": "agent_waking", "retry_after_seconds": 6, "retry_safe": true}',
      { retrySafe: true, waitMs: 6_000 },
    ],
    // after a send the message may have arrived: never retry-safe
    [
      'HTTP 503 (post) [retry-safe]: {"code": "agent_waking_after_send", "retry_safe": true}',
      { retrySafe: false, waitMs: 5_000 },
    ],
    ['HTTP 503: {"code": "something_else"}', null],
    ["agent_waking", null],
  ])("%j", (error, expected) => {
    const waking = agentWaking(error);
    expect(waking && { retrySafe: waking.retrySafe, waitMs: agentWakingWaitMs(waking) }).toEqual(expected);
  });

  it("reads the status, code and wake state", () => {
    expect(
      agentWaking('HTTP 502 (x): {"detail": {"error": "agent_waking", "wake_state": "restarting"}}'),
    ).toEqual({
      code: "agent_waking",
      status: 502,
      retrySafe: false,
      retryAfterSeconds: null,
      wakeState: "restarting",
    });
    expect(
      agentWaking('HTTP 503: {"code": "agent_waking", "wake_state": "Not A State"}')?.wakeState,
    ).toBeNull();
  });
});

describe("cell unavailable", () => {
  it.each<[unknown, boolean]>([
    ["HTTP 503", true],
    ["HTTP 503 (list rooms): ", true],
    ["HTTP 503 (list rooms) [agent-waking]: ", false],
    ['HTTP 502 (x): {"detail": {"error": "cell_draining"}}', true],
    ['HTTP 500 (x): {"code": "customer_cell_route_unavailable"}', true],
    ['{"reason": "cell_relay_unavailable"}', true],
    ["cell_draining", true],
    ["  customer_cell_route_unavailable ", true],
    ["cell_draining: soon", false],
    ['HTTP 503 (discover): {"code": "cell_starting"}', false],
    ["cell_starting retry-after=5: x", false],
    ["HTTP 500 (x): boom", false],
    ["session.expired: x", false],
  ])("%j → %j", (error, unavailable) => {
    expect(isCellUnavailable(error)).toBe(unavailable);
  });
});

describe("withWakingRetry", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const WAKING = "HTTP 503 (send message) [agent-waking retry-after=4 retry-safe]: asleep";

  function scripted(...outcomes: Array<{ ok: string } | { fail: string }>) {
    let i = 0;
    const fn = vi.fn(async () => {
      const next = outcomes[Math.min(i++, outcomes.length - 1)] as { ok: string } | { fail: string };
      if ("fail" in next) throw next.fail;
      return next.ok;
    });
    return fn;
  }

  it("waits the agent-waking delay, telling the caller, then succeeds", async () => {
    const call = scripted({ fail: WAKING }, { ok: "answer" });
    const onWaking = vi.fn();
    const gate = { wake: vi.fn(), reset: vi.fn() };
    const result = withWakingRetry(call, { onWaking, gate });
    await vi.advanceTimersByTimeAsync(3_999);
    expect(call).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBe("answer");
    expect(call).toHaveBeenCalledTimes(2);
    expect(onWaking).toHaveBeenCalledTimes(1);
    expect(gate.wake).not.toHaveBeenCalled();
  });

  it("gives up after 180 s of waking, never sleeping past the budget", async () => {
    const call = scripted({ fail: "HTTP 503 (send) [agent-waking retry-after=40 retry-safe]: asleep" });
    const result = withWakingRetry(call);
    const settled = vi.fn();
    result.catch(settled);
    await vi.advanceTimersByTimeAsync(179_999);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).rejects.toContain("agent-waking");
    // 12 waits of 15 s fill the budget exactly
    expect(call).toHaveBeenCalledTimes(13);
  });

  it("stops within a slice once the caller no longer wants the answer", async () => {
    let wanted = true;
    const call = scripted({ fail: WAKING });
    const result = withWakingRetry(call, { proceed: () => wanted });
    const settled = vi.fn();
    result.catch(settled);
    await vi.advanceTimersByTimeAsync(1_000);
    wanted = false;
    await vi.advanceTimersByTimeAsync(250);
    expect(settled).toHaveBeenCalledWith(WAKING);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["HTTP 502 (send) [agent-waking retry-after=1 retry-safe]: down"],
    ["HTTP 503 (send) [agent-waking retry-after=1]: down"],
  ])("does not retry %j", async (error) => {
    const call = scripted({ fail: error }, { ok: "never" });
    await expect(withWakingRetry(call, { gate: { wake: vi.fn(), reset: vi.fn() } })).rejects.toBe(error);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it("wakes an unavailable cell once and retries only on ready", async () => {
    const wakeCell = vi.fn(async () => "ready");
    const gate = createCellWakeGate(wakeCell);
    const call = scripted({ fail: "HTTP 503 (send): " }, { fail: "HTTP 503 (send): still" }, { ok: "late" });
    await expect(withWakingRetry(call, { gate })).rejects.toBe("HTTP 503 (send): still");
    expect(wakeCell).toHaveBeenCalledTimes(1);
    expect(call).toHaveBeenCalledTimes(2);
  });

  it.each([["timeout"], ["unmanaged"], ["failed"]])(
    "throws the first error when the wake answers %j",
    async (answer) => {
      const gate = createCellWakeGate(async () => answer);
      const call = scripted({ fail: "cell_draining" }, { ok: "never" });
      await expect(withWakingRetry(call, { gate })).rejects.toBe("cell_draining");
      expect(call).toHaveBeenCalledTimes(1);
    },
  );

  it("resets a fresh gate before waking, so the cell is really asked", async () => {
    const wakeCell = vi.fn(async () => "ready");
    const gate = createCellWakeGate(wakeCell);
    await gate.wake();
    const call = scripted({ fail: "HTTP 503 (send): " }, { ok: "done" });
    await expect(withWakingRetry(call, { gate })).resolves.toBe("done");
    expect(wakeCell).toHaveBeenCalledTimes(2);
  });
});
