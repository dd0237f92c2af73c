import { beforeEach, describe, expect, it, vi } from "vitest";
import { startPresenceHeartbeat } from "./heartbeat";
import { fakeVisibility } from "./testing";

let setVisible: (visible: boolean) => void;
beforeEach(() => {
  vi.useFakeTimers();
  setVisible = fakeVisibility();
});

describe("presence heartbeat", () => {
  it("reports true at once and every 5 s while visible, false once when hidden, and starts over on return", () => {
    const report = vi.fn();
    const stop = startPresenceHeartbeat(report);
    expect(report.mock.calls).toEqual([[true]]);
    vi.advanceTimersByTime(14_999);
    expect(report).toHaveBeenCalledTimes(3);
    setVisible(false);
    setVisible(false);
    vi.advanceTimersByTime(60_000);
    expect(report.mock.calls.slice(3)).toEqual([[false]]);
    vi.advanceTimersByTime(2_000);
    setVisible(true);
    expect(report).toHaveBeenLastCalledWith(true);
    vi.advanceTimersByTime(5_000);
    expect(report).toHaveBeenCalledTimes(6);
    stop();
    vi.advanceTimersByTime(60_000);
    expect(report).toHaveBeenCalledTimes(6);
  });

  it("reports at once on its nudges while visible, and only then", () => {
    const report = vi.fn();
    const stop = startPresenceHeartbeat(report, { nudges: ["focus", "vantor:setup-presence"] });
    vi.advanceTimersByTime(3_000);
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("vantor:setup-presence"));
    expect(report).toHaveBeenCalledTimes(3);
    // the period counts from the last report
    vi.advanceTimersByTime(4_999);
    expect(report).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(1);
    expect(report).toHaveBeenCalledTimes(4);
    setVisible(false);
    window.dispatchEvent(new Event("focus"));
    expect(report.mock.calls.slice(4)).toEqual([[false]]);
    stop();
    setVisible(true);
    window.dispatchEvent(new Event("focus"));
    expect(report).toHaveBeenCalledTimes(5);
  });
});
