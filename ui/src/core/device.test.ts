import { describe, expect, it } from "vitest";
import { createDeviceBridge, DEVICE_FALLBACK } from "./device";
import { installMockBridge, flushPromises } from "./testing";

// What the core of this desktop build answers.
const DESKTOP_CAPS = { ...DEVICE_FALLBACK, platform: "linux" };

describe("device bridge", () => {
  it("on this build asks for capabilities once and makes no other device call", async () => {
    const bridge = installMockBridge().answer("device_capabilities", DESKTOP_CAPS);
    const device = createDeviceBridge();
    const answers = await Promise.all([
      device.posture(),
      device.haptic("light"),
      device.talkAudio(true),
      device.openSettings(),
      device.authenticate("why"),
      device.setBadge(3, false),
      device.takeOpenLink(),
      device.widgetSnapshot({ rows: [], needsYou: 0 }),
      device.activityStart("a", "A", "seed", "Working on your request"),
      device.activityUpdate("id", "working"),
      device.activityEnd("id"),
      device.watchSync(),
      device.reset(),
    ]);
    expect(answers).toEqual([
      null,
      false,
      false,
      false,
      false,
      false,
      null,
      false,
      null,
      false,
      false,
      false,
      false,
    ]);
    const unlisten = device.onDeviceEvent("device://open", () => {});
    await flushPromises();
    unlisten();
    expect(bridge.commands()).toEqual(["device_capabilities"]);
    expect(bridge.listenerCount("device://open")).toBe(0);
  });

  it("calls nothing outside the shell, and treats a failed query as unavailable", async () => {
    const outside = installMockBridge({ shell: false });
    expect(await createDeviceBridge().deviceCapabilities()).toEqual(DEVICE_FALLBACK);
    expect(outside.calls).toHaveLength(0);

    const failing = installMockBridge().reject("device_capabilities", "boom");
    const device = createDeviceBridge();
    expect(await device.deviceCapabilities()).toEqual(DEVICE_FALLBACK);
    expect(await device.haptic("x")).toBe(false);
    expect(failing.commands()).toEqual(["device_capabilities"]);
  });

  it("with an available device sends the arguments and falls back on null or failure", async () => {
    const bridge = installMockBridge()
      .answer("device_capabilities", { available: true, authentication: true, platform: 7, extra: 1 })
      .answer("device_set_badge", true)
      .answer("device_posture", null)
      .reject("device_haptic", "no motor")
      .answer("device_widget_snapshot", true);
    const device = createDeviceBridge();
    expect(await device.deviceCapabilities()).toEqual({
      ...DEVICE_FALLBACK,
      available: true,
      authentication: true,
    });
    expect(await device.setBadge(12_345.9, true)).toBe(true);
    expect(await device.setBadge(-2.5, false)).toBe(true);
    expect(await device.posture()).toBeNull();
    expect(await device.haptic("x")).toBe(false);
    await device.widgetSnapshot({ rows: [], needsYou: 1, updatedAt: 5 });
    expect(bridge.callsOf("device_set_badge")).toEqual([
      { count: 9999, clearAlerts: true },
      { count: 0, clearAlerts: false },
    ]);
    expect(bridge.callsOf("device_widget_snapshot")).toEqual([
      { json: '{"rows":[],"needsYou":1,"updatedAt":5}' },
    ]);
  });
});

describe("confirmPresence", () => {
  it.each<[unknown, boolean]>([
    ["ok", true],
    ["unavailable", true],
    ["denied", false],
  ])("without a device, desktop_authenticate answering %j passes: %j", async (answer, passes) => {
    const bridge = installMockBridge()
      .answer("device_capabilities", DESKTOP_CAPS)
      .answer("desktop_authenticate", answer);
    expect(await createDeviceBridge().confirmPresence("Approve the payment")).toBe(passes);
    expect(bridge.callsOf("desktop_authenticate")).toEqual([{ reason: "Approve the payment" }]);
  });

  it("fails when the desktop check fails, and passes outside the shell", async () => {
    installMockBridge().answer("device_capabilities", DESKTOP_CAPS).reject("desktop_authenticate", "x");
    expect(await createDeviceBridge().confirmPresence("r")).toBe(false);
    installMockBridge({ shell: false });
    expect(await createDeviceBridge().confirmPresence("r")).toBe(true);
  });

  it("with a device that cannot authenticate asks the desktop; with one that can, asks the device", async () => {
    const desktop = installMockBridge()
      .answer("device_capabilities", { available: true, authentication: false })
      .answer("desktop_authenticate", "denied");
    expect(await createDeviceBridge().confirmPresence("r")).toBe(false);
    expect(desktop.callsOf("desktop_authenticate")).toEqual([{ reason: "r" }]);
    expect(desktop.callsOf("device_authenticate")).toEqual([]);
    const bridge = installMockBridge()
      .answer("device_capabilities", { available: true, authentication: true })
      .answer("device_authenticate", false);
    expect(await createDeviceBridge().confirmPresence("r")).toBe(false);
    expect(bridge.callsOf("device_authenticate")).toEqual([{ reason: "r" }]);
  });
});
