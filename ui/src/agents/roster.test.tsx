import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readStatus, sortedRoster } from "../frame/records";
import { activateCatalogue, ENGLISH, setFormatLocale } from "../i18n/runtime";
import { formatRelativeTime } from "../i18n";
import { Sidebar } from "../frame/Sidebar";
import { createFrameStore, FrameContext, type FrameStore } from "../frame/store";
import { createToasts, type Toasts } from "../frame/toasts";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { flushPromises, installMockBridge } from "../core/testing";
import { forgetAutoPicks } from "../chat/autoPick";
import { noAiNotice } from "./rows";
import { WorkbenchTabs } from "./WorkbenchTabs";

const URL_OF = (name: string) => `https://cell.test/a/${name}/`;
const ready = { online: true, authReady: true, transportReady: true, turnAdmitted: true };
const onMac = {
  phase: "running",
  readiness: ready,
  evidence: {},
  placement: { desiredKind: "mac", currentKind: "mac", generation: 1, hasComputer: true },
};
const agent = (name: string, extra: Record<string, unknown> = {}) => ({
  name,
  url: URL_OF(name),
  online: true,
  lifecycle: onMac,
  ...extra,
});
const RESTING = {
  online: false,
  lifecycle: {
    phase: "parked",
    readiness: { online: false },
    evidence: {},
    placement: { desiredKind: "parked", hasComputer: false, generation: 3 },
  },
};
const NO_COMPUTER = { lifecycle: { ...onMac, placement: { desiredKind: "gke", hasComputer: false } } };
const AGENTS = [
  agent("ada", { displayName: "Ada", glance: { home: "mac", owner: "you", os: "mac" } }),
  agent("bo", { displayName: "Bo", ...RESTING }),
  agent("cy", { displayName: "Cy", ...NO_COMPUTER }),
  agent("pc", { displayName: "Pat's PC", purpose: "computer", aiChosen: false }),
  agent("lab", { displayName: "Lab", purpose: "computer", aiChosen: true }),
];
const SIGNED_IN = { signedIn: true, baseUrl: "https://coord.test", email: "pat@example.com", name: "Pat" };

function script(bridge: MockBridge, agents: unknown[] = AGENTS): MockBridge {
  return bridge
    .answer("list_my_agents", agents)
    .answer("list_rooms", { rooms: [] })
    .answer("list_jobs", { jobs: [] })
    .answer("connect_my_agent", { card: { name: "ada-card", url: URL_OF("ada") }, auth: null })
    .answer("mark_inbox_read", null)
    .answer("warm_agents", null)
    .answer("set_context", null)
    .answer("disconnect", null);
}

let stops: Array<() => void> = [];
afterEach(() => {
  stops.forEach((stop) => stop());
  stops = [];
});

interface Setup {
  bridge: MockBridge;
  store: FrameStore;
  toasts: Toasts;
}

function setup(bridge: MockBridge = script(installMockBridge()), { signedIn = true } = {}): Setup {
  const toasts = createToasts();
  const store = createFrameStore({ trust: createStreamTrust(), toasts });
  store.setStatus(readStatus(signedIn ? SIGNED_IN : { signedIn: false })!);
  stops.push(store.agentRoster.start());
  return { bridge, store, toasts };
}

function renderSidebar(store: FrameStore, jump = true) {
  return render(
    <FrameContext.Provider value={store}>
      <Sidebar rtl={false} jump={jump} />
    </FrameContext.Provider>,
  );
}

const settle = () => act(() => flushPromises());
const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const listCalls = (bridge: MockBridge) => bridge.callsOf("list_my_agents").length;
const row = (name: string) => screen.getByText(name).closest("li") as HTMLElement;
const statusText = (name: string) => row(name).querySelector(".vantor-row-status")?.textContent;

