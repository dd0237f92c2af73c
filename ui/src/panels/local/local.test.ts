import { signal } from "@preact/signals";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../core/bridge";
import type { MockBridge } from "../../core/mockBridge";
import { HostAgent } from "../../desktop/popOut";
import type { RosterItem } from "../../frame/records";
import { AttachmentMap } from "./attachments";
import { AgentHotkey } from "./hotkey";
import { placeFloatingPanel } from "./place";
import { windowBridge, XTERM, type WindowBridge } from "./testWindows";
import { attachPanel, openLocalPanel, REATTACH_SETTLE_MS, titleTag, type AttachFlags } from "./windows";

const WORK = { x: 0, y: 0, width: 1920, height: 1040 };
const AGENT = { id: "http://127.0.0.1:9/a/demo", name: "Demo Agent", castId: "demo" };
let bridge: MockBridge;
let windows: Set<string>;
let created: WindowBridge["created"];
let opened: WindowBridge["opened"];
function install(scale = 1) {
  ({ bridge, windows, created, opened } = windowBridge(scale));
}

beforeEach(() => install());
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

describe("placeFloatingPanel", () => {
  it.each([
    ["a point 10 px from the right edge", { x: 1910, y: 300 }, null, false, { x: 1920 - 372, y: 260 }],
    [
      "beside a window, on the right",
      null,
      { x: 100, y: 100, width: 800, height: 600 },
      false,
      { x: 910, y: 130 },
    ],
    [
      "right full: on the left",
      null,
      { x: 1200, y: 100, width: 700, height: 600 },
      false,
      { x: 830, y: 130 },
    ],
    [
      "no room: inside the window",
      null,
      { x: 200, y: 100, width: 1500, height: 600 },
      false,
      { x: 1328, y: 130 },
    ],
    [
      "right-to-left: left first",
      null,
      { x: 500, y: 100, width: 800, height: 600 },
      true,
      { x: 130, y: 130 },
    ],
    [
      "right-to-left, left full: right",
      null,
      { x: 100, y: 100, width: 800, height: 600 },
      true,
      { x: 910, y: 130 },
    ],
    ["right-to-left, no room", null, { x: 200, y: 100, width: 1500, height: 600 }, true, { x: 212, y: 130 }],
    [
      "a small window is met at its top",
      null,
      { x: 100, y: 100, width: 400, height: 300 },
      false,
      { x: 510, y: 100 },
    ],
    ["nothing: the top right corner", null, null, false, { x: 1536, y: 24 }],
  ])("%s", (_name, point, win, rtl, at) => {
    expect(placeFloatingPanel(WORK, point, win, rtl)).toEqual({ ...at, width: 360, height: 540 });
  });

  it("is never taller than the work area allows", () => {
    expect(placeFloatingPanel({ x: 0, y: 0, width: 1280, height: 500 }, null, null, false).height).toBe(476);
  });
});

describe("openLocalPanel", () => {
  it("halves a physical drop point on a monitor of scale 2", async () => {
    install(2);
    await openLocalPanel(AGENT, { x: 1000, y: 800 });
    const [made] = created();
    expect(made).toMatchObject({
      x: 320,
      y: 360,
      width: 360,
      height: 540,
      alwaysOnTop: true,
      visible: false,
    });
    expect(bridge.callsOf("plugin:window|monitor_from_point")).toEqual([{ x: 1000, y: 800 }]);
    expect(bridge.commands()).not.toContain("host_front_window");
  });

  it("goes beside the front window, halved on scale 2, and reuses its window", async () => {
    install(2);
    bridge.answer("host_front_window", { window: { ...XTERM, x: 200, y: 200, width: 1600, height: 1200 } });
    const label = await openLocalPanel(AGENT, null);
    expect(label).toBe("panel-local-http___127_0_0_1_9_a_demo");
    expect(bridge.callsOf("plugin:window|monitor_from_point")).toEqual([{ x: 1000, y: 800 }]);
    expect(created()[0]).toMatchObject({
      x: 910,
      y: 130,
      decorations: false,
      skipTaskbar: true,
      focus: true,
    });
    const url = new URL(String(created()[0]!["url"]), "http://x/");
    expect(url.searchParams.get("anchor")).toBe("this-computer");
    expect(decodeURIComponent(url.hash.slice("#panel/".length))).toBe(AGENT.id);
    expect(opened(label)).toEqual([{ open: true, side: "floating" }]);

    await openLocalPanel(AGENT, null);
    expect(created()).toHaveLength(1);
    expect(bridge.callsOf("plugin:window|set_size")).toEqual([{ label, width: 360, height: 540 }]);
    expect(opened(label)).toHaveLength(2);
  });

  it("without a monitor takes the screen's available size", async () => {
    bridge.answer("plugin:window|monitor_from_point", null).answer("plugin:window|current_monitor", null);
    bridge.reject("host_front_window", "no_front_window");
    await openLocalPanel(AGENT, null, false);
    expect(created()[0]).toMatchObject({ x: window.screen.availWidth - 384, y: 24, focus: false });
    expect(bridge.commands()).not.toContain("plugin:window|set_focus");
  });
});

