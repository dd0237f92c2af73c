import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { DialogHost } from "../app/dialogs";
import { MainFrame } from "../frame/MainFrame";
import { createFrameStore, type FrameStore } from "../frame/store";
import { createToasts } from "../frame/toasts";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { flushPromises, installMockBridge } from "../core/testing";

const agent = (name: string) => ({ name, url: `https://cell.test/a/${name}/`, online: true });
const PROVIDERS = { google: true, apple: true, email: true };
const SIGNED_OUT = {
  signedIn: false,
  baseUrl: "https://coord.test",
  email: null,
  name: null,
  isMobile: false,
  providers: PROVIDERS,
};
const SIGNED_IN = { ...SIGNED_OUT, signedIn: true, email: "pat@example.com", name: "Pat Lee" };

function core(status: unknown = SIGNED_OUT, bridge: MockBridge = installMockBridge()): MockBridge {
  return bridge
    .answer("cached_my_agents", null)
    .answer("platform_capabilities", {
      os: "linux",
      mobile: false,
      primaryModifier: "control",
      selfUpdate: false,
      storeUpdates: false,
    })
    .answer("plugin:deep-link|get_current", null)
    .answer("device_capabilities", { available: false })
    .answer("coordinator_status", status)
    .answer("list_my_agents", [agent("Ada")])
    .answer("list_rooms", { rooms: [] })
    .answer("list_jobs", { jobs: [] })
    .answer("start_coord_stream", null)
    .answer("coordinator_ui_language", { available: false })
    .answer("workspace_role", "member")
    .answer("wake_cell", "ready")
    .answer("set_device_presence", null)
    .answer("tray_update", null)
    .answer("background_settings", { available: false })
    .answer("warm_agents", null)
    .answer("disconnect", null)
    .answer("plugin:opener|open_url", null);
}

function mount(bridge: MockBridge): { bridge: MockBridge; store: FrameStore } {
  const store = createFrameStore({
    trust: createStreamTrust(),
    hooks: { connectAgent: () => Promise.resolve() },
  });
  render(
    <>
      <MainFrame store={store} toasts={createToasts()} />
      <DialogHost />
    </>,
  );
  return { bridge, store };
}

// A call that answers when the test says so.
function held(bridge: MockBridge, cmd: string) {
  let settle: { resolve: (v: unknown) => void; reject: (e: unknown) => void } | null = null;
  bridge.answer(cmd, () => new Promise((resolve, reject) => (settle = { resolve, reject })));
  return {
    resolve: (v: unknown) => act(() => settle!.resolve(v)),
    reject: (e: unknown) => act(() => settle!.reject(e)),
  };
}