describe("the sidebar rows", () => {
  it("sorts by name in the interface language's collation, then by id", async () => {
    const { store } = setup(
      script(installMockBridge(), [
        agent("zoe"),
        agent("b", { displayName: "Émile" }),
        agent("a10", { displayName: "Agent 10" }),
        agent("sam2", { displayName: "Sam" }),
        agent("a2", { displayName: " Agent 2 " }),
        agent("sam1", { displayName: "Sam" }),
        agent("x", { displayName: "   " }),
      ]),
    );
    await store.loadAgents();
    expect(store.agentRoster.team.value.map((r) => [r.name, r.item.fleetName])).toEqual([
      ["Agent 2", "a2"],
      ["Agent 10", "a10"],
      ["Émile", "b"],
      ["Sam", "sam1"],
      ["Sam", "sam2"],
      ["x", "x"],
      ["zoe", "zoe"],
    ]);
  });

  // The format locale follows the first device language; the interface may be another one.
  it.each([
    ["de", "sv", ["Zora", "Ärni"], ["Ärni", "Zora"]],
    ["es", "en", ["Ñandú", "Nube"], ["Nube", "Ñandú"]],
  ])("sorts in the %s interface's collation under the %s format locale", (ui, format, names, order) => {
    activateCatalogue(ui, ENGLISH, "ltr");
    setFormatLocale(format);
    try {
      expect(
        sortedRoster(names.map((n) => agent(n.toLowerCase(), { displayName: n }))).map((r) => r.name),
      ).toEqual(order);
    } finally {
      activateCatalogue("en", ENGLISH, "ltr");
      setFormatLocale("en");
    }
  });

  it("shows status, place, unread and the computers' rows", async () => {
    const { bridge, store } = setup();
    bridge.answer("list_my_hosts", [{ computerAgents: ["lab"], viewOnlyReason: "Watch only here" }]);
    await store.loadAgents();
    await store.agentRoster.hosts.use();
    act(() => void (store.agentRoster.unread.value = { [URL_OF("ada")]: 12, [URL_OF("bo")]: 3 }));
    act(() => void (store.agentRoster.waiting.value = { [URL_OF("bo")]: 1 }));
    renderSidebar(store);

    expect(statusText("Ada")).toBe("Active now · Mac");
    expect(row("Ada").querySelector(".vantor-unread")?.textContent).toBe("9+");
    expect(statusText("Bo")).toBe("Waiting for you");
    expect(row("Bo").querySelector(".vantor-row-status")?.classList.contains("is-warning")).toBe(true);
    expect(row("Bo").querySelector(".vantor-unread")?.textContent).toBe("3");
    expect(statusText("Cy")).toBe("Needs a computer");
    expect(row("Cy").querySelector(".vantor-unread")).toBeNull();

    const computers = screen.getByRole("region", { name: "Your computers" });
    expect(computers.textContent).toContain("Pat's PCNo AI yet");
    expect(computers.textContent).toContain("LabYour computer");
    expect(screen.getByRole("button", { name: "Open Pat's PC’s screen" }).textContent).toBe("Open screen");
    expect(screen.getByRole("button", { name: "Watch Lab’s screen" }).textContent).toBe("Watch screen");
  });

  it("lets the stream's presence, by agent name, win over the list's", async () => {
    const { store } = setup();
    await store.loadAgents();
    act(() => store.agentRoster.setPresence("ada", { online: false, lastSeen: null }));
    renderSidebar(store);
    expect(statusText("Ada")).toBe("Offline · Mac");
  });

  it("rebuilds only the rows whose agent changed, and every row once its time labels may have moved", async () => {
    let now = Date.UTC(2026, 11, 15, 12, 0, 0);
    const store = createFrameStore({ trust: createStreamTrust(), toasts: createToasts(), now: () => now });
    store.setStatus(readStatus(SIGNED_IN)!);
    script(installMockBridge());
    await store.loadAgents();
    const rowOf = (name: string) => store.agentRoster.rows.value.find((r) => r.item.fleetName === name);
    const [ada, bo] = [rowOf("ada"), rowOf("bo")];

    store.agentRoster.setPresence("ada", { online: false, lastSeen: now - 30_000 });
    expect(rowOf("ada")).not.toBe(ada);
    expect(rowOf("ada")?.status.sentence).toBe("Offline");
    expect(rowOf("bo")).toBe(bo);

    // The same inputs a while later: the "ago" of the offline agent is read again.
    now += 90_000;
    store.agentRoster.unread.value = { [URL_OF("cy")]: 1 };
    expect(rowOf("bo")).not.toBe(bo);
    expect(rowOf("ada")?.availability.label).toBe(`Active ${formatRelativeTime(now - 120_000, now)}`);

    // Another language: every row's texts come from its catalogue.
    const before = rowOf("cy");
    act(() => activateCatalogue("en", ENGLISH, "ltr"));
    expect(rowOf("cy")).not.toBe(before);
  });

  it("tells what a message to a computer without AI meets", async () => {
    const computers = [
      agent("pc", { displayName: "Pat's PC", purpose: "computer", aiChosen: false, canChooseAi: true }),
      agent("lab", { purpose: "computer", aiChosen: false }),
      agent("ok", { purpose: "computer", aiChosen: true }),
    ];
    const { store } = setup(script(installMockBridge(), computers));
    await store.loadAgents();
    expect(store.agentRoster.computers.value.map(noAiNotice)).toEqual([
      "lab has no AI yet, so it can’t talk. Only the person who owns it can choose one.",
      null,
      "Choose how Pat's PC thinks before talking to it.",
    ]);
  });

  it.each([
    [
      true,
      "Ada",
      "Ada — Ctrl+1\ndrag out to open their desktop in its own window, or onto Rooms\nOn your Mac",
    ],
    [false, "Ada", "Ada — Ctrl+1\ndrag onto Rooms\nOn your Mac"],
    [true, "Bo", "Bo — Ctrl+2\nresting"],
    [true, "Cy", "Cy — Ctrl+3\nneeds a computer"],
  ])("pop-out %s: the tooltip of %s", async (jump, name, tooltip) => {
    const { store } = setup();
    await store.loadAgents();
    renderSidebar(store, jump);
    expect(row(name).querySelector(".vantor-row-button")?.getAttribute("title")).toBe(tooltip);
  });

  it("gives no shortcut past the ninth row", async () => {
    const many = Array.from({ length: 10 }, (_, i) => agent(`a${i}`, { displayName: `Agent ${i}` }));
    const { store } = setup(script(installMockBridge(), many));
    await store.loadAgents();
    renderSidebar(store);
    expect(row("Agent 8").querySelector("button")?.title).toMatch(/^Agent 8 — Ctrl\+9\n/);
    expect(row("Agent 9").querySelector("button")?.title).toMatch(/^Agent 9\n/);
  });

  it.each([
    ["signed in, workspace starting", true, true, "Your workspace is still being set up."],
    ["signed in", true, false, "Nobody here yet. Start with one Agent."],
    ["signed out", false, false, "Sign in to see your team."],
  ])("an empty list, %s, reads its text", (_, signedIn, starting, text) => {
    const { store } = setup(script(installMockBridge(), []), { signedIn });
    store.workspaceStarting.value = starting;
    renderSidebar(store);
    screen.getByText(text);
  });
});

