import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FILE_DRAG_EVENT } from "../core/bridge";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { installMockBridge } from "../core/testing";
import { confirmDialog, DialogHost } from "../app/dialogs";
import { firstRunOffer, JUMP_HINT_KEY, localDay } from "./jumpHintState";
import { MainFrame } from "./MainFrame";
import { createFrameStore, type FrameHooks, type FrameStore } from "./store";
import { createToasts } from "./toasts";

const agent = (name: string, extra: Record<string, unknown> = {}) => ({
  name,
  url: `https://cell.test/a/${name}/`,
  online: true,
  ...extra,
});
const AGENTS = [agent("Ada"), agent("Bo", { purpose: "computer" }), agent("Cy")];
const SIGNED_IN = { signedIn: true, baseUrl: "https://coord.test", email: "pat@example.com", name: "Pat" };

function workspace(
  bridge: MockBridge,
  { status = SIGNED_IN as unknown, agents = AGENTS as unknown[] } = {},
): MockBridge {
  return bridge
    .answer("cached_my_agents", null)
    .answer("platform_capabilities", {
      os: "linux",
      mobile: false,
      primaryModifier: "control",
      selfUpdate: true,
      storeUpdates: false,
    })
    .answer("coordinator_status", status)
    .answer("list_my_agents", agents)
    .answer("list_rooms", { rooms: [{ id: "r1", title: "Launch" }] })
    .answer("list_jobs", { jobs: [] })
    .answer("start_coord_stream", null)
    .answer("coordinator_ui_language", { available: false })
    .answer("workspace_role", "member")
    .answer("wake_cell", "ready")
    .answer("set_device_presence", null)
    .answer("tray_update", null)
    .answer("background_settings", { available: true, loginSupported: true, login: true, loginAsked: true })
    .answer("disconnect", null)
    .answer("connect_my_agent", { card: { name: "card" }, auth: null })
    .answer("mark_inbox_read", null)
    .answer("set_context", null)
    .answer("warm_agents", null);
}

interface Mounted {
  bridge: MockBridge;
  store: FrameStore;
  toasts: ReturnType<typeof createToasts>;
}

function mount(bridge: MockBridge, hooks: Partial<FrameHooks> = {}): Mounted {
  const store = createFrameStore({ trust: createStreamTrust(), hooks });
  const toasts = createToasts();
  render(<MainFrame store={store} toasts={toasts} />);
  return { bridge, store, toasts };
}

// With fake timers: lets answers land, renders happen and effects run.
const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

const key = (init: KeyboardEventInit) => fireEvent.keyDown(window, { ctrlKey: true, ...init });

// The launch links and the device's open link, asked for at start-up.
const LINK_SOURCES = ["plugin:deep-link|get_current", "device_capabilities"];

const listCalls = (bridge: MockBridge) => bridge.calls.filter((c) => c.cmd === "list_my_agents").length;

