import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../core/bridge";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import { setDeveloperTools } from "../core/uiPrefs";
import { NO_LIVE_VIEW } from "../live/plan";
import { altDragPress, DesktopWindow, readDesktopParams } from "./DesktopWindow";
import { answerDesktopShell } from "./desktopFixture";

const LABEL = "desktop-a";
let bridge: MockBridge;
let connected: boolean;

beforeEach(() => {
  vi.useFakeTimers();
  connected = false;
  history.replaceState(null, "", "/index.html?name=Ada&mood=calm&status=On%20a%20call&view=&window=&app=");
  bridge = installMockBridge({ shell: true, label: LABEL });
  bridge.answer("agent_connected", () => connected);
  answerDesktopShell(bridge);
  bridge.answer("list_jobs", { jobs: [] });
});
afterEach(() => {
  cleanup();
  setTransport(null);
  setDeveloperTools(false);
  localStorage.clear();
  vi.useRealTimers();
});

const mount = async () => {
  const view = render(<DesktopWindow agentId="https://h/a/ada" />);
  await act(() => flushPromises(10));
  return view;
};
const card = (view: ReturnType<typeof render>) =>
  view.container.querySelector("[data-vantor-view=desktop-waiting]");
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

describe("the popped-out window", () => {
  it("reads its address once, with the defaults", () => {
    expect(readDesktopParams("?window=0")).toMatchObject({ name: "Agent", mood: "calm", window: null });
    expect(readDesktopParams("?name=Ada&window=42&view=files")).toMatchObject({
      name: "Ada",
      window: 42,
      view: "files",
    });
  });

  it("styles itself without an aspect, then shows and focuses", async () => {
    await mount();
    expect(bridge.commands().filter((c) => /desktop_window_style|\|show$|set_focus/.test(c))).toEqual([
      "desktop_window_style",
      "plugin:window|show",
      "plugin:window|set_focus",
    ]);
  });

  it("waits with the card, then hands over to the viewer 20 s after connecting", async () => {
    const view = await mount();
    expect(card(view)?.textContent).toContain("Connecting to Ada…");
    expect(card(view)?.textContent).toContain("On a call");
    connected = true;
    await advance(400);
    expect(card(view)?.textContent).toContain("Opening Ada’s screen…");
    expect(card(view)?.textContent).toContain("Cancel");
    await advance(19_900);
    expect(card(view)).not.toBeNull();
    await advance(200);
    expect(card(view)).toBeNull();
  });

  it("shows the live screen's sentence in the stage on a webview without WebRTC, asking no token", async () => {
    const view = await mount();
    const screen = () => view.container.querySelector("[data-vantor-view=live-screen]");
    expect(screen()).toBeNull();
    connected = true;
    await advance(400);
    await advance(20_100);
    expect(card(view)).toBeNull();
    expect(screen()?.textContent).toBe(NO_LIVE_VIEW.message);
    expect(bridge.commands()).not.toContain("livekit_token");
  });

  it("gives up after 60 s, and main's later word replaces that text", async () => {
    const view = await mount();
    await advance(59_900);
    expect(card(view)?.textContent).not.toContain("didn’t connect");
    await advance(200);
    expect(card(view)?.textContent).toContain("Ada didn’t connect. Try again from Vantor Chat.");
    expect(card(view)?.textContent).toContain("Close");
    act(() => bridge.inject("agent-desktop-failed", "Not from main", { source: "panel-x" }));
    expect(card(view)?.textContent).toContain("Ada didn’t connect.");
    act(() =>
      bridge.inject("agent-desktop-failed", "Couldn’t connect to Ada. Try again from Vantor Chat.", {
        source: "main",
      }),
    );
    expect(card(view)?.textContent).toContain("Couldn’t connect to Ada. Try again from Vantor Chat.");
    act(() => bridge.inject("agent-desktop-failed", "", { source: "main" }));
    expect(card(view)?.textContent).toContain("Couldn’t connect.");
  });

  it.each([
    ["Alt with the primary button", { button: 0, altKey: true }, true],
    ["Alt and Shift", { button: 0, altKey: true, shiftKey: true }, false],
    ["Alt with another button", { button: 2, altKey: true }, false],
    ["the primary button alone", { button: 0 }, false],
  ])("%s moves the window: %s", async (_, init, moves) => {
    const view = await mount();
    const page = vi.fn();
    // a control, so no drag region moves the window on its own
    const target = view.container.querySelector(".vantor-desktop-pills button")!;
    target.addEventListener("pointerdown", page);
    fireEvent.pointerDown(target, init);
    await act(() => flushPromises());
    expect(bridge.callsOf("plugin:window|start_dragging").length).toBe(moves ? 1 : 0);
    expect(page).toHaveBeenCalledTimes(moves ? 0 : 1);
    expect(altDragPress(new MouseEvent("mousedown", init))).toBe(moves);
  });

  it("opens a tool main asks for, sized and titled, and ignores others asking", async () => {
    const view = await mount();
    act(() =>
      bridge.inject("desktop-window-view", { view: "work", window: null, app: null }, { source: "panel-x" }),
    );
    expect(view.container.querySelector("[data-vantor-view=desktop-tool-work]")).toBeNull();
    act(() =>
      bridge.inject("desktop-window-view", { view: "work", window: null, app: null }, { source: "main" }),
    );
    await act(() => flushPromises(10));
    expect(view.container.querySelector("[data-vantor-view=desktop-tool-work]")).not.toBeNull();
    expect(bridge.callsOf("plugin:window|set_title")).toEqual([{ label: LABEL, title: "Work — Ada" }]);
    act(() =>
      bridge.inject("desktop-window-view", { view: "screen", window: 9, app: null }, { source: "main" }),
    );
    expect(
      view.container.querySelector("[data-vantor-view=desktop-stage]")?.getAttribute("data-window"),
    ).toBe("9");
  });

  it("hosts the files tool without main's store", async () => {
    bridge.answer("agent_files_page", { items: [], cursor: null });
    history.replaceState(null, "", "/index.html?name=Ada&view=files");
    const view = await mount();
    expect(
      view.container.querySelector(
        "[data-vantor-view=desktop-tool-files] [data-vantor-view=workbench-files]",
      ),
    ).not.toBeNull();
    expect(bridge.callsOf("plugin:window|set_title")).toEqual([{ label: LABEL, title: "Files — Ada" }]);
  });

  it("registers with main and, while panels cannot float, opens the chat inside, 360 px wider and back", async () => {
    bridge.reject("agent_panel_floats", "Command agent_panel_floats not found");
    bridge.answer("plugin:window|current_monitor", {
      name: null,
      x: 0,
      y: 0,
      width: 1920,
      height: 1080,
      scaleFactor: 1,
      workArea: { x: 0, y: 0, width: 1920, height: 1080 },
    });
    bridge.answer("plugin:window|outer_position", { x: 100, y: 100 });
    const view = await mount();
    expect(bridge.emitted).toContainEqual({
      event: "agent-panel:hello",
      payload: { agentId: "https://h/a/ada", label: LABEL },
      target: "main",
    });
    connected = true;
    await advance(400);
    const inline = () => view.container.querySelector("[data-vantor-view=desktop-inline-panel]");
    const sizes = () => bridge.callsOf("plugin:window|set_size");
    fireEvent.click(view.container.querySelector(".vantor-desktop-edge-handle")!);
    await act(() => flushPromises(40));
    expect(inline()).not.toBeNull();
    expect(document.body.classList.contains("has-inline-panel")).toBe(true);
    expect(sizes().at(-1)).toEqual({ label: LABEL, width: 1460, height: 700 });
    expect(bridge.callsOf("plugin:webview|create_webview_window")).toEqual([]);
    fireEvent.keyDown(document.body, { key: "j", code: "KeyJ", ctrlKey: true });
    await act(() => flushPromises(40));
    expect(inline()).toBeNull();
    expect(document.body.classList.contains("has-inline-panel")).toBe(false);
    expect(sizes().at(-1)).toEqual({ label: LABEL, width: 1100, height: 700 });
  });
});