describe("the model in a row's tooltip", () => {
  it("names Auto's pick, read once per agent however often the rows draw", async () => {
    forgetAutoPicks();
    const glance = (model: string) => ({ glance: { home: "mac", owner: "you", os: "mac", model } });
    const bridge = script(installMockBridge(), [
      agent("ada", { displayName: "Ada", ...glance("Large") }),
      agent("bo", { displayName: "Bo", ...glance("Small") }),
      agent("cy", { displayName: "Cy" }),
    ]).answer("agent_auto_pick", (args: unknown) => ({ auto: (args as { agent: string }).agent === "ada" }));
    const { store } = setup(bridge);
    await store.loadAgents();
    renderSidebar(store, false);
    await settle();
    const title = (name: string) => row(name).querySelector(".vantor-row-button")?.getAttribute("title");
    expect(title("Ada")).toBe("Ada — Ctrl+1\ndrag onto Rooms\nOn your Mac\nAuto: Large");
    expect(title("Bo")).toBe("Bo — Ctrl+2\ndrag onto Rooms\nOn your Mac\nSmall");
    for (const count of [1, 2, 3]) {
      act(() => void (store.agentRoster.unread.value = { [URL_OF("ada")]: count, [URL_OF("bo")]: count }));
      await settle();
    }
    expect(row("Ada").textContent).toContain("3");
    expect(bridge.callsOf("agent_auto_pick")).toEqual([{ agent: "ada" }, { agent: "bo" }]);
    forgetAutoPicks();
  });
});