describe("attachPanel", () => {
  it.each([
    [1, "\u200C"],
    [2, "\u200C\u200B"],
    [5, "\u200C\u200B\u200C"],
  ])("tags window %i as its binary digits", (id, tag) => {
    expect(titleTag(id)).toBe(tag);
  });

  it("creates the panel and badge with their addresses, titles and places, then follows and remembers", async () => {
    const label = await attachPanel(AGENT, { window: XTERM, grant: null, reason: "share" });
    expect(label).toBe("panel-attached-http___127_0_0_1_9_a_demo-5");
    const [panel, badge] = created();
    const q = new URL(String(panel!["url"]), "http://x/").searchParams;
    expect(Object.fromEntries(q)).toEqual({
      name: "Demo Agent",
      cast: "demo",
      mood: "",
      anchor: "attached-window",
      window: "5",
      app: "a&b#c%d",
      title: "x=1&y=2",
      appid: "xterm",
      reason: "share",
    });
    expect(panel).toMatchObject({
      title: "Demo Agent — a&b#c%d\u200C\u200B\u200C",
      x: 910,
      y: 130,
      alwaysOnTop: false,
      backgroundThrottling: "disabled",
    });
    const b = new URL(String(badge!["url"]), "http://x/");
    expect(Object.fromEntries(b.searchParams)).toEqual({
      name: "Demo Agent",
      cast: "demo",
      mood: "",
      window: "5",
      panel: label,
    });
    expect(b.hash).toBe(`#badge/${encodeURIComponent(AGENT.id)}`);
    expect(badge).toMatchObject({
      label: "badge-http___127_0_0_1_9_a_demo-5",
      title: "Demo Agent · a&b#c%d\u200C\u200B\u200C",
      x: 788,
      y: 82,
      width: 48,
      height: 48,
      resizable: true,
      visible: true,
      focus: false,
    });
    expect(opened(label)).toEqual([{ open: true, side: "floating" }]);
    expect(bridge.callsOf("attachment_follow")).toEqual([{ agentId: AGENT.id, windowId: 5 }]);
    expect(bridge.callsOf("attachment_remember")).toEqual([
      { agentId: AGENT.id, name: "Demo Agent", castId: "demo", window: XTERM, keep: true },
    ]);
  });

  it.each<[AttachFlags, boolean, boolean]>([
    [{ reattach: true }, false, false],
    [{ shared: true }, true, false],
    [{}, true, true],
  ])("with %o shows the panel: %s, remembers: %s", async (flags, shows, remembers) => {
    await attachPanel(AGENT, { window: XTERM }, flags);
    expect(bridge.commands().includes("plugin:window|show")).toBe(shows);
    expect(bridge.callsOf("attachment_remember").length > 0).toBe(remembers);
    const q = new URL(String(created()[1]!["url"]), "http://x/").searchParams;
    expect(q.get("reattach")).toBe(flags.reattach ? "1" : null);
    expect(q.get("shared")).toBe(flags.shared ? "1" : null);
    if (flags.shared)
      expect(new URL(String(created()[0]!["url"]), "http://x/").searchParams.get("anchor")).toBe(
        "shared-window",
      );
  });

  it("closes both windows and fails with the follower's error", async () => {
    bridge.reject("attachment_follow", "window_gone");
    await expect(attachPanel(AGENT, { window: XTERM })).rejects.toBe("window_gone");
    expect(
      bridge
        .callsOf("plugin:window|close")
        .map((c) => (c as { label: string }).label)
        .sort(),
    ).toEqual(["badge-http___127_0_0_1_9_a_demo-5", "panel-attached-http___127_0_0_1_9_a_demo-5"]);
    expect(bridge.commands()).not.toContain("attachment_remember");
  });

  it("re-attaching creates nothing until both old windows are gone and 100 ms more", async () => {
    vi.useFakeTimers();
    windows.add("panel-attached-http___127_0_0_1_9_a_demo-5").add("badge-http___127_0_0_1_9_a_demo-5");
    // The shell takes a while to destroy a window after close.
    bridge.answer("plugin:window|close", (args: unknown) => {
      setTimeout(() => windows.delete((args as { label: string }).label), 200);
      return null;
    });
    let done = false;
    void attachPanel(AGENT, { window: XTERM }, { reattach: true }).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(200 + REATTACH_SETTLE_MS - 30);
    expect(created()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(60);
    expect(created()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10);
    expect(done).toBe(true);
  });
});

describe("the agent hotkey in main", () => {
  const ROW = {
    id: AGENT.id,
    name: AGENT.name,
    fleetName: "Demo",
    online: true,
    computer: false,
  } as RosterItem;
  let offs: Array<() => void> = [];
  let map: AttachmentMap;
  const open = vi.fn(() => Promise.resolve(true));
  const LOCAL = "panel-local-http___127_0_0_1_9_a_demo";
  function start() {
    vi.useFakeTimers();
    bridge.answer("local_host_agent", "demo").answer("host_front_window", { window: XTERM });
    map = new AttachmentMap();
    const frame = { roster: signal([ROW]), threads: signal<string[]>([]), open };
    offs.push(new AgentHotkey(frame, map, new HostAgent()).start());
  }
  const key = (down: boolean, source: string | null = null) =>
    bridge.inject("agent-hotkey", { down }, { source });
  const holds = (label = LOCAL) =>
    bridge.emitted.filter((e) => e.event === "agent-panel:hold" && e.target === label).map((e) => e.payload);
  afterEach(() => {
    offs.forEach((off) => off());
    offs = [];
    open.mockClear();
  });

  it("a tap opens the this-computer panel, connects the agent and sends no hold", async () => {
    start();
    key(true);
    await vi.advanceTimersByTimeAsync(100);
    key(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(opened(LOCAL)).toEqual([{ open: true, side: "floating" }]);
    expect(open).toHaveBeenCalledWith(AGENT.id, { keepPanels: true });
    expect(holds()).toEqual([]);
  });

  it("a long press holds at 280 ms, a repeat is ignored, local-ready resends, release lets go", async () => {
    start();
    key(true);
    await vi.advanceTimersByTimeAsync(279);
    key(true);
    expect(holds()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(holds()).toEqual([{ down: true }]);
    expect(created()).toHaveLength(1);
    bridge.inject("agent-panel:local-ready", { label: LOCAL }, { source: "panel-local-other" });
    bridge.inject("agent-panel:local-ready", { label: LOCAL }, { source: LOCAL });
    expect(holds()).toEqual([{ down: true }, { down: true }]);
    key(false);
    expect(holds()).toEqual([{ down: true }, { down: true }, { down: false }]);
    bridge.inject("agent-panel:local-ready", { label: LOCAL }, { source: LOCAL });
    expect(holds()).toHaveLength(3);
  });

  it("opens the attached panel when the front window rides with the agent", async () => {
    start();
    const entry = map.add(AGENT.id, XTERM.id);
    key(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(created()).toHaveLength(0);
    expect(opened(entry.panel)).toEqual([{ open: true, side: "floating" }]);
    expect(bridge.emitted.find((e) => e.target === entry.badge)).toMatchObject({
      event: "attachment-panel",
      payload: { open: true },
    });
    expect(holds(entry.panel)).toEqual([{ down: true }]);
  });

  it("does nothing without this computer's agent, or for a key from a window", async () => {
    start();
    key(true, "main");
    await vi.advanceTimersByTimeAsync(300);
    key(false, "main");
    bridge.answer("local_host_agent", "someone-else");
    offs.forEach((off) => off());
    offs = [
      new AgentHotkey({ roster: signal([ROW]), threads: signal([]), open }, map, new HostAgent()).start(),
    ];
    key(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(created()).toHaveLength(0);
    expect(bridge.emitted).toEqual([]);
  });
});
