import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "./bridge";
import { chosenZone, deviceZone, forgetBusinessZone } from "./businessZone";
import type { MockBridge } from "./mockBridge";
import { installMockBridge } from "./testing";

let bridge: MockBridge;
beforeEach(() => {
  forgetBusinessZone();
  bridge = installMockBridge();
});
afterEach(() => setTransport(null));

const device = Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";

describe("the zone schedules are in", () => {
  it("is the business's zone, read once per page", async () => {
    bridge.answer("business_timezone", "Europe/Berlin");
    expect(await chosenZone()).toEqual({ zone: "Europe/Berlin", business: true });
    expect(await chosenZone()).toEqual({ zone: "Europe/Berlin", business: true });
    expect(bridge.callsOf("business_timezone")).toHaveLength(1);
  });

  it.each([
    ["a zone this page does not know", "Mars/Olympus_Mons"],
    ["no zone set", null],
    ["an answer that is no zone name", { zone: "Europe/Berlin" }],
  ])("is the device's zone for %s, without asking again", async (_, answer) => {
    bridge.answer("business_timezone", answer);
    expect(await chosenZone()).toEqual({ zone: device, business: false });
    await chosenZone();
    expect(bridge.callsOf("business_timezone")).toHaveLength(1);
  });

  it("forgets a failed read, so the next form asks again", async () => {
    bridge.rejectOnce("business_timezone", "the cell is starting").answer("business_timezone", "Asia/Tokyo");
    expect(await chosenZone()).toEqual({ zone: device, business: false });
    expect(await chosenZone()).toEqual({ zone: "Asia/Tokyo", business: true });
    expect(bridge.callsOf("business_timezone")).toHaveLength(2);
  });

  it("falls back to UTC when the device names no zone", () => {
    const real = Intl.DateTimeFormat.prototype.resolvedOptions;
    Intl.DateTimeFormat.prototype.resolvedOptions = function () {
      return { ...real.call(this), timeZone: "" };
    };
    try {
      expect(deviceZone()).toBe("UTC");
    } finally {
      Intl.DateTimeFormat.prototype.resolvedOptions = real;
    }
  });
});
