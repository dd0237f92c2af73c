import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import { Preferences } from "./Preferences";

const SETTINGS = {
  keepRunning: true,
  dockWhenClosed: false,
  shortcut: false,
  loginAsked: true,
  legacyCopyKept: false,
  agentHotkey: "Alt+Shift+Space",
  available: true,
  loginSupported: true,
  login: false,
  shortcutSupported: true,
  shortcutKeys: "Alt+Shift+G",
};

const LOGIN = "Open Vantor Chat when you log in";
const KEEP_RUNNING = "Keep running when the window is closed";
const SHORTCUT = "Show or hide Vantor Chat with Alt+Shift+G";
const HOTKEY = "Shortcut for this computer’s Agent";
const TRAY_NOTE =
  "With the window closed, Vantor Chat stays in the tray: Jump and notifications keep working.";
const NO_TRAY_NOTE = "This desktop doesn’t show tray icons, so closing the window quits Vantor Chat.";

function core(settings: Record<string, unknown> = {}, bridge = installMockBridge()): MockBridge {
  return bridge
    .answer("background_settings", { ...SETTINGS, ...settings })
    .answer("agent_hotkey_settings", { choice: "Alt+Shift+Space", active: false });
}

async function open() {
  const view = render(<Preferences title="Preferences" />);
  await act(() => flushPromises());
  return view;
}

const toggle = (name: string) => screen.getByRole("switch", { name });
const checked = (name: string) => toggle(name).getAttribute("aria-checked");
const note = () =>
  screen.getByRole("region", { name: "When the window is closed" }).querySelector(".vantor-prefs-note")
    ?.textContent;
const choice = () => screen.getByRole("radio", { checked: true }).textContent;

const settle = (step: () => void) =>
  act(async () => {
    step();
    await flushPromises();
  });

// A command whose answers the test hands out one by one.
function held(bridge: MockBridge, cmd: string) {
  const pending: Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  bridge.answer(cmd, () => new Promise((resolve, reject) => pending.push({ resolve, reject })));
  return pending;
}

describe("the notification switches", () => {
  it.each([
    ['{"appBadge":"no"}', ["true", "true", "true"]],
    ['{"appBadge":false}', ["true", "true", "false"]],
    ["[false]", ["true", "true", "true"]],
  ])("stored %s shows %j, and a change writes all three", async (stored, shown) => {
    localStorage.setItem("a2a.prefs.v1", stored);
    await open();
    const names = [
      "When something needs your OK",
      "When a reply or message arrives and you're elsewhere",
      "Show the count on the app icon",
    ];
    expect(names.map(checked)).toEqual(shown);
    screen.getByText("“Needs your OK” alerts never include names or content.");

    fireEvent.click(toggle("When something needs your OK"));
    expect(checked("When something needs your OK")).toBe("false");
    expect(JSON.parse(localStorage.getItem("a2a.prefs.v1") ?? "")).toEqual({
      notifyNeedsOk: false,
      notifyReplyDone: true,
      appBadge: shown[2] === "true",
    });
  });
});