describe("computers whose screen can only be watched", () => {
  const REASON = 'Managed by <b>IT</b> & "ops"';

  function renderComputers(store: FrameStore) {
    return render(
      <FrameContext.Provider value={store}>
        <Sidebar rtl={false} jump={false} />
        <WorkbenchTabs store={store} agentId={URL_OF("lab")} />
      </FrameContext.Provider>,
    );
  }

  it("offers Watch screen, titled by the host's reason as text, and marks the pane's screen tab", async () => {
    const { bridge, store } = setup();
    bridge.answer("list_my_hosts", [
      { computerAgents: ["LAB"], viewOnlyReason: REASON },
      { computerAgents: ["pc"], viewOnlyReason: null },
    ]);
    store.loadWorkspace();
    store.loadWorkspace();
    await settle();
    expect(bridge.callsOf("list_my_hosts")).toHaveLength(1);
    const { container } = renderComputers(store);

    const watch = screen.getByRole("button", { name: "Watch Lab’s screen" });
    expect([watch.textContent, watch.title]).toEqual(["Watch screen", REASON]);
    const open = screen.getByRole("button", { name: "Open Pat's PC’s screen" });
    expect([open.textContent, open.hasAttribute("title")]).toEqual(["Open screen", false]);
    expect(container.querySelector("b")).toBeNull();
    const tab = screen.getByRole("tab", { name: "Screen · watch only" });
    expect(tab.title).toBe(REASON);
  });

  it("keeps the plain Open screen when the hosts cannot be read", async () => {
    const { bridge, store } = setup();
    bridge.reject("list_my_hosts", "list hosts: HTTP 500");
    store.loadWorkspace();
    await settle();
    renderComputers(store);
    expect(screen.getByRole("button", { name: "Open Lab’s screen" }).textContent).toBe("Open screen");
    expect(screen.getByRole("tab", { name: "Screen" }).hasAttribute("title")).toBe(false);
  });

  it("forgets the hosts on sign-out and reads them again at the next sign-in", async () => {
    const { bridge, store } = setup();
    bridge.answer("list_my_hosts", [{ computerAgents: ["lab"], viewOnlyReason: REASON }]);
    store.loadWorkspace();
    await settle();
    expect([...store.agentRoster.viewOnly.value.values()]).toEqual([REASON]);

    act(() => store.setStatus(readStatus({ signedIn: false })!));
    expect(store.agentRoster.hosts.map.value.size).toBe(0);
    act(() => store.signedInWith(readStatus(SIGNED_IN)!));
    await settle();
    expect(bridge.callsOf("list_my_hosts")).toHaveLength(2);
    expect(store.agentRoster.viewOnly.value.get(URL_OF("lab"))).toBe(REASON);
  });
});

describe("warm-ups", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("warms the listed agents that have a computer, and each agent at most once a minute", async () => {
    const { bridge, store } = setup();
    await store.loadAgents();
    expect(bridge.callsOf("warm_agents")).toEqual([{ agents: ["ada", "pc", "lab"], reason: "roster" }]);
    renderSidebar(store);

    const ada = row("Ada").querySelector(".vantor-row-button") as HTMLElement;
    fireEvent.pointerEnter(ada);
    await store.loadAgents();
    expect(bridge.callsOf("warm_agents")).toHaveLength(1);

    await tick(60_000);
    fireEvent.pointerEnter(ada);
    fireEvent.pointerEnter(ada);
    // an agent that needs a computer is never warmed
    fireEvent.pointerEnter(row("Cy").querySelector(".vantor-row-button") as HTMLElement);
    expect(bridge.callsOf("warm_agents").slice(1)).toEqual([{ agents: ["ada"], reason: "hover" }]);
  });

  it("does not warm a list read while signed out", async () => {
    const { bridge, store } = setup(undefined, { signedIn: false });
    await store.loadAgents();
    expect(bridge.callsOf("warm_agents")).toEqual([]);
  });
});

