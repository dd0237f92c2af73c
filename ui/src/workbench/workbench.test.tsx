import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AGENT, chatKit, type ChatKit } from "../chat/chatTestKit";
import type { ChatThread } from "../chat/records";
import { setDeveloperTools } from "../core/uiPrefs";
import { flushPromises, installMockBridge } from "../core/testing";
import { appsPlaceOf } from "../apps/place";
import type { WorkbenchTool } from "../frame/paletteItems";
import { FrameContext } from "../frame/store";
import { currentTab, fullScreenKey, workbenchTabs } from "./tabs";
import { WorkbenchPane } from "./WorkbenchPane";

let kits: ChatKit[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-01T10:00:00Z"));
});
afterEach(() => {
  kits.forEach((k) => k.stop());
  kits = [];
});

const settle = () => act(() => flushPromises(20));

function show(
  tool: WorkbenchTool,
  {
    agent = {},
    thread = {},
    shell = true,
  }: { agent?: Record<string, unknown>; thread?: Partial<ChatThread>; shell?: boolean } = {},
): ChatKit {
  const k = chatKit({ agent, bridge: installMockBridge({ shell, label: "main" }) });
  kits.push(k);
  k.bridge
    .answer("open_console_sheet", null)
    .answer("agent_files_page", JSON.stringify({ files: [], total: 0 }));
  k.chat.patch(AGENT, () => thread);
  k.store.place.value = { ...k.store.place.value, tool };
  render(
    <FrameContext.Provider value={k.store}>
      <WorkbenchPane store={k.store} agentId={AGENT} />
    </FrameContext.Provider>,
  );
  return k;
}

const pane = () => document.querySelector<HTMLElement>("[data-vantor-view=workbench]")!;
const key = (init: KeyboardEventInit) =>
  act(() => void window.dispatchEvent(new KeyboardEvent("keydown", init)));
const placement = { generation: 1, hasComputer: true, desiredKind: "mac", currentKind: "mac" };
const NO_COMPUTER = {
  lifecycle: {
    phase: "parked",
    readiness: {},
    evidence: {},
    placement: { ...placement, hasComputer: false, desiredKind: "gke" },
  },
};
const OFFLINE = {
  online: false,
  lifecycle: {
    phase: "running",
    readiness: { online: false, authReady: true, transportReady: true, turnAdmitted: true },
    evidence: {},
    placement,
  },
};
const RESTING = {
  online: false,
  lifecycle: {
    phase: "parked",
    readiness: { online: false },
    evidence: {},
    placement: { ...placement, desiredKind: "parked", currentKind: "parked" },
  },
};

describe("tabs", () => {
  it.each([
    ["no tool yet: files", null, false, "files"],
    ["terminal with developer tools", "terminal", true, "terminal"],
    ["terminal without them: the screen", "terminal", false, "screen"],
    ["agenda", "agenda", false, "agenda"],
  ] as const)("%s", (_, tool, dev, tab) => {
    expect(currentTab(tool, dev)).toBe(tab);
  });

  it("lists the terminal last, only with developer tools", () => {
    expect(workbenchTabs(false)).toEqual(["screen", "files", "apps", "agenda", "work"]);
    expect(workbenchTabs(true)).toEqual(["screen", "files", "apps", "agenda", "work", "terminal"]);
  });

  it("shows the screen once developer tools go off on the terminal", () => {
    localStorage.setItem("vantor-developer-tools", "on");
    show("terminal");
    expect(pane().dataset["vantorId"]).toBe("terminal");
    expect(screen.getByRole("tab", { name: "Terminal" }).getAttribute("aria-selected")).toBe("true");
    act(() => setDeveloperTools(false));
    expect(pane().dataset["vantorId"]).toBe("screen");
    expect(screen.queryByRole("tab", { name: "Terminal" })).toBeNull();
  });
});

