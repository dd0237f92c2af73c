import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { readStored, writeStored } from "../core/storage";
import { installMockBridge } from "../core/testing";
import { MainFrame } from "../frame/MainFrame";
import type { PlatformFacts } from "../frame/platform";
import { createFrameStore } from "../frame/store";
import { createToasts } from "../frame/toasts";
import { APP_DISMISSED_KEY, forgetPageDismissals, HOST_DISMISSED_KEY } from "./dismissals";
import { DOWNLOAD_PAGE_URL, PROGRESS_EVENT, UpdateFlow } from "./flow";
import { resetNoticeCaches } from "./notices";

const DIALOG = "plugin:dialog|message";
const HOUR = 60 * 60_000;
const LINUX: PlatformFacts = {
  os: "linux",
  mobile: false,
  primaryModifier: "control",
  selfUpdate: true,
  storeUpdates: false,
};
const UP_TO_DATE = {
  available: false,
  currentVersion: "1.0.0",
  latestVersion: "1.0.0",
  notes: null,
  macosRequired: null,
};
const NEWER = {
  available: true,
  currentVersion: "1.0.0",
  latestVersion: "1.1.0",
  notes: null,
  macosRequired: null,
};

interface Dialog {
  message: string;
  title: string | null;
  kind: string;
  buttons: unknown;
}
const dialogs = (bridge: MockBridge) => bridge.callsOf(DIALOG) as Dialog[];

beforeEach(() => {
  resetNoticeCaches();
  forgetPageDismissals();
});

describe("the update flow", () => {
  function flow(facts: Partial<PlatformFacts> = {}) {
    const bridge = installMockBridge();
    const updates = new UpdateFlow(() => ({ ...LINUX, ...facts }));
    return { bridge, updates };
  }

  it.each([
    ["not announced", false, UP_TO_DATE, "Up to date (v1.0.0)", null],
    [
      "announced",
      true,
      UP_TO_DATE,
      "Up to date (v1.0.0)",
      {
        title: "Vantor Chat is up to date",
        kind: "info",
        message: "You have the latest version of Vantor Chat (1.0.0).",
      },
    ],
    [
      "needing a newer macOS",
      false,
      { ...UP_TO_DATE, macosRequired: "14.0" },
      "Up to date for this Mac (v1.0.0)",
      {
        title: "Vantor Chat is up to date",
        kind: "info",
        message:
          "New versions of Vantor Chat need macOS 14.0 or later. Update macOS in System Settings to keep getting them.",
      },
    ],
  ])("up to date, %s", async (_, announce, answer, status, dialog) => {
    const { bridge, updates } = flow();
    bridge.answer("check_for_update", answer).answer(DIALOG, "Ok");
    await updates.check(announce);
    expect(bridge.callsOf("check_for_update")).toEqual([{}]);
    expect(updates.status.value).toBe(status);
    expect(updates.busy.value).toBe(false);
    expect(dialogs(bridge)).toEqual(dialog ? [expect.objectContaining(dialog)] : []);
  });

  it("offers the download page where the app cannot update itself", async () => {
    const { bridge, updates } = flow({ selfUpdate: false });
    bridge
      .answer("check_for_update", { ...NEWER, notes: "Faster sign-in." })
      .answer(DIALOG, "Open download")
      .answer("plugin:opener|open_url", null);
    await updates.check();
    expect(dialogs(bridge)).toEqual([
      {
        title: "Update available",
        kind: "info",
        message:
          "Version 1.1.0 is available (you have 1.0.0).\n\nFaster sign-in.\n\nOpen the download page for the latest Vantor Chat Linux package?",
        buttons: { ok: "Open download", cancel: "Later" },
      },
    ]);
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: DOWNLOAD_PAGE_URL }]);
    expect(updates.status.value).toBe("v1.1.0 available");
    expect(bridge.commands()).not.toContain("install_update");
  });

  it("leaves the version available when the person chooses Later", async () => {
    const { bridge, updates } = flow();
    bridge.answer("check_for_update", NEWER).answer(DIALOG, "Later");
    await updates.check();
    expect(dialogs(bridge)).toEqual([
      {
        title: "Update available",
        kind: "info",
        message:
          "Version 1.1.0 is available (you have 1.0.0).\n\nDownload and install now? The app will restart.",
        buttons: { ok: "Install", cancel: "Later" },
      },
    ]);
    expect(updates.status.value).toBe("v1.1.0 available");
    expect(bridge.commands()).not.toContain("install_update");
  });

  it("installs with progress, listening only while the install runs", async () => {
    vi.useFakeTimers();
    const { bridge, updates } = flow();
    let listening = -1;
    bridge
      .answer("check_for_update", NEWER)
      .answer(DIALOG, "Install")
      .answer("install_update", () => {
        listening = bridge.listenerCount(PROGRESS_EVENT);
        return null;
      })
      .delay("install_update", 1_000);
    const run = updates.check();
    await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
    expect(listening).toBe(-1);
    expect(updates.status.value).toBe("Downloading…");
    bridge.inject(PROGRESS_EVENT, { downloaded: 1_234_567, total: 4_000_000 });
    expect(updates.status.value).toBe("Downloading… 31%");
    bridge.inject(PROGRESS_EVENT, { downloaded: 2_600_000, total: null });
    expect(updates.status.value).toBe("Downloading… 3 MB");
    await act(async () => void (await vi.advanceTimersByTimeAsync(1_000)));
    await run;
    expect(listening).toBe(1);
    expect(bridge.listenerCount(PROGRESS_EVENT)).toBe(0);
    expect(updates.busy.value).toBe(false);
  });

  it("shows a failed install without its signed URL and clears busy and status", async () => {
    const { bridge, updates } = flow();
    bridge
      .answer("check_for_update", NEWER)
      .answer(DIALOG, (args: unknown) => ((args as Dialog).title === "Update failed" ? "Ok" : "Install"))
      .reject(
        "install_update",
        "update install failed: download https://updates.test/pkg.tar?X-Signature=s3cret&exp=1 gave 403",
      );
    await updates.check();
    expect(dialogs(bridge)[1]).toEqual({
      title: "Update failed",
      kind: "error",
      message: "update install failed: download https://updates.test/pkg.tar gave 403",
      buttons: "ok",
    });
    expect(updates.status.value).toBeNull();
    expect(updates.busy.value).toBe(false);
    expect(bridge.listenerCount(PROGRESS_EVENT)).toBe(0);
  });

  it("shows a failed check with the error's sentence", async () => {
    const { bridge, updates } = flow();
    bridge.reject("check_for_update", "HTTP 503: down for maintenance").answer(DIALOG, "Ok");
    await updates.check(true);
    expect(dialogs(bridge)).toEqual([expect.objectContaining({ title: "Update failed", kind: "error" })]);
    expect(updates.status.value).toBeNull();
  });

  it("runs one check for two quick presses", async () => {
    vi.useFakeTimers();
    const { bridge, updates } = flow();
    bridge.answer("check_for_update", UP_TO_DATE).delay("check_for_update", 500);
    const first = updates.check();
    expect(updates.status.value).toBe("Checking…");
    void updates.check();
    await act(async () => void (await vi.advanceTimersByTimeAsync(500)));
    await first;
    void updates.check();
    await act(async () => void (await vi.advanceTimersByTimeAsync(500)));
    expect(bridge.callsOf("check_for_update")).toHaveLength(2);
  });
});