describe("the route check", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("checks 4 s after the chat opens, confirms a failure on the second, backs off, and says when it is back", async () => {
    const { bridge, store, toasts } = setup();
    await store.loadAgents();
    await act(async () => void (await store.open(URL_OF("ada"))));
    const roster = store.agentRoster;
    const route = () => roster.threadOf(URL_OF("ada"))?.routeState;
    expect(route()).toBe("unknown");
    const before = listCalls(bridge);

    await tick(3_999);
    expect(listCalls(bridge)).toBe(before);
    await tick(1);
    expect(listCalls(bridge)).toBe(before + 1);
    expect(route()).toBe("connected");

    bridge.reject("list_my_agents", "HTTP 502 (list): bad gateway");
    await tick(20_000);
    expect(listCalls(bridge)).toBe(before + 2);
    expect(route()).toBe("connected");
    expect(roster.availabilityFor(URL_OF("ada"))?.reason).toBe("active");

    await tick(5_000);
    expect(listCalls(bridge)).toBe(before + 3);
    expect(route()).toBe("reconnecting");
    expect(roster.availabilityFor(URL_OF("ada"))?.banner).toBe("The connection dropped. Reconnecting.");

    // the n-th failure waits min(60 s, 5 s × 2^(n−1))
    for (const wait of [10_000, 20_000, 40_000, 60_000, 60_000]) {
      const calls = listCalls(bridge);
      await tick(wait - 1);
      expect(listCalls(bridge)).toBe(calls);
      await tick(1);
      expect(listCalls(bridge)).toBe(calls + 1);
    }

    bridge.answer("list_my_agents", AGENTS);
    await tick(60_000);
    expect(route()).toBe("connected");
    expect(toasts.current.value?.text).toBe("Reconnected to Ada");
    const calls = listCalls(bridge);
    await tick(20_000);
    expect(listCalls(bridge)).toBe(calls + 1);
  });

  it("marks an agent the answer no longer lists as unknown", async () => {
    const { bridge, store } = setup();
    await store.loadAgents();
    await act(async () => void (await store.open(URL_OF("ada"))));
    bridge.answer("list_my_agents", AGENTS.slice(1));
    await tick(4_000);
    expect(store.agentRoster.threadOf(URL_OF("ada"))?.routeState).toBe("unknown");
  });

  it("runs only while the page is visible and starts again at 4 s when it shows", async () => {
    let hidden = false;
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
    const { bridge, store } = setup();
    await store.loadAgents();
    await act(async () => void (await store.open(URL_OF("ada"))));
    const before = listCalls(bridge);
    await tick(2_000);
    hidden = true;
    document.dispatchEvent(new Event("visibilitychange"));
    await tick(60_000);
    expect(listCalls(bridge)).toBe(before);

    hidden = false;
    document.dispatchEvent(new Event("visibilitychange"));
    await tick(3_999);
    expect(listCalls(bridge)).toBe(before);
    await tick(1);
    expect(listCalls(bridge)).toBe(before + 1);
  });
});

describe("a workspace that is still starting", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it.each([
    ['{"error":"cell_starting","retry_after_seconds":2}', 5_000],
    ['{"error":"cell_starting","retry_after_seconds":600}', 60_000],
    ["cell_starting retry-after=20", 20_000],
    ["cell_starting", 15_000],
  ])("%s: one retry of the workspace read after %i ms", async (error, wait) => {
    const bridge = script(installMockBridge()).reject("list_my_agents", error);
    const { store } = setup(bridge);
    await store.loadAgents();
    await store.loadAgents();
    expect(store.workspaceStarting.value).toBe(true);
    renderSidebar(store);
    screen.getByText("Your workspace is still being set up.");

    bridge.answer("list_my_agents", AGENTS);
    await tick(wait - 1);
    expect(listCalls(bridge)).toBe(2);
    await tick(1);
    expect(listCalls(bridge)).toBe(3);
    expect(bridge.callsOf("list_rooms")).toHaveLength(1);
    expect(store.workspaceStarting.value).toBe(false);
  });
});

