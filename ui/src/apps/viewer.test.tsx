import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import { AppFrame } from "./AppFrame";
import { expiryMs } from "./rules";
import { AppViewer, type AppTarget } from "./viewer";

const NOW = Date.parse("2026-12-01T10:00:00Z");
const OWN: AppTarget = {
  slug: "notes",
  title: "Notes",
  origin: "list",
  owner: null,
  agentId: "https://cell.test/a/ada/",
};
const SHARED: AppTarget = { ...OWN, owner: "alice", agentId: null };
const URL1 = "https://cell.test/a/ada/apps/notes/t/tok-1/";
const URL2 = "https://cell.test/a/ada/apps/notes/t/tok-2/";

let bridge: MockBridge;
let viewer: AppViewer;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  bridge = installMockBridge();
  viewer = new AppViewer();
});
afterEach(() => {
  viewer.dispose();
  vi.useRealTimers();
});

const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const settle = () => act(() => flushPromises(10));
const frame = () => document.querySelector("iframe.vantor-app-frame") as HTMLIFrameElement | null;
const inSeconds = (s: number) => (NOW + s * 1000) / 1000;

async function show(target: AppTarget = OWN, onDelete?: (t: AppTarget) => void) {
  render(<AppFrame viewer={viewer} onBack={() => viewer.back()} onDelete={onDelete ?? null} />);
  await act(() => viewer.open(target));
  await settle();
}

describe("opening", () => {
  it("mints from the workspace with an owner, from the agent without, and frames the page sandboxed", async () => {
    bridge.answer("workspace_app_token", { url: URL1, expires_at: inSeconds(3600) });
    bridge.answer("app_token", { url: URL2, expires_at: inSeconds(3600) });
    await show(SHARED);
    expect(bridge.callsOf("workspace_app_token")).toEqual([{ agent: "alice", slug: "notes" }]);
    const f = frame()!;
    expect(f.getAttribute("src")).toBe(URL1);
    expect(f.getAttribute("sandbox")).toBe("allow-scripts allow-forms allow-downloads allow-modals");
    expect(f.getAttribute("referrerpolicy")).toBe("no-referrer");
    await act(() => viewer.open(OWN));
    expect(bridge.callsOf("app_token")).toEqual([{ agentId: OWN.agentId, slug: "notes" }]);
    expect(frame()!.getAttribute("src")).toBe(URL2);
  });

  it("shows what it opens while the token is minted, and a newer open wins over an older one", async () => {
    bridge.delay("app_token", 1000);
    bridge.answerOnce("app_token", { url: URL1, expires_at: inSeconds(3600) });
    bridge.answerOnce("app_token", { url: URL2, expires_at: inSeconds(3600) });
    render(<AppFrame viewer={viewer} onBack={() => {}} />);
    void viewer.open(OWN);
    await settle();
    screen.getByText("Opening Notes…");
    await tick(500);
    void viewer.open({ ...OWN, title: "Notes again" });
    await settle();
    screen.getByText("Opening Notes again…");
    // The first answer lands first and is ignored; the frame waits for the second.
    await tick(600);
    expect(frame()).toBeNull();
    await tick(500);
    expect(frame()!.getAttribute("src")).toBe(URL2);
  });

  it.each([
    ["HTTP 401 (app token): ", "list", "Sign in again to open this app.", false],
    [
      "HTTP 403 (app token): ",
      "room",
      "This app isn’t shared with your workspace. Only people who can use its Agent can open it.",
      false,
    ],
    ["HTTP 403 (app token): ", "chat", "You don’t have access to this app.", false],
    ["HTTP 404 (app token): ", "list", "This app or its Agent no longer exists.", false],
    [
      "agent.not_connected: Not connected to x.",
      "list",
      "This app is offline because its Agent isn’t running.",
      true,
    ],
    ["HTTP 502 (app token): ", "list", "This app is offline because its Agent isn’t running.", true],
    ["HTTP 503 (app page): ", "list", "This app is offline because its Agent isn’t running.", true],
    ["HTTP 504 (app token): ", "list", "This app is offline because its Agent isn’t running.", true],
    ["HTTP 500 (app token): ", "list", "This app couldn’t open. Try again in a moment.", false],
  ] as const)("a failure %s from %s says %s", async (error, origin, text, offline) => {
    bridge.rejectOnce("app_token", error);
    await show({ ...OWN, origin });
    screen.getByText(text);
    const state = viewer.state.value;
    expect(state.kind === "error" && state.offline).toBe(offline);
    bridge.answer("app_token", { url: URL1, expires_at: inSeconds(3600) });
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(frame()!.getAttribute("src")).toBe(URL1);
  });

  it("never frames what is not a web page, nor shows an address in a failure", async () => {
    bridge.answerOnce("app_token", { url: "javascript:alert(1)", expires_at: inSeconds(3600) });
    await show();
    expect(frame()).toBeNull();
    screen.getByText("This app couldn’t open. Try again in a moment.");
    bridge.rejectOnce("app_token", "app page: cannot reach https://cell.test/a/ada/apps/notes/t/secret/");
    await act(() => viewer.open(OWN));
    await settle();
    expect(document.body.textContent).not.toContain("secret");
  });
});