describe("title and state", () => {
  it.each([
    ["ready", {}, {}, "Ada’s computer", "Ready"],
    ["working", {}, { streaming: true }, "Ada’s computer", "In use"],
    ["resting", RESTING, {}, "Ada’s computer", "Asleep"],
    ["offline", OFFLINE, {}, "Ada’s computer", "Off"],
  ])("%s", (_, agent, thread, title, word) => {
    show("files", { agent, thread });
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(title);
    expect(document.querySelector(".vantor-workbench-state")?.textContent).toBe(word);
  });

  it("names the agenda on its tab, and only the status sentence without a computer", () => {
    const k = show("agenda", { agent: NO_COMPUTER });
    expect(pane().getAttribute("aria-label")).toBe("Ada’s agenda");
    expect(document.querySelector(".vantor-workbench-state")).toBeNull();
    const sentence = k.store.agentRoster.rowOf(AGENT)!.status.sentence;
    expect(document.querySelector(".vantor-workbench-title .vantor-workbench-status")?.textContent).toBe(
      sentence,
    );
  });

  it("closes from its button", () => {
    const k = show("files");
    fireEvent.click(screen.getByRole("button", { name: "Close Ada’s computer" }));
    expect(k.store.place.value.tool).toBeNull();
  });
});

describe("full screen", () => {
  it.each([
    ["F11 on the screen", { key: "F11" }, "screen", false, "toggle"],
    [
      "Ctrl+Command+F on the screen",
      { key: "f", code: "KeyF", ctrlKey: true, metaKey: true },
      "screen",
      false,
      "toggle",
    ],
    ["F11 on files", { key: "F11" }, "files", false, null],
    ["F11 while full on files", { key: "F11" }, "files", true, "toggle"],
    ["Ctrl+F on the screen", { key: "f", code: "KeyF", ctrlKey: true }, "screen", false, null],
    ["Escape while full", { key: "Escape" }, "files", true, "leave"],
    ["Escape otherwise", { key: "Escape" }, "screen", false, null],
  ] as const)("%s", (_, init, tab, full, action) => {
    const event = { code: "", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...init };
    expect(fullScreenKey(event, { tab, full })).toBe(action);
  });

  it("fills the window from F11 on the screen tab and leaves it with Escape", () => {
    show("screen");
    key({ key: "F11" });
    expect(pane().classList.contains("is-full")).toBe(true);
    expect(screen.getByRole("button", { name: "Exit full screen (F11)" })).toBeTruthy();
    key({ key: "Escape" });
    expect(pane().classList.contains("is-full")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Full screen (F11)" }));
    expect(pane().classList.contains("is-full")).toBe(true);
  });
});

describe("placing the pane", () => {
  const pointer = (type: string, x: number, y: number) =>
    new PointerEvent(type, {
      clientX: x,
      clientY: y,
      pointerId: 3,
      button: 0,
      isPrimary: true,
      bubbles: true,
    });
  const drag = (from: Element, path: [number, number][]) =>
    act(() => {
      const [first, ...rest] = path;
      from.dispatchEvent(pointer("pointerdown", ...first!));
      for (const at of rest) window.dispatchEvent(pointer("pointermove", ...at));
      window.dispatchEvent(pointer("pointerup", ...path[path.length - 1]!));
    });

  beforeEach(() => {
    localStorage.clear();
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(
      DOMRect.fromRect({ x: 0, y: 0, width: 1280, height: 800 }),
    );
  });
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it("floats by its band, docks at the right side and returns there from full screen", () => {
    localStorage.setItem(
      `a2a.workspace:${AGENT}`,
      JSON.stringify({
        mode: "dock",
        restoreMode: "dock",
        rect: { x: 300, y: 100, width: 520, height: 560 },
        dockWidth: 500,
      }),
    );
    show("screen");
    expect(pane().classList.contains("is-dock")).toBe(true);
    expect(pane().style.width).toBe("500px");
    const title = pane().querySelector("h2")!;
    drag(title, [
      [1000, 30],
      [700, 60],
    ]);
    expect(pane().classList.contains("is-float")).toBe(true);
    expect(pane().style.left).toBe("440px");
    drag(title, [
      [700, 60],
      [1270, 60],
    ]);
    expect(pane().classList.contains("is-dock")).toBe(true);
    // Buttons on the band start nothing.
    drag(screen.getByRole("button", { name: "Full screen (F11)" }), [
      [1000, 30],
      [600, 60],
    ]);
    expect(pane().classList.contains("is-dock")).toBe(true);
    key({ key: "F11" });
    expect(pane().classList.contains("is-full")).toBe(true);
    key({ key: "Escape" });
    expect(pane().classList.contains("is-dock")).toBe(true);
    expect(JSON.parse(localStorage.getItem(`a2a.workspace:${AGENT}`)!)).toMatchObject({
      mode: "dock",
      dockSide: "right",
    });
  });

  it("widens a right dock by its inner edge", () => {
    localStorage.setItem(
      `a2a.workspace:${AGENT}`,
      JSON.stringify({ mode: "dock", restoreMode: "dock", dockWidth: 480 }),
    );
    show("files");
    drag(pane().querySelector(".vantor-pane-edge.is-inner")!, [
      [800, 300],
      [700, 300],
    ]);
    expect(pane().style.width).toBe("580px");
    fireEvent.click(screen.getByRole("button", { name: "Float over the chat" }));
    expect(pane().classList.contains("is-float")).toBe(true);
    expect(screen.queryByRole("button", { name: "Float over the chat" })).toBeNull();
  });
});

describe("the screen tab", () => {
  it.each([
    [
      "without a computer",
      NO_COMPUTER,
      "Ada doesn’t have a computer",
      "There’s no screen to look at until you choose where Ada works. They’ll start as soon as it’s ready.",
    ],
    [
      "resting",
      RESTING,
      "Ada is resting",
      "There’s no screen to look at while Ada rests. Choose a computer for them, and they’ll start as soon as it’s ready.",
    ],
  ])("%s offers to choose a computer on the console", async (_, agent, title, text) => {
    const k = show("screen", { agent });
    screen.getByRole("heading", { name: title });
    screen.getByText(text);
    fireEvent.click(screen.getByRole("button", { name: "Choose a computer" }));
    await settle();
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/chat?agent=ada&choose=computer", place: "sheet" },
    ]);
  });

  it("labels its tab as watch only, titled by the host's reason, with no heading over the viewer", async () => {
    const REASON = "Your company watches this computer";
    const k = show("screen");
    k.bridge.answer("list_my_hosts", [{ computerAgents: ["ada"], viewOnlyReason: REASON }]);
    k.store.agentRoster.hosts.clear();
    await act(() => k.store.agentRoster.hosts.use());
    const tab = within(pane()).getByRole("tab", { name: "Screen · watch only" });
    expect(tab.title).toBe(REASON);
    expect(within(pane()).queryByRole("heading", { name: "Screen · watch only" })).toBeNull();
    expect(pane().querySelector("[data-vantor-view=view-only]")).toBeNull();
    expect(pane().querySelector("[data-vantor-view=workbench-screen]")).not.toBeNull();
  });

  it("pauses a running turn from the reveal bar", () => {
    const k = show("screen", { thread: { streaming: true, liveOriginMessageId: "m1", contextId: "ctx" } });
    const pause = screen.getByRole("button", { name: "Pause Ada" });
    expect(pause.title).toBe("Pause what they are doing; progress so far is kept");
    fireEvent.click(pause);
    expect(k.bridge.callsOf("cancel_task")).toEqual([{ agentId: AGENT }]);
    expect(screen.getByRole("button", { name: "Pausing…" }).hasAttribute("disabled")).toBe(true);
  });
});