describe("sign-in screen", () => {
  it("greets a first-timer, offers the providers in order and busies them all while the browser is open", async () => {
    const bridge = core({ ...SIGNED_OUT, providers: { google: true, apple: false, email: true } });
    const signIn = held(bridge, "coordinator_sign_in");
    mount(bridge);
    await screen.findByText("Welcome to Vantor Chat");
    screen.getByText("Sign in to meet your team.");
    screen.getByText("No password needed. We’ll keep you signed in securely on this computer.");
    const pane = document.querySelector(".vantor-sign-in-providers") as HTMLElement;
    const buttons = () => within(pane).getAllByRole("button") as HTMLButtonElement[];
    expect(buttons().map((b) => b.textContent)).toEqual(["Continue with Google", "Continue with email"]);

    fireEvent.click(screen.getByText("Continue with email"));
    await waitFor(() =>
      expect(buttons().map((b) => [b.textContent, b.disabled])).toEqual([
        ["Opening browser…", true],
        ["Opening browser…", true],
      ]),
    );
    expect(bridge.callsOf("coordinator_sign_in")).toEqual([
      { provider: "email", baseUrl: "https://coord.test" },
    ]);

    await signIn.reject("signin.expired: This sign-in expired or was not started here. Start sign-in again.");
    await screen.findByText("This sign-in expired or was started somewhere else. Start sign-in again.");
    expect(screen.getByText("Continue with email").closest("button")!.disabled).toBe(false);
  });

  it("welcomes back a returning person; with no provider offered says sign-in is unavailable", async () => {
    localStorage.setItem("a2a.agentMru", "{}");
    mount(core({ ...SIGNED_OUT, providers: { google: false, apple: false, email: false } }));
    await screen.findByText("Welcome back");
    screen.getByText("Your team is here. Sign in to pick up where you left off.");
    screen.getByText("Sign-in is temporarily unavailable. Please try again shortly.");
  });

  it("a finished sign-in shows the frame and loads the workspace", async () => {
    const bridge = core().answer("coordinator_sign_in", SIGNED_IN);
    const { store } = mount(bridge);
    fireEvent.click(await screen.findByText("Continue with Google"));
    await waitFor(() => expect(bridge.commands()).toContain("list_jobs"));
    expect(store.signedIn.value).toBe(true);
    await screen.findByRole("button", { name: "Account" });
    expect(localStorage.getItem("a2a.signed-in-before")).toBe("1");
  });

  it("on a phone asks for the login URL and opens it; the sign-in comes back as a link", async () => {
    const bridge = core({ ...SIGNED_OUT, isMobile: true }).answer(
      "mobile_login_url",
      "https://coord.test/auth/google?redirect=x",
    );
    mount(bridge);
    fireEvent.click(await screen.findByText("Continue with Google"));
    await waitFor(() =>
      expect(bridge.callsOf("plugin:opener|open_url")).toEqual([
        { url: "https://coord.test/auth/google?redirect=x" },
      ]),
    );
    expect(bridge.commands()).not.toContain("coordinator_sign_in");
    screen.getByText("A browser window opens to finish signing in.");
    screen.getByText("No password needed. We’ll keep you signed in securely on this device.");
  });

  it("Request access opens the console's sign-up page; without a console it says the browser could not open", async () => {
    const bridge = core().answer("console_base_url", "https://console.test/");
    mount(bridge);
    fireEvent.click(await screen.findByText("Request access"));
    await waitFor(() =>
      expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://console.test/signup" }]),
    );
    bridge.reject("console_base_url", "coordinator base is not a safe console origin");
    fireEvent.click(screen.getByText("Request access"));
    await screen.findByText("Couldn’t open your browser. Try again in a moment.");
  });

  it("completes a sign-in link once, however many roads it comes by", async () => {
    const bridge = core().answer("coordinator_complete_sign_in", SIGNED_IN);
    const { store } = mount(bridge);
    await screen.findByText("Continue with Google");
    act(() => {
      bridge.inject("deep-link://new-url", ["ombrelclient://auth?code=vc_1"]);
      bridge.inject("single-instance://urls", ["ombrelclient://auth?code=vc_1"]);
    });
    await waitFor(() => expect(store.signedIn.value).toBe(true));
    expect(bridge.callsOf("coordinator_complete_sign_in")).toEqual([{ code: "vc_1" }]);
  });
});

// Signed in, with Ada's conversation open and a few keys of the account's and the device's.
async function signedIn(role = "member") {
  localStorage.setItem("a2a.chat.draft.v1:scope:ada", "{}");
  localStorage.setItem("cowork.always.old", "1");
  localStorage.setItem("a2a_device_id", "5b3c2a1d-6e7f-4a8b-9c0d-1e2f3a4b5c6d");
  localStorage.setItem("vantor-appearance", "dark");
  localStorage.setItem("a2a.prefs.v1", "{}");
  const bridge = core(SIGNED_IN).answer("workspace_role", role);
  const mounted = mount(bridge);
  await waitFor(() => expect(mounted.store.place.value.conversation).toBe(agent("Ada").url));
  return mounted;
}

function expectAccountGone(bridge: MockBridge) {
  expect(localStorage.getItem("a2a.chat.draft.v1:scope:ada")).toBeNull();
  expect(localStorage.getItem("cowork.always.old")).toBeNull();
  expect(localStorage.getItem("a2a_device_id")).toBe("5b3c2a1d-6e7f-4a8b-9c0d-1e2f3a4b5c6d");
  expect(localStorage.getItem("vantor-appearance")).toBe("dark");
  expect(localStorage.getItem("a2a.prefs.v1")).toBe("{}");
  expect(bridge.callsOf("disconnect")).toEqual([{ agentId: agent("Ada").url }]);
}

