import { signal } from "@preact/signals";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PendingDesktopJump } from "../account/links";
import { setTransport } from "../core/bridge";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import type { MyAgent, RosterItem } from "../frame/records";
import { DesktopOpening } from "./opening";
import { desktopAddress, desktopLabel, DesktopOpener, guardPopOut, HostAgent } from "./popOut";

let bridge: MockBridge;
let windows: string[];
const notices = { show: vi.fn(), showError: vi.fn() };
const connect = vi.fn(async () => true);

beforeEach(() => {
  vi.useFakeTimers();
  windows = ["main"];
  bridge = installMockBridge({ shell: true, label: "main" });
  bridge.answer("plugin:window|get_all_windows", () => [...windows]);
  bridge.answer("plugin:webview|create_webview_window", (args: unknown) => {
    windows.push((args as { label: string }).label);
    return null;
  });
  for (const op of ["unminimize", "show", "set_focus"]) bridge.answer(`plugin:window|${op}`, null);
  bridge.answer("plugin:window|scale_factor", 1);
  bridge.answer("plugin:window|is_visible", true);
  notices.show.mockReset();
  notices.showError.mockReset();
  connect.mockClear();
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

const created = () =>
  bridge.callsOf("plugin:webview|create_webview_window") as Array<Record<string, unknown>>;
const opener = () => new DesktopOpener({ notices, connect });

describe("opening a popped-out window", () => {
  it.each([
    ["https://h/a/team:bot", "desktop-https___h_a_team_bot"],
    ["ok_id-1", "desktop-ok_id-1"],
  ])("labels %s as %s", (id, label) => expect(desktopLabel(id)).toBe(label));

  it("creates one undecorated window and only refocuses it the second time", async () => {
    const o = opener();
    expect(await o.open("https://h/a/demo", "Demo", null, { castId: "c1", mood: "calm" })).toBe(
      "desktop-https___h_a_demo",
    );
    expect(created()).toHaveLength(1);
    expect(created()[0]).toMatchObject({
      title: "Demo — Desktop",
      width: 1100,
      height: 700,
      minWidth: 200,
      minHeight: 120,
      decorations: false,
      visible: false,
      focus: true,
    });
    expect(created()[0]).not.toHaveProperty("x");
    expect(connect).toHaveBeenCalledWith("https://h/a/demo", "Demo", "desktop-https___h_a_demo");

    await o.open("https://h/a/demo", "Demo", null);
    expect(created()).toHaveLength(1);
    expect(bridge.callsOf("plugin:window|set_focus")).toHaveLength(1);
    expect(bridge.emitted.filter((e) => e.event === "desktop-window-view")).toEqual([]);

    await o.open("https://h/a/demo", "Demo", null, { view: "files" });
    expect(bridge.emitted.filter((e) => e.event === "desktop-window-view")).toEqual([
      {
        event: "desktop-window-view",
        payload: { view: "files", window: null, app: null },
        target: "desktop-https___h_a_demo",
      },
    ]);
  });

  it("never shows one agent's window for another whose id maps to the same label", async () => {
    const o = opener();
    await o.open("https://h/a/sales.bot", "Sales", null);
    expect(await o.open("https://h/a/sales_bot", "Sales Bot", null)).toBeNull();
    expect(created()).toHaveLength(1);
    expect(bridge.callsOf("plugin:window|set_focus")).toEqual([]);
    expect(notices.show).toHaveBeenCalledWith({ text: "Couldn’t open Sales Bot’s screen." });
    // once the first window is gone the label is free again
    windows = ["main"];
    expect(await o.open("https://h/a/sales_bot", "Sales Bot", null)).toBe("desktop-https___h_a_sales_bot");
  });

  it("puts the top edge centre under a drop point, in main's logical pixels", async () => {
    bridge.answer("plugin:window|scale_factor", 2);
    await opener().open("a", "A", { x: 2000, y: 500 });
    expect(created()[0]).toMatchObject({ x: 450, y: 238 });
  });

  it("carries the options in the address, each read back as text", () => {
    const url = desktopAddress("team/a b", "Ada & co", { castId: "c", window: 0, view: "screen" });
    const [query, hash] = url.replace("index.html?", "").split("#");
    const q = new URLSearchParams(query);
    expect(q.get("name")).toBe("Ada & co");
    expect(q.get("window")).toBe("");
    expect(q.get("view")).toBe("screen");
    expect(hash).toBe("desktop/team%2Fa%20b");
  });

  it("shows the window after 1.5 s when it is still hidden", async () => {
    bridge.answer("plugin:window|is_visible", false);
    await opener().open("a", "A", null);
    await vi.advanceTimersByTimeAsync(1_499);
    expect(bridge.callsOf("plugin:window|show")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf("plugin:window|show")).toEqual([{ label: "desktop-a" }]);
  });

  it("brings main forward and says so when the window cannot be created", async () => {
    bridge.reject("plugin:webview|create_webview_window", "no display");
    bridge.answer("show_main_window", null);
    expect(await opener().open("a", "Ada", null)).toBeNull();
    expect(bridge.commands()).toContain("show_main_window");
    expect(notices.showError).toHaveBeenCalledWith("Couldn’t open Ada’s screen.", "no display");
    expect(connect).not.toHaveBeenCalled();
  });
});

describe("guards", () => {
  const subject = { id: "a", name: "Ada", fleetName: "ada", hasComputer: true, inSetup: false };

  it("checks the computer, then the setup, then the host agent", async () => {
    const host = new HostAgent();
    bridge.answer("local_host_agent", "ADA");
    const cases: Array<[Partial<typeof subject>, boolean, string | null]> = [
      [
        { hasComputer: false, inSetup: true },
        true,
        "Ada doesn’t have a computer. Choose one in their chat first.",
      ],
      [
        { inSetup: true },
        true,
        "Ada’s screen is part of a setup with you. Finish it, or take control here first.",
      ],
      [{}, true, "Ada runs on this computer — their desktop is the screen you’re looking at."],
      [{}, false, null],
    ];
    for (const [over, explicit, expected] of cases)
      expect(await guardPopOut({ ...subject, ...over }, explicit, true, host)).toBe(expected);
  });

  // Through main's opener, as a jump-out button asks; the second press must know Ada runs here.
  it.each([
    ["answers after 3 s", 10_000, 1],
    ["never answers", 10_000, 2],
    ["fails", 10_000, 2],
    ["answers at once", 29_000, 1],
    ["answers at once", 31_000, 2],
  ] as const)(
    "keeps only answers: a host agent lookup that %s, pressed again at %i ms",
    async (how, at, asks) => {
      let now = 0;
      const f = {
        roster: signal<RosterItem[]>([]),
        signedIn: signal(true),
        agentsLoaded: signal(true),
        platform: signal({ mobile: false }),
        setup: { flows: signal(new Map()) },
        agentRoster: { connectForScreen: vi.fn(async () => true), rowOf: () => null },
        revealMainWindow: vi.fn(),
      };
      const opening = new DesktopOpening(f, notices, { now: () => now, available: () => true });
      const ada: RosterItem = {
        id: "https://h/a/ada",
        name: "Ada",
        fleetName: "ada",
        online: true,
        computer: false,
        agent: { url: "https://h/a/ada", name: "ada" } as MyAgent,
      };
      if (how === "fails") bridge.rejectOnce("local_host_agent", "no host");
      else bridge.answerOnce("local_host_agent", "ADA");
      if (how === "answers after 3 s") bridge.delay("local_host_agent", 3_000);
      if (how === "never answers") bridge.delay("local_host_agent", 1e9);
      const press = async () => {
        const opened = opening.popOut(ada);
        await vi.advanceTimersByTimeAsync(3_000);
        return opened;
      };
      await press();
      bridge.delay("local_host_agent", 0);
      bridge.answer("local_host_agent", "ada");
      now = at;
      expect(await press()).toBeNull();
      expect(bridge.callsOf("local_host_agent")).toHaveLength(asks);
      expect(notices.show).toHaveBeenLastCalledWith({
        text: "Ada runs on this computer — their desktop is the screen you’re looking at.",
      });
    },
  );
});

describe("desktop jumps", () => {
  const agent = (name: string): RosterItem => ({
    id: `https://h/a/${name}`,
    name: name.toUpperCase(),
    fleetName: name,
    online: true,
    computer: false,
    agent: { url: `https://h/a/${name}`, name } as MyAgent,
  });

  function frame(now: () => number) {
    const f = {
      roster: signal<RosterItem[]>([agent("ada")]),
      signedIn: signal(false),
      agentsLoaded: signal(false),
      platform: signal({ mobile: false }),
      setup: { flows: signal(new Map()) },
      agentRoster: {
        connectForScreen: vi.fn(async () => true),
        rowOf: (id: string) =>
          id === agent("ada").id
            ? { castId: "cast-ada", status: { mood: "focused", sentence: "Writing the report" } }
            : null,
      },
      revealMainWindow: vi.fn(),
    };
    const toasts = { show: vi.fn(), showError: vi.fn() };
    const opening = new DesktopOpening(f, toasts, { now, available: () => true });
    const pending = signal<PendingDesktopJump | null>(null);
    const off = opening.watchJumps(pending);
    return { f, toasts, pending, off };
  }

  it("waits for the sign-in and the list, and drops a jump older than 120 s", async () => {
    let now = 0;
    const { f, pending, off } = frame(() => now);
    bridge.answer("local_host_agent", null);
    pending.value = { agent: "ADA", at: 0, source: "stream" };
    now = 121_000;
    f.signedIn.value = true;
    f.agentsLoaded.value = true;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(created()).toEqual([]);
    pending.value = { agent: "ADA", at: 120_000, source: "stream" };
    await vi.advanceTimersByTimeAsync(3_000);
    expect(created()).toHaveLength(1);
    // The window waits with the face and the status line the sidebar shows.
    const q = new URL(String(created()[0]?.["url"]), "http://x/").searchParams;
    expect([q.get("cast"), q.get("mood"), q.get("status")]).toEqual([
      "cast-ada",
      "focused",
      "Writing the report",
    ]);
    off();
  });

  it("asks before a link opens anything, for 20 s, and names an unknown agent", async () => {
    const { f, toasts, pending, off } = frame(() => 0);
    f.signedIn.value = true;
    f.agentsLoaded.value = true;
    pending.value = { agent: "ada", at: 0, source: "link" };
    await flushPromises();
    expect(created()).toEqual([]);
    expect(toasts.show).toHaveBeenCalledWith(
      expect.objectContaining({ text: "A link asked to open ADA’s screen here.", durationMs: 20_000 }),
    );
    pending.value = { agent: "zed", at: 0, source: "stream" };
    await flushPromises();
    expect(toasts.show).toHaveBeenLastCalledWith({
      text: "zed isn’t one of the Agents in the account Vantor Chat is signed in to.",
    });
    expect(f.revealMainWindow).toHaveBeenCalled();
    off();
  });

  it("opens a card's window on the agent's screen, and leaves cards without one to main", async () => {
    const { f, toasts, off } = frame(() => 0);
    const opening = new DesktopOpening(f, toasts, { available: () => true });
    expect(opening.openCard(agent("ada"), null)).toBe(false);
    expect(opening.openCard(agent("ada"), 7)).toBe(true);
    await flushPromises(20);
    const url = new URL(String(created()[0]?.["url"]), "http://x/");
    expect([url.searchParams.get("view"), url.searchParams.get("window")]).toEqual(["screen", "7"]);
    expect(new DesktopOpening(f, toasts, { available: () => false }).openCard(agent("ada"), 7)).toBe(false);
    off();
  });
});