describe("renewal", () => {
  it("reads seconds, milliseconds, numeric text and ISO text alike", () => {
    const at = Date.parse("2026-12-01T11:00:00Z");
    for (const value of [
      at / 1000,
      at,
      String(at / 1000),
      String(at),
      "2026-12-01T11:00:00Z",
      "2026-12-01T12:00:00+01:00",
    ])
      expect(expiryMs(value)).toBe(at);
    for (const value of [null, "", "soon", 0, -5, Number.NaN]) expect(expiryMs(value)).toBeNull();
  });

  it("leaves a token minted with 60 s to live alone", async () => {
    bridge.answer("app_token", { url: URL1, expires_at: inSeconds(60) });
    await show();
    await tick(120_000);
    expect(bridge.callsOf("app_token")).toHaveLength(1);
    expect(screen.queryByText(/will refresh/)).toBeNull();
  });

  it("announces the refresh within 5 minutes and re-mints quietly at 30 s left", async () => {
    bridge.answerOnce("app_token", { url: URL1, expires_at: String(inSeconds(280)) });
    bridge.answerOnce("app_token", { url: URL2, expires_at: new Date(NOW + 3_600_000).toISOString() });
    await show();
    screen.getByText("This app will refresh in 5 minutes");
    await tick(150_000);
    screen.getByText("This app will refresh in 2 minutes");
    await tick(90_000);
    screen.getByText("This app will refresh in 1 minute");
    expect(frame()!.getAttribute("src")).toBe(URL1);
    expect(bridge.callsOf("app_token")).toHaveLength(1);
    // 30 s or less left at the next check: the frame takes the new URL without showing "Opening…".
    const states: string[] = [];
    const off = viewer.state.subscribe((s) => states.push(s.kind));
    await tick(15_000);
    off();
    expect(bridge.callsOf("app_token")).toHaveLength(2);
    expect(frame()!.getAttribute("src")).toBe(URL2);
    expect(states).not.toContain("loading");
    expect(screen.queryByText(/will refresh/)).toBeNull();
  });

  it("refreshes at once when asked, and keeps the page when a quiet re-mint fails", async () => {
    bridge.answerOnce("app_token", { url: URL1, expires_at: inSeconds(200) });
    bridge.rejectOnce("app_token", "HTTP 503 (app token): ");
    bridge.answerOnce("app_token", { url: URL2, expires_at: inSeconds(3600) });
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Refresh now" }));
    await settle();
    expect(frame()!.getAttribute("src")).toBe(URL1);
    fireEvent.click(screen.getByRole("button", { name: "Refresh now" }));
    await settle();
    expect(frame()!.getAttribute("src")).toBe(URL2);
  });
});

describe("controls", () => {
  it("goes back, reloads, deletes and fills the window until Escape", async () => {
    bridge.answer("app_token", { url: URL1, expires_at: inSeconds(3600) });
    const onDelete = vi.fn();
    await show(OWN, onDelete);
    fireEvent.click(screen.getByRole("button", { name: "Reload Notes" }));
    await settle();
    expect(bridge.callsOf("app_token")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Delete Notes" }));
    expect(onDelete).toHaveBeenCalledWith(OWN);
    const viewerEl = () => document.querySelector(".vantor-app-viewer")!;
    fireEvent.click(screen.getByRole("button", { name: "Expand" }));
    expect(viewerEl().classList.contains("is-full")).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(viewerEl().classList.contains("is-full")).toBe(false);
    screen.getByRole("button", { name: "Expand" });
    fireEvent.click(screen.getByRole("button", { name: "Back to apps" }));
    expect(viewer.state.value.kind).toBe("list");
    expect(frame()).toBeNull();
  });
});