const SIGNED_IN = { signedIn: true, baseUrl: "https://coord.test", email: "pat@example.com", name: "Pat" };
const STUDIO = {
  id: "host-app-studio",
  name: "Studio",
  running: "1.4.0",
  latest: "1.5.0",
  offline: false,
  verified: true,
  minimumMacos: "13.0",
  autoUpdate: false,
  adminNeeded: false,
};
const STUDIO_TEXT =
  "Vantor Host 1.5.0 is available for Studio if it runs macOS 13 or later. Open Vantor Host on that computer and choose Check for updates.";

function workspace(bridge: MockBridge, platform: Partial<PlatformFacts> = {}): MockBridge {
  return bridge
    .answer("cached_my_agents", null)
    .answer("platform_capabilities", { ...LINUX, ...platform })
    .answer("coordinator_status", SIGNED_IN)
    .answer("list_my_agents", [])
    .answer("list_rooms", { rooms: [] })
    .answer("list_jobs", { jobs: [] })
    .answer("start_coord_stream", null)
    .answer("coordinator_ui_language", { available: false })
    .answer("workspace_role", "member")
    .answer("wake_cell", "ready")
    .answer("set_device_presence", null)
    .answer("tray_update", null)
    .answer("background_settings", { available: true, loginSupported: true, login: true, loginAsked: true })
    .answer("check_for_update", NEWER)
    .answer("host_software_updates", []);
}

let hidden = false;
function mount(bridge: MockBridge) {
  hidden = false;
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
  const store = createFrameStore({ trust: createStreamTrust() });
  const view = render(<MainFrame store={store} toasts={createToasts()} />);
  return { bridge, store, view };
}

