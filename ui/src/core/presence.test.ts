import { describe, expect, it, vi } from "vitest";
import { startPresenceFlags } from "./presence";
import { flushPromises, installMockBridge } from "./testing";

describe("presence flags", () => {
  it("sends both flags first, then each one alone as it changes", async () => {
    const bridge = installMockBridge().answer("set_device_presence", null);
    const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
    const stop = startPresenceFlags();
    window.dispatchEvent(new Event("offline"));
    window.dispatchEvent(new Event("online"));
    hidden.mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    stop();
    document.dispatchEvent(new Event("visibilitychange"));
    await flushPromises();
    expect(bridge.callsOf("set_device_presence")).toEqual([
      { online: true, background: false },
      { online: false },
      { online: true },
      { background: true },
    ]);
  });

  it("is not sent outside the shell, and a failure is swallowed", async () => {
    const outside = installMockBridge({ shell: false });
    startPresenceFlags()();
    expect(outside.calls).toHaveLength(0);
    installMockBridge().reject("set_device_presence", "boom");
    const stop = startPresenceFlags();
    await flushPromises();
    stop();
  });
});