describe("a cached roster", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    // on a whole second, so the saved time (whole seconds) is exactly as old as written
    vi.setSystemTime(Date.UTC(2026, 11, 15, 12, 0, 0));
  });

  async function seeded(savedAgo: number): Promise<Setup> {
    const bridge = script(installMockBridge())
      .answer("cached_my_agents", {
        globalBase: "https://coord.test",
        savedAt: Math.floor(Date.now() / 1000) - savedAgo,
        agents: AGENTS,
      })
      .answer("coordinator_status", SIGNED_IN)
      .delay("list_my_agents", 10_000);
    const set = setup(bridge, { signedIn: false });
    set.store.status.value = null;
    void set.store.go();
    await tick();
    return set;
  }

  it("saved more than 90 s ago shows Connecting on rows that are not working until the live list arrives", async () => {
    const { store } = await seeded(120);
    act(() => void (store.replying.value = new Set([URL_OF("bo")])));
    renderSidebar(store);
    expect(statusText("Ada")).toBe("Connecting · Mac");
    expect(statusText("Cy")).toBe("Connecting");
    expect(statusText("Bo")).toBe("Working…");
    await tick(10_000);
    expect(statusText("Ada")).toBe("Active now · Mac");
  });

  it("saved 90 s ago or less does not, until it grows older", async () => {
    const { store } = await seeded(90);
    renderSidebar(store);
    expect(statusText("Ada")).toBe("Active now · Mac");
    await tick(1_000);
    expect(statusText("Ada")).toBe("Connecting · Mac");
  });
});

describe("opening an agent", () => {
  it("connects it, reads its inbox, and confirms its context when it is opened again", async () => {
    const { bridge, store } = setup(script(installMockBridge()).answer("set_context", "ctx-9"));
    await store.loadAgents();
    act(() => void (store.agentRoster.unread.value = { [URL_OF("ada")]: 2 }));
    act(() => store.openAgenda());

    expect(await store.open(URL_OF("ada"))).toBe(true);
    expect(bridge.callsOf("connect_my_agent")).toEqual([{ url: URL_OF("ada"), agentName: "ada" }]);
    expect(bridge.callsOf("mark_inbox_read")).toEqual([{ agent: URL_OF("ada") }]);
    expect(store.agentRoster.unread.value).toEqual({});
    expect(store.place.value).toMatchObject({ conversation: URL_OF("ada"), agenda: false });
    expect(store.agentRoster.threadOf(URL_OF("ada"))).toMatchObject({
      card: { name: "Ada" },
      routeState: "unknown",
      contextId: null,
    });
    expect(Object.keys(JSON.parse(localStorage.getItem("a2a.agentMru") ?? "{}"))).toEqual([URL_OF("ada")]);
    expect(bridge.callsOf("set_context")).toEqual([]);

    expect(await store.open(URL_OF("ada"))).toBe(true);
    await settle();
    expect(bridge.callsOf("connect_my_agent")).toHaveLength(1);
    expect(bridge.callsOf("set_context")).toEqual([
      { agentId: URL_OF("ada"), contextId: null, reason: "reopen" },
    ]);
    expect(store.agentRoster.threadOf(URL_OF("ada"))?.contextId).toBe("ctx-9");
    expect(
      localStorage.getItem(
        `a2a.chat.ctx.v2:${encodeURIComponent("https://coord.test")}|pat@example.com:${encodeURIComponent(URL_OF("ada"))}`,
      ),
    ).toBe("ctx-9");
  });

  it("says when it cannot connect, with the error behind Details", async () => {
    const bridge = script(installMockBridge()).reject(
      "connect_my_agent",
      "card fetch failed: https://user:secret@cell.test/a/ada/card?token=1",
    );
    const { store, toasts } = setup(bridge);
    await store.loadAgents();
    expect(await store.open(URL_OF("ada"))).toBe(false);
    expect(store.connecting.value).toBeNull();
    expect(store.agentRoster.threadOf(URL_OF("ada"))).toBeNull();
    const toast = toasts.current.value;
    expect(toast?.text).toBe("Couldn’t connect to Ada.");
    expect(toast?.action?.label).toBe("Details");
    toasts.act(toast!.id);
    expect(toasts.current.value?.text).toBe("card fetch failed: https://cell.test/a/ada/card");
  });

  it("does nothing while another agent connects", async () => {
    vi.useFakeTimers();
    const bridge = script(installMockBridge()).delay("connect_my_agent", 1_000);
    const { store } = setup(bridge);
    await store.loadAgents();
    const first = store.open(URL_OF("ada"));
    expect(store.connecting.value).toBe(URL_OF("ada"));
    expect(await store.open(URL_OF("lab"))).toBe(false);
    expect(bridge.callsOf("connect_my_agent")).toHaveLength(1);
    renderSidebar(store);
    expect(statusText("Ada")).toBe("Connecting · Mac");
    await tick(1_000);
    expect(await first).toBe(true);
  });

  it("takes the roster's new display name into an open thread", async () => {
    const { bridge, store } = setup();
    await store.loadAgents();
    await store.open(URL_OF("ada"));
    bridge.answer("list_my_agents", [agent("ada", { displayName: "Ada Lovelace" }), ...AGENTS.slice(1)]);
    await store.loadAgents();
    expect(store.agentRoster.threadOf(URL_OF("ada"))?.card).toEqual({
      name: "Ada Lovelace",
      url: URL_OF("ada"),
    });
  });
});