describe("the popped-out window's tools", () => {
  const tool = (view: ReturnType<typeof render>, key: string, inner: string) =>
    view.container.querySelector(`[data-vantor-view=desktop-tool-${key}] [data-vantor-view=${inner}]`);

  it("draws the agent's apps as the pane does and opens the app the address names", async () => {
    bridge.answer("list_apps", { apps: [{ slug: "notes", title: "Notes" }] });
    bridge.answer("list_shared_apps", { apps: [] });
    bridge.reject("app_token", "HTTP 404: gone");
    history.replaceState(null, "", "/index.html?name=Ada&view=apps&app=notes");
    const view = await mount();
    expect(tool(view, "apps", "workbench-apps")).not.toBeNull();
    expect(bridge.callsOf("list_apps")).toEqual([{ agentId: "https://h/a/ada" }]);
    expect(bridge.callsOf("app_token")).toEqual([{ agentId: "https://h/a/ada", slug: "notes" }]);
    expect(bridge.callsOf("plugin:window|set_title")).toEqual([{ label: LABEL, title: "Apps — Ada" }]);
  });

  it("opens the app main names when it switches an open window to Apps", async () => {
    bridge.answer("list_apps", { apps: [] });
    bridge.answer("list_shared_apps", { apps: [] });
    bridge.reject("app_token", "HTTP 404: gone");
    const view = await mount();
    act(() =>
      bridge.inject("desktop-window-view", { view: "apps", window: null, app: "board" }, { source: "main" }),
    );
    await act(() => flushPromises(20));
    expect(tool(view, "apps", "workbench-apps")).not.toBeNull();
    expect(bridge.callsOf("app_token")).toEqual([{ agentId: "https://h/a/ada", slug: "board" }]);
  });

  it("draws the agent's agenda as the pane does, read for that agent", async () => {
    bridge.answer("agenda_read", { items: [], agents: [] });
    history.replaceState(null, "", "/index.html?name=Ada&view=scheduled");
    const view = await mount();
    expect(tool(view, "scheduled", "workbench-agenda")?.textContent).toContain("New task");
    expect(bridge.callsOf("agenda_read")[0]).toMatchObject({ agent: "ada" });
    expect(bridge.callsOf("plugin:window|set_title")).toEqual([{ label: LABEL, title: "Agenda — Ada" }]);
  });

  it("draws the terminal with developer tools on", async () => {
    setDeveloperTools(true);
    bridge.reject("console_info", "no console here");
    history.replaceState(null, "", "/index.html?name=Ada&view=terminal");
    const view = await mount();
    const body = view.container.querySelector(
      "[data-vantor-view=desktop-tool-terminal] .vantor-desktop-tool-body",
    );
    expect(body?.children.length).toBeGreaterThan(0);
    expect(bridge.callsOf("console_info")).toEqual([{ agentId: "https://h/a/ada" }]);
  });
});