// Answers arrive on timers of their own, and the reads they start come after renders.
const tick = async (ms = 0) => {
  await act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  for (let i = 0; i < 3; i++) await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
};
const quietChecks = (bridge: MockBridge) =>
  bridge.callsOf("check_for_update").filter((a) => (a as { quiet?: boolean }).quiet === true).length;
const banner = (kind: string) => document.querySelector<HTMLElement>(`[data-vantor-banner="${kind}"]`);
const setVisible = (visible: boolean) => {
  hidden = !visible;
  document.dispatchEvent(new Event("visibilitychange"));
};

describe("the app-update banner", () => {
  beforeEach(() => vi.useFakeTimers());

  it("checks quietly at once, every 6 h and on becoming visible, at most every 2 h", async () => {
    const { bridge } = mount(workspace(installMockBridge()));
    await tick();
    expect(quietChecks(bridge)).toBe(1);
    expect(banner("app")?.textContent).toContain("Vantor Chat 1.1.0 is available.");

    await tick(HOUR);
    setVisible(false);
    setVisible(true);
    await tick();
    expect(quietChecks(bridge)).toBe(1);

    await tick(HOUR);
    setVisible(false);
    setVisible(true);
    await tick();
    expect(quietChecks(bridge)).toBe(2);

    await tick(6 * HOUR);
    expect(quietChecks(bridge)).toBe(3);
  });

  it("keeps its value when a quiet check fails, and starts again for a new account", async () => {
    const { bridge, store } = mount(workspace(installMockBridge()));
    await tick();
    bridge.reject("check_for_update", "HTTP 502: bad gateway");
    await tick(6 * HOUR);
    expect(banner("app")).not.toBeNull();
    expect(screen.queryByText(/Update failed/)).toBeNull();

    bridge.answer("check_for_update", UP_TO_DATE);
    act(() => store.setStatus({ ...store.status.value!, email: "sam@example.com" }));
    await tick();
    expect(quietChecks(bridge)).toBe(3);
    expect(banner("app")).toBeNull();
  });

  it("stays dismissed for that version only", async () => {
    const { bridge } = mount(workspace(installMockBridge()));
    bridge.answer("check_for_update", { ...NEWER, latestVersion: "2.0.0" });
    await tick();
    fireEvent.click(within(banner("app")!).getByRole("button", { name: "Dismiss" }));
    expect(banner("app")).toBeNull();
    expect(JSON.parse(readStored(APP_DISMISSED_KEY)!)).toEqual(["2.0.0"]);

    bridge.answer("check_for_update", { ...NEWER, latestVersion: "2.0.1" });
    await tick(6 * HOUR);
    expect(banner("app")?.textContent).toContain("Vantor Chat 2.0.1 is available.");
  });

  it("keeps only the newest 20 dismissals", async () => {
    writeStored(APP_DISMISSED_KEY, JSON.stringify(Array.from({ length: 20 }, (_, i) => `0.0.${i}`)));
    mount(workspace(installMockBridge()));
    await tick();
    fireEvent.click(within(banner("app")!).getByRole("button", { name: "Dismiss" }));
    const kept = JSON.parse(readStored(APP_DISMISSED_KEY)!) as string[];
    expect(kept).toHaveLength(20);
    expect(kept[0]).toBe("0.0.1");
    expect(kept[19]).toBe("1.1.0");
  });

  it("shows the macOS notice and nothing on store platforms", async () => {
    const { bridge } = mount(workspace(installMockBridge()));
    bridge.answer("check_for_update", { ...UP_TO_DATE, macosRequired: "15" });
    await tick();
    expect(banner("app")?.textContent).toContain("New versions of Vantor Chat need macOS 15 or later.");
    fireEvent.click(within(banner("app")!).getByRole("button", { name: "Dismiss" }));
    expect(JSON.parse(readStored(APP_DISMISSED_KEY)!)).toEqual(["macos:15"]);

    resetNoticeCaches();
    const store = mount(workspace(installMockBridge(), { storeUpdates: true })).bridge;
    await tick();
    expect(quietChecks(store)).toBe(0);
  });

  it("runs the update flow from its Update button", async () => {
    const { bridge } = mount(workspace(installMockBridge()));
    bridge.answer(DIALOG, "Later");
    await tick();
    fireEvent.click(within(banner("app")!).getByRole("button", { name: "Update" }));
    await tick();
    expect(bridge.callsOf("check_for_update").at(-1)).toEqual({});
    expect(dialogs(bridge).map((d) => d.title)).toEqual(["Update available"]);
  });
});