describe("sign-out and session end", () => {
  it("signs out after the confirmation: revokes, disconnects, drops the account's keys, reads the status again", async () => {
    const { bridge, store } = await signedIn();
    fireEvent.click(screen.getByRole("button", { name: "Account" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    const dialog = await screen.findByRole("dialog");
    within(dialog).getByText("Sign out of Vantor?");
    within(dialog).getByText("You’ll need to sign in again on this device to see your Agents.");
    fireEvent.click(within(dialog).getByText("Cancel"));
    await flushPromises();
    expect(bridge.commands()).not.toContain("coordinator_sign_out");

    bridge.reject("coordinator_sign_out", "logout: offline").answer("coordinator_status", SIGNED_OUT);
    fireEvent.click(screen.getByRole("button", { name: "Account" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByText("Sign out"));
    await screen.findByText("Welcome back");
    expect(bridge.commands()).not.toContain("coordinator_forget_session");
    expect(bridge.callsOf("coordinator_status")).toHaveLength(2);
    expect(store.place.value.conversation).toBeNull();
    expect(store.agents.value).toEqual([]);
    expectAccountGone(bridge);
  });

  it.each([
    ["expired", "Your sign-in expired. Sign in again."],
    ["step_up", "Vantor needs you to confirm it's you. Sign in again, then try once more."],
  ])("a session the core ended (%s) is forgotten, not revoked, and says why", async (reason, sentence) => {
    const { bridge } = await signedIn();
    bridge
      .answer("coordinator_forget_session", null)
      .answer("coordinator_status", { ...SIGNED_IN, signedIn: false });
    act(() => bridge.inject("coord://session-ended", { reason, message: "from the core" }));
    await screen.findByText(sentence);
    screen.getByText("Continue with Google");
    expect(bridge.callsOf("coordinator_forget_session")).toHaveLength(1);
    expect(bridge.commands()).not.toContain("coordinator_sign_out");
    expectAccountGone(bridge);
  });
});

describe("account menu", () => {
  const items = () => screen.getAllByRole("menuitem").map((i) => i.firstElementChild?.textContent);

  it("a member sees their account page, Preferences, help and sign-out; the name and e-mail head it", async () => {
    await signedIn();
    const button = screen.getByRole("button", { name: "Account" });
    expect(button.textContent).toBe("PLPat Lee");
    fireEvent.click(button);
    const menu = screen.getByRole("menu", { name: "Account" });
    within(menu).getByText("pat@example.com");
    expect(items()).toEqual(["Your account", "Preferences", "Help and guides", "Contact us", "Sign out"]);
    const radios = () =>
      within(menu)
        .getAllByRole("radio")
        .map((r) => [r.textContent, r.getAttribute("aria-checked")]);
    fireEvent.click(within(menu).getByRole("radio", { name: "Light" }));
    expect(radios()).toEqual([
      ["System", "false"],
      ["Light", "true"],
      ["Dark", "false"],
    ]);
    expect(localStorage.getItem("vantor-appearance")).toBe("light");
    fireEvent.click(within(menu).getByRole("radio", { name: "System" }));
  });

  it("an admin also sees the workspace pages, developer tools only when shown", async () => {
    localStorage.setItem("vantor-developer-tools", "on");
    const { bridge } = await signedIn("owner");
    await waitFor(() => expect(bridge.commands()).toContain("workspace_role"));
    await flushPromises();
    fireEvent.click(screen.getByRole("button", { name: "Account" }));
    expect(items()).toEqual([
      "Your account",
      "Workspace settings",
      "Developer tools",
      "Contacts",
      "Knowledge",
      "Computers",
      "Models",
      "Preferences",
      "Help and guides",
      "Contact us",
      "Sign out",
    ]);
    screen.getByText("Manage");
  });

  it("opens account pages in the console sheet, falls back to the browser, and keeps the reason when both fail", async () => {
    const { bridge, store } = await signedIn();
    bridge.answer("open_console_sheet", null);
    fireEvent.click(screen.getByRole("button", { name: "Account" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Your account" }));
    await waitFor(() =>
      expect(bridge.callsOf("open_console_sheet")).toEqual([{ path: "/account", place: "sheet" }]),
    );

    bridge
      .reject("open_console_sheet", "console sheet unavailable")
      .answer("console_base_url", "https://console.test");
    await act(() =>
      import("./consolePages").then((m) => m.openAccountPage(store, "/account?section=billing")),
    );
    expect(bridge.callsOf("open_console_sheet")[1]).toEqual({
      path: "/account?section=billing",
      place: "browser",
    });
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([
      { url: "https://console.test/account?section=billing" },
    ]);

    bridge.reject("console_base_url", "coordinator base is not a safe console origin");
    await act(() => import("./consolePages").then((m) => m.openAccountPage(store, "/account")));
    expect(store.signInError.value).toBe("coordinator base is not a safe console origin");
  });
});