describe("the strip", () => {
  const steps = ["⚙ one", "⚙ two", "⚙ three", "⚙ four", "⚙ five", "⚙ six", "⚙ seven", "💬 eight."];

  it("shows the last six steps, the newest current, where the chat is out of sight", () => {
    show("screen", { thread: { streaming: true, liveSteps: steps } });
    key({ key: "F11" });
    expect(document.querySelector(".vantor-workbench-strip")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: "Files" }));
    const strip = screen.getByRole("complementary", { name: "What they are doing" });
    const items = within(strip).getAllByRole("listitem");
    expect(items.map((li) => li.textContent)).toEqual(["three", "four", "five", "six", "seven", "eight"]);
    expect(items.map((li) => li.getAttribute("aria-current"))).toEqual([
      null,
      null,
      null,
      null,
      null,
      "step",
    ]);
    const stop = within(strip).getByRole("button", { name: "Stop" });
    expect(stop.title).toBe("Stop what they are doing; progress so far is kept");
  });

  it.each([
    ["idle", {}, "Ada isn’t doing anything right now.", "Nothing to stop", true],
    [
      "working without steps",
      { streaming: true },
      "Ada is working",
      "Stop what they are doing; progress so far is kept",
      false,
    ],
  ])("on a phone, %s", (_, thread, line, stopTitle, stopDisabled) => {
    vi.stubGlobal("innerWidth", 500);
    const k = show("files", { thread });
    const strip = screen.getByRole("complementary", { name: "What they are doing" });
    within(strip).getByText(line);
    const stop = within(strip).getByRole("button", { name: "Stop" });
    expect([stop.title, stop.hasAttribute("disabled")]).toEqual([stopTitle, stopDisabled]);
    expect(within(strip).getByRole("button", { name: "Take over" }).title).toBe(
      "Open the screen and take over",
    );
    // On a phone the tabs are a menu.
    fireEvent.click(screen.getByRole("button", { name: "Files. Show another part of Ada’s computer" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Apps" }));
    expect(k.store.place.value.tool).toBe("apps");
    fireEvent.click(within(strip).getByRole("button", { name: "Take over" }));
    expect(k.store.place.value.tool).toBe("screen");
  });
});

describe("jumping out", () => {
  const JUMP = "Jump Ada’s computer out into its own window";
  // The shell's windows as the pop-out code sees them.
  const inShell = (tool: WorkbenchTool, agent: Record<string, unknown> = {}) => {
    const k = show(tool, { agent });
    const windows = ["main"];
    k.bridge
      .answer("plugin:window|get_all_windows", () => [...windows])
      .answer("plugin:webview|create_webview_window", (args: unknown) => {
        windows.push((args as { label: string }).label);
        return null;
      })
      .answer("plugin:window|is_visible", true)
      .answer("local_host_agent", null);
    return k;
  };
  const opened = (k: ChatKit) =>
    k.bridge.callsOf("plugin:webview|create_webview_window").map(
      (a) =>
        new URLSearchParams(
          String((a as { url: string }).url)
            .split("?")[1]!
            .split("#")[0],
        ),
    );

  it.each([
    ["the screen on the whole screen", "screen", JUMP, ""],
    ["a tool on that tool", "files", JUMP, "files"],
    ["the agenda on its own key", "agenda", "Jump Ada’s agenda out into its own window", "scheduled"],
  ] as const)("opens %s and closes the pane", async (_, tool, name, view) => {
    const k = inShell(tool);
    fireEvent.click(screen.getByRole("button", { name }));
    await settle();
    const [query] = opened(k);
    expect([query?.get("view"), query?.get("window"), query?.get("app"), query?.get("name")]).toEqual([
      view,
      "",
      "",
      "Ada",
    ]);
    expect(k.store.place.value.tool).toBeNull();
  });

  it.each([
    ["carries the agent's own open app", null, AGENT, "notes"],
    ["leaves out an app another agent shared", "bob", null, ""],
  ])("%s", async (_, owner, agentId, app) => {
    const k = inShell("apps");
    const minted = { url: "https://cell.test/a/ada/apps/notes/t/x/", expires_at: 1900000000 };
    k.bridge
      .answer("list_apps", { apps: [{ slug: "notes", title: "Notes" }] })
      .answer("app_token", minted)
      .answer("workspace_app_token", minted);
    act(() =>
      appsPlaceOf(k.store).openInTool(AGENT, {
        slug: "notes",
        title: "Notes",
        origin: "chat",
        owner,
        agentId,
      }),
    );
    await settle();
    fireEvent.click(screen.getByRole("button", { name: JUMP }));
    await settle();
    expect([opened(k)[0]?.get("view"), opened(k)[0]?.get("app")]).toEqual(["apps", app]);
  });

  it("keeps the pane when the window may not open", async () => {
    const k = inShell("files", NO_COMPUTER);
    fireEvent.click(screen.getByRole("button", { name: JUMP }));
    await settle();
    expect(opened(k)).toEqual([]);
    expect(k.store.place.value.tool).toBe("files");
    expect(k.toasts.current.value?.text).toBe("Ada doesn’t have a computer. Choose one in their chat first.");
  });

  it("has no button outside the shell", () => {
    show("files", { shell: false });
    expect(screen.queryByRole("button", { name: JUMP })).toBeNull();
  });
});