describe("a computer whose host only lets it be watched", () => {
  const takeOver = (view: ReturnType<typeof render>) =>
    (
      Array.from(
        view.container.querySelectorAll("[data-vantor-view=drive-toggle] button"),
      ) as HTMLButtonElement[]
    ).find((b) => b.textContent === "Take over") ?? null;

  it.each([
    ["its host names a reason", [{ viewOnlyReason: "Managed by IT", computerAgents: ["ADA"] }], false],
    ["another computer has one", [{ viewOnlyReason: "Managed by IT", computerAgents: ["bob"] }], true],
    ["no host says so", [{ computerAgents: ["ada"] }], true],
  ])("takes the hosts' word for it when %s", async (_, hosts, allowed) => {
    bridge.answer("list_my_hosts", hosts);
    connected = true;
    const view = await mount();
    await advance(400);
    const mark = view.container.querySelector("[data-vantor-view=watch-only]");
    expect(mark?.getAttribute("title") ?? null).toBe(allowed ? null : "Managed by IT");
    expect(takeOver(view)?.disabled).toBe(!allowed);
    expect(takeOver(view)?.getAttribute("title")).toBe(
      allowed
        ? "Use Ada’s computer yourself; Ada’s mouse and keys wait"
        : "This view can watch but not control",
    );
  });
});