describe("when the window is closed", () => {
  it.each([
    ["everything supported", {}, false, [LOGIN, KEEP_RUNNING, SHORTCUT], true],
    ["no open at login", { loginSupported: false }, false, [KEEP_RUNNING, SHORTCUT], true],
    ["no shortcuts", { shortcutSupported: false }, false, [LOGIN, KEEP_RUNNING], false],
    ["an agent hotkey that cannot be read", {}, true, [LOGIN, KEEP_RUNNING, SHORTCUT], false],
  ])("with %s shows its rows", async (_, settings, hotkeyFails, switches, hotkeyRow) => {
    const bridge = core(settings);
    if (hotkeyFails) bridge.reject("agent_hotkey_settings", "agent_hotkey_settings: not available");
    await open();
    const section = screen.getByRole("region", { name: "When the window is closed" });
    const rows = Array.from(section.querySelectorAll('[role="switch"]'), (s) =>
      s.getAttribute("aria-labelledby"),
    ).map((id) => document.getElementById(id ?? "")?.textContent);
    expect(rows).toEqual(switches);
    expect(screen.queryByRole("radiogroup", { name: HOTKEY }) !== null).toBe(hotkeyRow);
    expect(bridge.commands().filter((c) => c !== "agent_hotkey_settings")).toEqual(["background_settings"]);
  });

  it("is left out when the settings cannot be read, and outside the shell", async () => {
    core().reject("background_settings", "background_settings: not available in this build yet");
    const { unmount } = await open();
    expect(screen.queryByText("When the window is closed")).toBeNull();
    expect(screen.queryByRole("radiogroup", { name: HOTKEY })).toBeNull();
    screen.getByText("Notifications");
    unmount();

    const outside = core({}, installMockBridge({ shell: false }));
    await open();
    expect(screen.queryByText("When the window is closed")).toBeNull();
    expect(outside.calls).toEqual([]);
  });

  it.each([
    [true, true, "true", false, TRAY_NOTE],
    [true, false, "false", true, NO_TRAY_NOTE],
    [false, true, "false", false, TRAY_NOTE],
    [false, false, "false", true, NO_TRAY_NOTE],
  ])(
    "keepRunning %s with available %s: checked %s, disabled %s",
    async (keepRunning, available, on, off, text) => {
      core({ keepRunning, available });
      await open();
      expect(checked(KEEP_RUNNING)).toBe(on);
      expect((toggle(KEEP_RUNNING) as HTMLButtonElement).disabled).toBe(off);
      expect(note()).toBe(text);
    },
  );

  it("shows what the core refused, then the core's values; the next change clears it", async () => {
    const bridge = core().rejectOnce(
      "set_background_setting",
      "shortcut.in_use: That shortcut is already used by another app (HotKey already registered).",
    );
    await open();
    // The core keeps the preference although the shortcut could not be registered.
    bridge.answer("background_settings", { ...SETTINGS, shortcut: true });
    fireEvent.click(toggle(SHORTCUT));
    await act(() => flushPromises());
    expect(bridge.callsOf("set_background_setting")).toEqual([{ key: "shortcut", value: true }]);
    expect(note()).toBe("That shortcut is already used by another app.");
    expect(checked(SHORTCUT)).toBe("true");
    expect(bridge.callsOf("background_settings")).toHaveLength(2);

    // An error that names an address shows it without its secrets.
    bridge.rejectOnce("set_background_setting", "save: https://pat:hunter2@cfg.test/bg?token=abc failed");
    bridge.answer("background_settings", { ...SETTINGS, shortcut: true, keepRunning: true });
    fireEvent.click(toggle(KEEP_RUNNING));
    await act(() => flushPromises());
    expect(note()).toBe("save: https://cfg.test/bg failed");
    expect(checked(KEEP_RUNNING)).toBe("true");

    bridge.answer("set_background_setting", { ...SETTINGS, shortcut: true, login: true });
    fireEvent.click(toggle(LOGIN));
    expect(note()).toBe(TRAY_NOTE);
    await act(() => flushPromises());
    expect(checked(LOGIN)).toBe("true");
    expect(bridge.callsOf("background_settings")).toHaveLength(3);
  });

  it("reads the settings again when the tray changes them, and not once closed", async () => {
    const bridge = core();
    const { unmount } = await open();
    expect(checked(LOGIN)).toBe("false");
    bridge.answer("background_settings", { ...SETTINGS, login: true });
    act(() => bridge.inject("background://changed"));
    await waitFor(() => expect(checked(LOGIN)).toBe("true"));
    unmount();
    act(() => bridge.inject("background://changed"));
    await act(() => flushPromises());
    expect(bridge.callsOf("background_settings")).toHaveLength(2);
    expect(bridge.listenerCount("background://changed")).toBe(0);
  });
});

describe("the agent hotkey", () => {
  it("shows a choice at once, then the core's, and keeps it when the core fails", async () => {
    const bridge = core();
    const answers = held(bridge, "set_agent_hotkey");
    await open();
    expect(screen.getAllByRole("radio").map((r) => r.textContent)).toEqual([
      "Alt+Shift+Space",
      "Ctrl+Alt+Space",
      "Ctrl+Shift+Space",
      "Off",
    ]);
    expect(choice()).toBe("Alt+Shift+Space");

    fireEvent.click(screen.getByRole("radio", { name: "Ctrl+Shift+Space" }));
    expect(choice()).toBe("Ctrl+Shift+Space");
    await settle(() => answers[0]?.resolve({ choice: "Control+Alt+Space", active: false }));
    expect(choice()).toBe("Ctrl+Alt+Space");

    fireEvent.click(screen.getByRole("radio", { name: "Off" }));
    await settle(() => answers[1]?.reject("save background.json: disk full"));
    expect(choice()).toBe("Off");

    // Two quick choices: the later one stands, whenever the earlier one's answer comes.
    fireEvent.click(screen.getByRole("radio", { name: "Alt+Shift+Space" }));
    fireEvent.click(screen.getByRole("radio", { name: "Ctrl+Shift+Space" }));
    await settle(() => answers[2]?.resolve({ choice: "Alt+Shift+Space", active: true }));
    expect(choice()).toBe("Ctrl+Shift+Space");
    await settle(() => answers[3]?.reject("save background.json: disk full"));
    expect(choice()).toBe("Ctrl+Shift+Space");
    expect(bridge.callsOf("set_agent_hotkey")).toEqual([
      { choice: "Control+Shift+Space" },
      { choice: "off" },
      { choice: "Alt+Shift+Space" },
      { choice: "Control+Shift+Space" },
    ]);
  });
});

describe("developer tools and about", () => {
  it("switches developer tools over the stored key and names the version", async () => {
    core();
    await open();
    fireEvent.click(toggle("Show developer tools"));
    expect(localStorage.getItem("vantor-developer-tools")).toBe("on");
    expect(checked("Show developer tools")).toBe("true");
    screen.getByText(
      "The Terminal, coding tools and the Developers page. For people who build software. Saved on this device.",
    );

    const version = screen.getByText("v0.9.107");
    expect(version.getAttribute("title")).toBe("0.9.107+g46ff82b");
    expect(version.closest(".vantor-prefs-row")?.getAttribute("title")).toMatch(/^Built .*2026/);
  });
});