describe("start-up", () => {
  it("asks the core in the frame's order, signed in", async () => {
    const { bridge } = mount(workspace(installMockBridge()));
    await waitFor(() => expect(bridge.commands()).toContain("wake_cell"));
    // the agent list's own calls (warm-ups, the hosts, connecting the first agent) follow its
    // answer; the deep-link sources are read beside them
    const own = new Set([
      "warm_agents",
      "list_my_hosts",
      "connect_my_agent",
      "mark_inbox_read",
      "me_presence",
      "ui_drive_offers",
      ...LINK_SOURCES,
    ]);
    expect(
      bridge
        .commands()
        .filter((c) => !own.has(c))
        .slice(0, 11),
    ).toEqual([
      "cached_my_agents",
      "platform_capabilities",
      "set_device_presence",
      "coordinator_status",
      "list_my_agents",
      "list_rooms",
      "list_jobs",
      "start_coord_stream",
      "coordinator_ui_language",
      "workspace_role",
      "wake_cell",
    ]);
    expect(bridge.callsOf("list_rooms")).toEqual([{ includeArchived: false }]);
  });

  it("signed out: no workspace reads, the cached roster goes, the sidebar says so", async () => {
    const bridge = workspace(installMockBridge(), { status: { signedIn: false } }).answer(
      "cached_my_agents",
      {
        savedAt: 1,
        agents: [agent("Ada")],
      },
    );
    mount(bridge);
    await screen.findByText("Sign in to see your team.");
    expect(bridge.commands().filter((c) => !LINK_SOURCES.includes(c))).toEqual([
      "cached_my_agents",
      "platform_capabilities",
      "set_device_presence",
      "coordinator_status",
    ]);
    expect(document.querySelector('[data-vantor-view="sign-in"]')).not.toBeNull();
    expect(screen.getByText(/^client v0\.9\.107\+g46ff82b$/)).not.toBeNull();
  });

  it("keeps the spinner when the status cannot be read", async () => {
    const bridge = workspace(installMockBridge()).reject(
      "coordinator_status",
      "coordinator_status: not available in this build yet",
    );
    mount(bridge);
    await waitFor(() => expect(bridge.commands()).toContain("coordinator_status"));
    await act(() => Promise.resolve());
    expect(screen.getByRole("progressbar")).not.toBeNull();
    expect(bridge.commands()).not.toContain("list_my_agents");
  });

  it("shows the rooms error when the list fails, and the empty team when no agent is listed", async () => {
    const bridge = workspace(installMockBridge(), { agents: [] })
      .reject("list_rooms", "list_rooms: not available in this build yet")
      .reject("list_jobs", "list_jobs: not available in this build yet");
    const { store } = mount(bridge);
    await screen.findByText("Rooms couldn’t load. Try again in a moment.");
    screen.getByText("Nobody here yet. Start with one Agent.");
    expect(store.jobsError.value).toBe("list_jobs: not available in this build yet");
  });
});

describe("session end", () => {
  it("drops the account's state and keys, then reads the status again", async () => {
    localStorage.setItem("a2a.chat.draft.v1:scope:ada", "{}");
    localStorage.setItem("a2a_device_id", "0f0e5f0c-1d2b-4c3a-9e8f-7a6b5c4d3e2f");
    const bridge = workspace(installMockBridge());
    const { store } = mount(bridge);
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Ada").url));
    bridge.answer("coordinator_status", { signedIn: false });
    act(() => bridge.inject("coord://session-ended", { reason: "expired" }));
    await screen.findByText("Sign in to see your team.");
    expect(store.place.value.conversation).toBeNull();
    expect(store.rooms.value).toEqual([]);
    expect(localStorage.getItem("a2a.chat.draft.v1:scope:ada")).toBeNull();
    expect(localStorage.getItem("a2a_device_id")).toBe("0f0e5f0c-1d2b-4c3a-9e8f-7a6b5c4d3e2f");
    expect(bridge.callsOf("coordinator_status")).toHaveLength(2);
  });
});

describe("first conversation", () => {
  it("opens the agent opened most recently on this device, without connecting it twice", async () => {
    localStorage.setItem(
      "a2a.agentMru",
      JSON.stringify({ [agent("Ada").url]: 100, [agent("Cy").url]: 300, gone: 900 }),
    );
    const connectAgent = vi.fn(() => Promise.resolve());
    const { store } = mount(workspace(installMockBridge()), { connectAgent });
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Cy").url));
    expect(connectAgent).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[data-vantor-view="chat"]')?.getAttribute("data-vantor-id")).toBe(
      agent("Cy").url,
    );
  });

  it("with no times, the first in sidebar order; when that fails, the first other agent online", async () => {
    const offline = agent("Ada", { online: false, lifecycle: { readiness: { transportReady: false } } });
    const bridge = workspace(installMockBridge(), { agents: [agent("Ab"), offline, agent("Cy")] });
    const connectAgent = vi.fn((a: { name: string }) =>
      a.name === "Ab" ? Promise.reject(new Error("down")) : Promise.resolve(),
    );
    const { store } = mount(bridge, { connectAgent });
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Cy").url));
    expect(connectAgent.mock.calls.map(([a]) => a.name)).toEqual(["Ab", "Cy"]);
  });

  it("waits for the live list while signed in", async () => {
    const bridge = workspace(installMockBridge())
      .answer("cached_my_agents", { savedAt: 5, agents: [agent("Ada")] })
      .reject("list_my_agents", "list_my_agents: not available in this build yet");
    const { store } = mount(bridge);
    await screen.findByText("Ada");
    await waitFor(() => expect(bridge.commands()).toContain("workspace_role"));
    expect(store.place.value.conversation).toBeNull();
    expect(store.agentsSavedAt.value).toBe(5);
  });
});

