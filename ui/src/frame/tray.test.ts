import { beforeEach, describe, expect, it, vi } from "vitest";
import { createTrayReporter, trayActionOf, trayNeeds } from "./tray";

describe("tray count", () => {
  it.each<[boolean, [number, number, number], number]>([
    [false, [5, 1, 1], 0],
    [true, [0, 0, 0], 0],
    [true, [2, 1, 3], 6],
    [true, [-4, 2, Number.NaN], 2],
    [true, [10_000, 0, 0], 9999],
    [true, [2.7, 0, 0], 2],
  ])("signed in %s with %j tells %i", (signedIn, [items, waitingMissions, stuckRuns], needs) => {
    expect(trayNeeds(signedIn, { items, waitingMissions, stuckRuns })).toBe(needs);
  });

  describe("reporter", () => {
    beforeEach(() => {
      vi.useFakeTimers();
    });

    it("sends the newest pair 300 ms after the last change, and nothing for no change", () => {
      const send = vi.fn();
      const reporter = createTrayReporter(send);
      reporter.update(1, true);
      vi.advanceTimersByTime(200);
      reporter.update(2, true);
      vi.advanceTimersByTime(299);
      expect(send).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(send).toHaveBeenCalledWith({ needs: 2, badge: true });
      reporter.update(2, true);
      vi.advanceTimersByTime(1_000);
      expect(send).toHaveBeenCalledTimes(1);
      reporter.update(2, false);
      reporter.dispose();
      vi.advanceTimersByTime(1_000);
      expect(send).toHaveBeenCalledTimes(1);
    });
  });

  it.each<[unknown, string | null]>([
    [{ kind: "needs" }, "needs"],
    [{ kind: "settings" }, "settings"],
    [{ kind: "update" }, "update"],
    [{ kind: "quit" }, null],
    [{ kind: "open" }, null],
    [{}, null],
    ["needs", null],
    [null, null],
  ])("tray action %j is %j", (payload, action) => {
    expect(trayActionOf(payload)).toBe(action);
  });
});