describe("disconnecting", () => {
  it("drops the thread and moves to the last remaining opened agent", async () => {
    const { bridge, store } = setup();
    await store.loadAgents();
    for (const name of ["ada", "lab", "pc"]) await store.open(URL_OF(name));
    await store.open(URL_OF("lab"));
    await store.disconnect(URL_OF("lab"));
    expect(bridge.callsOf("disconnect")).toEqual([{ agentId: URL_OF("lab") }]);
    expect(store.place.value.conversation).toBe(URL_OF("pc"));
    expect(store.agentRoster.threadState.value[URL_OF("lab")]).toBeUndefined();
  });

  it("disconnects every opened agent when the person signs out", async () => {
    const { bridge, store } = setup();
    await store.loadAgents();
    for (const name of ["ada", "pc"]) await store.open(URL_OF(name));
    store.setStatus(readStatus({ signedIn: false })!);
    expect(bridge.callsOf("disconnect")).toEqual([{ agentId: URL_OF("ada") }, { agentId: URL_OF("pc") }]);
    expect(store.agentRoster.threadState.value).toEqual({});
  });
});

describe("a screen opened from elsewhere", () => {
  it("tells the popped-out window at 0, 1 and 3 s when the agent cannot be connected", async () => {
    vi.useFakeTimers();
    const bridge = script(installMockBridge())
      .reject("connect_my_agent", "down")
      .answer("agent_connected", false);
    const { store } = setup(bridge);
    await store.loadAgents();
    const result = store.agentRoster.connectForScreen(URL_OF("ada"), "Ada");
    await tick();
    expect(await result).toBe(false);
    const sent = () => bridge.emitted.filter((e) => e.event === "agent-desktop-failed");
    expect(sent()).toHaveLength(1);
    await tick(1_000);
    expect(sent()).toHaveLength(2);
    await tick(2_000);
    expect(sent()).toEqual(
      Array(3).fill({
        event: "agent-desktop-failed",
        payload: "Couldn’t connect to Ada. Try again from Vantor Chat.",
        target: `desktop-${URL_OF("ada")}`,
      }),
    );
  });

  it("is quiet when the core still holds a connection", async () => {
    const bridge = script(installMockBridge())
      .reject("connect_my_agent", "down")
      .answer("agent_connected", true);
    const { store } = setup(bridge);
    await store.loadAgents();
    expect(await store.agentRoster.connectForScreen(URL_OF("ada"), "Ada")).toBe(true);
    expect(bridge.emitted).toEqual([]);
  });
});