describe("refresh while running", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  // No chat opens in these, so no route check reads the list in between.
  it("re-reads on focus at most every 5 s, at once after the AI console page", async () => {
    const { bridge, store } = mount(workspace(installMockBridge()).reject("connect_my_agent", "down"));
    await tick();
    expect(listCalls(bridge)).toBe(1);
    window.dispatchEvent(new Event("focus"));
    await tick();
    expect(listCalls(bridge)).toBe(1);
    await tick(5_000);
    window.dispatchEvent(new Event("focus"));
    await tick();
    expect(listCalls(bridge)).toBe(2);
    expect(bridge.calls.filter((c) => c.cmd === "list_jobs")).toHaveLength(2);

    store.noteAiConsoleOpened();
    await tick(1_000);
    window.dispatchEvent(new Event("focus"));
    await tick();
    expect(listCalls(bridge)).toBe(3);
    // only the first focus after the console page skips the spacing
    await tick(1_000);
    window.dispatchEvent(new Event("focus"));
    await tick();
    expect(listCalls(bridge)).toBe(3);
  });

  it("polls every 30 s while visible, every 300 s once the stream is trusted, and re-reads after a gap", async () => {
    const { bridge } = mount(workspace(installMockBridge()).reject("connect_my_agent", "down"));
    await tick();
    await tick(30_000);
    expect(listCalls(bridge)).toBe(2);

    act(() =>
      bridge.inject("coord://stream", { type: "stream.hello", stream_seq: 4, features: ["push_v1"] }),
    );
    await tick(290_000);
    expect(listCalls(bridge)).toBe(2);
    await tick(10_000);
    expect(listCalls(bridge)).toBe(3);

    act(() => bridge.inject("coord://stream", { type: "agent.presence", stream_seq: 6 }));
    await tick();
    expect(listCalls(bridge)).toBe(4);
    act(() => bridge.inject("coord://stream", { type: "agent.presence", stream_seq: 7 }));
    await tick();
    expect(listCalls(bridge)).toBe(4);
  });

  it("re-reads the workspace when the cell wakes", async () => {
    const { bridge } = mount(workspace(installMockBridge()));
    await tick();
    act(() => bridge.inject("coord://cell-woke"));
    await tick();
    expect(listCalls(bridge)).toBe(2);
    expect(bridge.calls.filter((c) => c.cmd === "list_rooms")).toHaveLength(2);
  });

  it("offers to open at login once, 4 s after sign-in, only when it was never asked", async () => {
    const bridge = workspace(installMockBridge())
      .answer("background_settings", {
        available: true,
        loginSupported: true,
        login: false,
        loginAsked: false,
      })
      .answer("set_background_setting", {});
    // The drag tip was seen before: the offer has the window to itself.
    localStorage.setItem(JUMP_HINT_KEY, JSON.stringify({ done: true, days: [] }));
    const { toasts } = mount(bridge);
    await tick();
    await tick(3_900);
    expect(bridge.commands()).not.toContain("background_settings");
    await tick(100);
    expect(bridge.callsOf("set_background_setting")).toEqual([{ key: "loginAsked", value: true }]);
    expect(toasts.current.value?.text).toBe(
      "Open Vantor Chat when you log in? Jump and notifications then work with the window closed.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Turn on" }));
    await tick();
    expect(bridge.callsOf("set_background_setting")).toEqual([
      { key: "loginAsked", value: true },
      { key: "login", value: true },
    ]);
    expect(toasts.current.value?.text).toBe(
      "Vantor Chat will open when you log in. Change it any time in Preferences.",
    );
    await tick(10_000);
    expect(bridge.callsOf("background_settings")).toHaveLength(1);
  });

  it("waits with the open-at-login offer while the drag tip stands, and holds the tip back while it shows", async () => {
    const bridge = workspace(installMockBridge())
      .answer("background_settings", {
        available: true,
        loginSupported: true,
        login: false,
        loginAsked: false,
      })
      .answer("set_background_setting", {});
    const { store, toasts } = mount(bridge);
    await tick();
    act(() => void (store.hinting.value = "https://cell.test/a/ada/"));
    await tick(10_000);
    expect(bridge.commands()).not.toContain("background_settings");
    act(() => void (store.hinting.value = null));
    await tick(3_900);
    expect(bridge.commands()).not.toContain("background_settings");
    await tick(100);
    expect(toasts.current.value?.action?.label).toBe("Turn on");
    expect(firstRunOffer.value).toBe(true);
    act(() => toasts.show({ text: "Something else" }));
    expect(firstRunOffer.value).toBe(false);
  });

  it("keeps a toast above the composer so its input stays readable", async () => {
    const { toasts } = mount(workspace(installMockBridge()));
    await tick();
    const composer = document.createElement("div");
    composer.className = "vantor-composer";
    composer.getBoundingClientRect = () => new DOMRect(0, window.innerHeight - 140, 800, 140);
    document.body.append(composer);
    act(() => toasts.show({ text: "Saved" }));
    const line = document.querySelector<HTMLElement>(".vantor-toast-line")!;
    expect(line.style.bottom).toBe("calc(140px + 0.75rem)");
    composer.remove();
  });

  it("does not offer to open at login when the person was asked before", async () => {
    const { bridge, toasts } = mount(
      workspace(installMockBridge()).answer("background_settings", {
        available: true,
        loginSupported: true,
        login: false,
        loginAsked: true,
      }),
    );
    await tick();
    await tick(4_000);
    expect(bridge.callsOf("background_settings")).toHaveLength(1);
    expect(bridge.commands()).not.toContain("set_background_setting");
    expect(toasts.current.value).toBeNull();
  });
});