describe("the Host-update banner", () => {
  beforeEach(() => vi.useFakeTimers());

  it("reads every 30 min, at most every 10 min, and dismisses every listed host", async () => {
    const bridge = workspace(installMockBridge()).answer("host_software_updates", [
      STUDIO,
      { ...STUDIO, id: "b", name: "Bo", minimumMacos: null },
    ]);
    mount(bridge);
    await tick();
    const reads = () => bridge.callsOf("host_software_updates").length;
    expect(reads()).toBe(1);
    expect(banner("host")?.getAttribute("role")).toBe("status");
    expect(banner("host")?.textContent).toContain("A Vantor Host update is available for Studio and Bo.");

    await tick(5 * 60_000);
    setVisible(false);
    setVisible(true);
    await tick();
    expect(reads()).toBe(1);
    // hidden, the round waits; it starts again from the moment the window shows
    await tick(29 * 60_000);
    expect(reads()).toBe(1);
    await tick(60_000);
    expect(reads()).toBe(2);

    fireEvent.click(within(banner("host")!).getByRole("button", { name: "Dismiss" }));
    expect(banner("host")).toBeNull();
    expect(JSON.parse(readStored(HOST_DISMISSED_KEY)!)).toEqual(["host-app-studio:1.5.0", "b:1.5.0"]);
  });

  it("is hidden while a phone conversation is open", async () => {
    const bridge = workspace(installMockBridge()).answer("host_software_updates", [STUDIO]);
    const { store } = mount(bridge);
    await tick();
    expect(banner("host")?.textContent).toContain(STUDIO_TEXT);
    vi.stubGlobal("innerWidth", 400);
    act(() => void window.dispatchEvent(new Event("resize")));
    act(() => {
      store.place.value = { ...store.place.value, conversation: "x" };
    });
    expect(banner("host")).toBeNull();
  });
});

describe("the frame's update controls", () => {
  beforeEach(() => vi.useFakeTimers());

  it("puts Check for updates and its status in the More menu", async () => {
    const { bridge } = mount(workspace(installMockBridge()));
    bridge.answer(DIALOG, "Later").delay("check_for_update", 100);
    await tick(100);
    fireEvent.click(screen.getByRole("button", { name: "More for Vantor Chat" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Check for updates" }));
    expect(screen.getByRole("menuitem").textContent).toBe("Checking…");
    await tick(100);
    expect(screen.getByRole("menuitem").textContent).toBe("Check for updates");
    expect(screen.getByText("v1.1.0 available")).not.toBeNull();
  });

  it("fills Preferences' About with the status and a button disabled while checking", async () => {
    const { bridge, store } = mount(workspace(installMockBridge()));
    bridge.answer("check_for_update", UP_TO_DATE).delay("check_for_update", 100);
    await tick(100);
    act(() => store.openSheet({ view: "preferences" }));
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(screen.getByRole("button", { name: "Checking…" }).hasAttribute("disabled")).toBe(true);
    await tick(100);
    expect(screen.getByText("Up to date (v1.0.0)")).not.toBeNull();
    expect(screen.getByRole("button", { name: "Check for updates" }).hasAttribute("disabled")).toBe(false);
  });

  it("blocks the frame with Update needed and a focused Update now", async () => {
    const { bridge } = mount(workspace(installMockBridge()));
    bridge.answer(DIALOG, "Later").delay("check_for_update", 100);
    await tick(100);
    act(() => bridge.inject("coord://app-needs-update", {}));
    await tick();
    const overlay = screen.getByRole("alertdialog", { name: "Update needed" });
    expect(overlay.hasAttribute("data-drag-region")).toBe(true);
    expect(document.querySelector(".vantor-frame")?.hasAttribute("inert")).toBe(true);
    const button = within(overlay).getByRole("button", { name: "Update now" });
    expect(document.activeElement).toBe(button);
    fireEvent.click(button);
    expect(within(overlay).getByRole("button", { name: "Checking…" }).hasAttribute("disabled")).toBe(true);
    await tick(100);
    expect(screen.getByRole("alertdialog", { name: "Update needed" })).not.toBeNull();
  });

  it("offers Get the update on store platforms", async () => {
    const bridge = workspace(installMockBridge(), { storeUpdates: true }).answer(
      "plugin:opener|open_url",
      null,
    );
    mount(bridge);
    await tick();
    act(() => bridge.inject("coord://app-needs-update", {}));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Get the update" }));
    await tick();
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: DOWNLOAD_PAGE_URL }]);
    expect(bridge.commands()).not.toContain("install_update");
  });
});