describe("tray", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("tells the tray the count and badge 300 ms after they last changed", async () => {
    localStorage.setItem("a2a.prefs.v1", JSON.stringify({ appBadge: false }));
    const { bridge, store } = mount(workspace(installMockBridge()));
    await tick(299);
    expect(bridge.callsOf("tray_update")).toEqual([]);
    await tick(1);
    expect(bridge.callsOf("tray_update")).toEqual([{ needs: 0, badge: false }]);

    act(() => void (store.needs.value = { items: 3, waitingMissions: 0, stuckRuns: 0 }));
    await tick(200);
    act(() => void (store.needs.value = { items: 9_000, waitingMissions: 1_000, stuckRuns: -4 }));
    await tick(299);
    expect(bridge.callsOf("tray_update")).toHaveLength(1);
    await tick(1);
    expect(bridge.callsOf("tray_update")).toEqual([
      { needs: 0, badge: false },
      { needs: 9999, badge: false },
    ]);
  });

  it("counts the needs-you queue read at sign-in for the Now pill, the tray and the roster", async () => {
    const decision = (id: string) => ({
      id,
      kind: "teamwork_decision",
      agent: "Ada",
      can_decide: true,
      binding_digest: id,
    });
    const bridge = workspace(installMockBridge()).answer("needs_you_list", {
      items: [decision("d1"), decision("d2"), { ...decision("d3"), can_decide: false }],
      waiting_missions: [
        { id: "mission:1", title: "One" },
        { id: "mission:2", title: "Two" },
      ],
      unsettled: [{ id: "unsettled:1", runs: [] }],
      snoozed: [],
    });
    const { store } = mount(bridge);
    await tick(1_000);
    await tick(400);
    expect(bridge.commands()).toContain("needs_you_list");
    expect(store.needsCount.value).toBe(5);
    expect(document.querySelector(".vantor-pill-sulphur")?.textContent).toBe("5");
    await tick(400);
    expect(bridge.callsOf("tray_update").at(-1)).toEqual({ needs: 5, badge: true });
    expect(store.agentRoster.waiting.value).toEqual({ "https://cell.test/a/Ada/": 2 });
  });

  it("says nothing to the tray outside the shell", async () => {
    const { bridge } = mount(workspace(installMockBridge({ shell: false })));
    await tick(1_000);
    expect(bridge.commands()).not.toContain("tray_update");
    expect(bridge.listenerCount("tray://action")).toBe(0);
  });

  it.each([
    [{ kind: "needs" }, "needs-you"],
    [{ kind: "settings" }, "preferences"],
    [{ kind: "quit" }, null],
    [null, null],
  ])("tray action %j opens %s", async (payload, view) => {
    const checkForUpdates = vi.fn();
    const { bridge } = mount(workspace(installMockBridge()), { checkForUpdates });
    await tick();
    // The chat is a lazy screen too: the page is compared once it has come, not while it loads.
    await waitFor(() => expect(document.querySelector(".vantor-view-loading")).toBeNull());
    const before = document.body.innerHTML;
    act(() => bridge.inject("tray://action", payload));
    await tick();
    // The needs deck is a lazy screen: it shows once its chunk has loaded.
    if (view)
      await waitFor(() => expect(document.querySelector(`[data-vantor-view="${view}"]`)).not.toBeNull());
    else expect(document.body.innerHTML).toBe(before);
    expect(checkForUpdates).not.toHaveBeenCalled();
  });

  it("starts an announced update check, unless the platform updates through a store", async () => {
    const checkForUpdates = vi.fn();
    const { bridge } = mount(workspace(installMockBridge()), { checkForUpdates });
    await tick();
    act(() => bridge.inject("tray://action", { kind: "update" }));
    expect(checkForUpdates).toHaveBeenCalledWith(true);

    const store = workspace(installMockBridge()).answer("platform_capabilities", { storeUpdates: true });
    const other = vi.fn();
    mount(store, { checkForUpdates: other });
    await tick();
    act(() => store.inject("tray://action", { kind: "update" }));
    expect(other).not.toHaveBeenCalled();
  });
});

describe("keyboard shortcuts", () => {
  it("Ctrl+number opens that Team row, computers not counted; a missing row does nothing", async () => {
    const { store } = mount(workspace(installMockBridge()));
    await screen.findByText("Cy");
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Ada").url));
    key({ key: "2", code: "Digit2" });
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Cy").url));
    key({ key: "5", code: "Digit5" });
    key({ key: "1", code: "Digit1", shiftKey: true });
    await act(() => Promise.resolve());
    expect(store.place.value.conversation).toBe(agent("Cy").url);
    expect(screen.getByTitle(/^Cy — Ctrl\+2\s/)).not.toBeNull();
  });

  it("Ctrl+, opens Preferences unless the person drives an agent's screen; Ctrl+Alt+N the needs panel", async () => {
    const { store } = mount(workspace(installMockBridge()));
    await screen.findByText("Cy");
    act(() => void (store.drivingScreen.value = true));
    key({ key: "," });
    expect(store.sheet.value).toBeNull();
    act(() => void (store.drivingScreen.value = false));
    key({ key: ",", repeat: true });
    expect(store.sheet.value).toBeNull();
    key({ key: "," });
    await screen.findByRole("dialog", { name: "Preferences" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));

    key({ key: "˜", code: "KeyN", metaKey: true, ctrlKey: false, altKey: true });
    await waitFor(() => expect(document.querySelector('[data-vantor-view="needs-you"]')).not.toBeNull());
    expect(document.querySelector(".vantor-pane")?.hasAttribute("inert")).toBe(true);
  });

  it("Ctrl+K opens and closes the palette; choosing an entry runs it and closes the palette", async () => {
    const { store } = mount(workspace(installMockBridge()));
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Ada").url));
    key({ key: "k", code: "KeyK" });
    const input = await screen.findByPlaceholderText("Type a name or a command");
    key({ key: "k", code: "KeyK" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Commands" })).toBeNull());

    key({ key: "k", code: "KeyK" });
    fireEvent.input(await screen.findByPlaceholderText("Type a name or a command"), {
      target: { value: "watch cy" },
    });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Watch Cy’s screenComputers"]);
    fireEvent.keyDown(screen.getByPlaceholderText("Type a name or a command"), { key: "Enter" });
    await waitFor(() =>
      expect(store.place.value).toMatchObject({ conversation: agent("Cy").url, tool: "screen" }),
    );
    expect(screen.queryByRole("dialog", { name: "Commands" })).toBeNull();
    expect(input.isConnected).toBe(false);

    key({ key: "k", code: "KeyK" });
    fireEvent.input(await screen.findByPlaceholderText("Type a name or a command"), {
      target: { value: "zzz" },
    });
    screen.getByText("No matches.");
  });
  it("the palette's settings entry opens the agent's console page, its recovery card in the chat", async () => {
    const { store } = mount(
      workspace(installMockBridge())
        .reject("open_console_sheet", "sheet: HTTP 500")
        .reject("console_base_url", "no console"),
    );
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Ada").url));
    key({ key: "k", code: "KeyK" });
    fireEvent.input(await screen.findByPlaceholderText("Type a name or a command"), {
      target: { value: "ada’s settings" },
    });
    fireEvent.keyDown(screen.getByPlaceholderText("Type a name or a command"), { key: "Enter" });
    const card = await screen.findByText("Couldn’t open settings");
    expect(card.closest("[data-vantor-view=chat]")).not.toBeNull();
    expect(store.sheet.value).toBeNull();
  });
});

describe("preferences", () => {
  it("turning developer tools off moves an open terminal to the screen", async () => {
    localStorage.setItem("vantor-developer-tools", "on");
    const { store } = mount(workspace(installMockBridge()));
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Ada").url));
    act(() => store.openTool("terminal"));
    key({ key: "," });
    const dialog = await screen.findByRole("dialog", { name: "Preferences" });
    fireEvent.click(within(dialog).getByRole("switch", { name: "Show developer tools" }));
    await waitFor(() => expect(store.place.value.tool).toBe("screen"));

    // Turned on again it does not bring the terminal back, nor move another tool.
    act(() => store.openTool("files"));
    fireEvent.click(within(dialog).getByRole("switch", { name: "Show developer tools" }));
    fireEvent.click(within(dialog).getByRole("switch", { name: "Show developer tools" }));
    await act(() => Promise.resolve());
    expect(store.place.value.tool).toBe("files");
  });
});

describe("drop overlay", () => {
  const drag = (
    bridge: MockBridge,
    type: string,
    paths: string[] = [],
    position: { x: number; y: number } | null = null,
  ) => act(() => bridge.inject(FILE_DRAG_EVENT, { type, paths, position }, { target: "main" }));

  afterEach(() => {
    document.elementFromPoint = () => null;
  });

  it("shows over an open chat and hands the dropped paths to its attachments", async () => {
    const { bridge, store } = mount(workspace(installMockBridge()));
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Ada").url));
    drag(bridge, "enter");
    screen.getByText("Drop files to attach");
    drag(bridge, "leave");
    expect(screen.queryByText("Drop files to attach")).toBeNull();
    drag(bridge, "over");
    drag(bridge, "drop", ["/home/pat/a.txt", "/home/pat/b.png"], { x: 500, y: 300 });
    expect(screen.queryByText("Drop files to attach")).toBeNull();
    // The open chat's composer takes them over.
    await waitFor(() =>
      expect(store.agentRoster.threadOf(agent("Ada").url)?.attachments).toEqual([
        "/home/pat/a.txt",
        "/home/pat/b.png",
      ]),
    );
    expect(store.attachments.value).toEqual({});
  });

  it("leaves a drop on an active desktop drop zone to that zone, and shows nothing without a chat", async () => {
    const { bridge, store } = mount(workspace(installMockBridge()));
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Ada").url));
    const zone = document.createElement("div");
    zone.setAttribute("data-desktop-drop-zone", "active");
    const inner = zone.appendChild(document.createElement("span"));
    document.body.appendChild(zone);
    document.elementFromPoint = () => inner;
    drag(bridge, "drop", ["/tmp/x"], { x: 10, y: 10 });
    expect(store.attachments.value).toEqual({});
    zone.remove();

    act(() => store.openNow());
    drag(bridge, "enter");
    expect(screen.queryByText("Drop files to attach")).toBeNull();
    drag(bridge, "drop", ["/tmp/y"]);
    expect(store.attachments.value).toEqual({});
  });
});

describe("jump hint", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("shows 3 s after a conversation opens, once a day, until Got it", async () => {
    const { store } = mount(workspace(installMockBridge()));
    await tick();
    expect(store.place.value.conversation).toBe(agent("Ada").url);
    await tick(2_900);
    expect(screen.queryByText("Got it")).toBeNull();
    await tick(100);
    const hint = screen.getByRole("button", { name: "Got it" });
    expect(hint.closest(".vantor-jump-hint")?.textContent).toContain("Drag Ada onto your Desktop");
    expect(document.querySelector(".vantor-team-row.is-hinting")?.textContent).toContain("Ada");
    expect(JSON.parse(localStorage.getItem(JUMP_HINT_KEY) ?? "{}")).toEqual({
      done: false,
      days: [localDay()],
    });

    fireEvent.click(hint);
    await tick();
    expect(screen.queryByText("Got it")).toBeNull();
    expect(document.querySelector(".is-hinting")).toBeNull();
    expect(JSON.parse(localStorage.getItem(JUMP_HINT_KEY) ?? "{}")).toMatchObject({ done: true });
  });

  it("does not show again on a day it showed, nor after three days", async () => {
    for (const days of [[localDay()], ["2026-01-01", "2026-01-02", "2026-01-03"]]) {
      localStorage.setItem(JUMP_HINT_KEY, JSON.stringify({ done: false, days }));
      mount(workspace(installMockBridge()));
      await tick(5_000);
      expect(screen.queryByText("Got it")).toBeNull();
    }
  });
});

describe("modal dialogs and the keyboard", () => {
  const focusOn = (el: HTMLElement) => act(() => el.focus());
  const press = (init: KeyboardEventInit) =>
    act(() => void fireEvent.keyDown(document.activeElement ?? document.body, init));
  const active = () => document.activeElement as HTMLElement;
  const stops = (root: HTMLElement) =>
    Array.from(root.querySelectorAll<HTMLElement>("button:not([disabled]), input, [tabindex='0']"));
  const sidebar = () => screen.getByRole("complementary", { name: "Your team" });

  interface Row {
    name: string;
    // Focuses the opener, opens the dialog and answers the opener.
    open: () => Promise<HTMLElement>;
    dialog: () => HTMLElement | null;
    // The page behind that is inert while the dialog is open.
    behind: () => HTMLElement;
  }
  const byRole = (role: string, name: string) => () => screen.queryByRole(role, { name });
  const rows: Row[] = [
    {
      name: "Preferences (Ctrl+,)",
      open: async () => {
        const opener = screen.getByRole("button", { name: "Collapse the sidebar" });
        await focusOn(opener);
        key({ key: "," });
        await screen.findByRole("dialog", { name: "Preferences" });
        return opener;
      },
      dialog: byRole("dialog", "Preferences"),
      behind: sidebar,
    },
    {
      name: "the palette (Ctrl+K)",
      open: async () => {
        const opener = screen.getByRole("button", { name: "Collapse the sidebar" });
        await focusOn(opener);
        key({ key: "k", code: "KeyK" });
        await screen.findByRole("dialog", { name: "Commands" });
        return opener;
      },
      dialog: byRole("dialog", "Commands"),
      behind: sidebar,
    },
    {
      name: "New Room (the sidebar's button)",
      open: async () => {
        const opener = screen.getByRole("button", { name: "New Room" });
        await focusOn(opener);
        fireEvent.click(opener);
        await screen.findByRole("dialog", { name: "New Room" });
        return opener;
      },
      dialog: byRole("dialog", "New Room"),
      behind: () => document.querySelector<HTMLElement>("main.vantor-main")!,
    },
    {
      name: "the sign-out question (the account menu)",
      open: async () => {
        // Chosen from the keyboard: the item has focus, and goes with its menu.
        const opener = screen.getByRole("button", { name: "Account" });
        await focusOn(opener);
        fireEvent.click(opener);
        const item = await screen.findByRole("menuitem", { name: "Sign out" });
        await focusOn(item);
        fireEvent.click(item);
        await screen.findByRole("dialog", { name: "Sign out of Vantor?" });
        return opener;
      },
      dialog: byRole("dialog", "Sign out of Vantor?"),
      behind: sidebar,
    },
  ];

  it.each(rows)("$name: focus in, Tab cycles, the page inert, Escape closes, focus back", async (row) => {
    const { store } = mount(workspace(installMockBridge()));
    render(<DialogHost />);
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Ada").url));
    // The composer takes focus when the first chat opens; the opener is focused after that.
    await waitFor(() => expect(active().tagName).toBe("TEXTAREA"));
    const opener = await row.open();
    const dialog = row.dialog()!;
    await waitFor(() => expect(dialog.contains(active())).toBe(true));
    expect(row.behind().closest("[inert]")).not.toBeNull();

    const inside = stops(dialog);
    const first = inside[0]!;
    const last = inside[inside.length - 1]!;
    await focusOn(last);
    await press({ key: "Tab" });
    expect(active()).toBe(first);
    await press({ key: "Tab", shiftKey: true });
    expect(active()).toBe(last);

    await press({ key: "Escape" });
    await waitFor(() => expect(row.dialog()).toBeNull());
    expect(active()).toBe(opener);
    expect(document.querySelector("[inert]")).toBeNull();
  });

  it("the needs panel takes focus, keeps Tab inside, leaves the sidebar usable and gives focus back", async () => {
    const { store } = mount(workspace(installMockBridge()).answer("needs_list", { items: [] }));
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Ada").url));
    // The composer is the opener: it sits in the pane the panel makes inert.
    await waitFor(() => expect(active().tagName).toBe("TEXTAREA"));
    const opener = active();
    key({ key: "˜", code: "KeyN", metaKey: true, ctrlKey: false, altKey: true });
    const panel = await waitFor(() => {
      const el = document.querySelector<HTMLElement>(".vantor-deck.is-panel");
      expect(el).not.toBeNull();
      return el!;
    });
    await waitFor(() => expect(panel.contains(active())).toBe(true));
    expect(document.querySelector(".vantor-pane")?.hasAttribute("inert")).toBe(true);
    expect(sidebar().closest("[inert]")).toBeNull();

    const inside = stops(panel);
    await focusOn(inside[inside.length - 1]!);
    await press({ key: "Tab" });
    expect(active()).toBe(inside[0]);
    // Shift+Tab as the webview reports it.
    await press({ key: "Unidentified", code: "Tab", shiftKey: true });
    expect(active()).toBe(inside[inside.length - 1]);

    act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    await waitFor(() => expect(document.querySelector(".vantor-deck")).toBeNull());
    expect(active()).toBe(opener);
  });

  it("a dialog over a dialog: Escape closes the top one only, and each gives focus back in turn", async () => {
    const { store } = mount(workspace(installMockBridge()));
    render(<DialogHost />);
    await waitFor(() => expect(store.place.value.conversation).toBe(agent("Ada").url));
    await waitFor(() => expect(active().tagName).toBe("TEXTAREA"));
    const opener = screen.getByRole("button", { name: "Collapse the sidebar" });
    await focusOn(opener);
    key({ key: "," });
    const prefs = await screen.findByRole("dialog", { name: "Preferences" });
    await waitFor(() => expect(prefs.contains(active())).toBe(true));
    const inPrefs = active();
    let answered: boolean | undefined;
    act(() => void confirmDialog({ message: "Sure?" }).then((yes) => (answered = yes)));
    const question = await screen.findByRole("dialog", { name: "" });
    await waitFor(() => expect(question.contains(active())).toBe(true));
    expect(prefs.closest("[inert]")).not.toBeNull();

    await press({ key: "Escape" });
    await waitFor(() => expect(answered).toBe(false));
    expect(screen.getByRole("dialog", { name: "Preferences" })).toBe(prefs);
    expect(active()).toBe(inPrefs);
    expect(prefs.closest("[inert]")).toBeNull();
    await press({ key: "Escape" });
    await waitFor(() => expect(store.sheet.value).toBeNull());
    expect(active()).toBe(opener);
  });
});
