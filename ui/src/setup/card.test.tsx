import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AGENT, chatKit } from "../chat/chatTestKit";
import { flushPromises } from "../core/testing";
import { SetupCard, SetupControls } from "./SetupCard";

beforeEach(() => {
  vi.useFakeTimers();
  sessionStorage.clear();
});
afterEach(() => vi.useRealTimers());

function shown(google: unknown, target = { provider: "google", kind: "account" } as const) {
  const k = chatKit();
  k.chat.patch(AGENT, () => ({ contextId: "ctx-1" }));
  k.bridge
    .answer("me_presence", null)
    .answer("open_console_sheet", null)
    .answer("connection_request", (args: unknown) => {
      const { path } = args as { path: string };
      if (path.endsWith("/introspect/activity")) return { active_tasks: 0 };
      if (path.endsWith("/google")) return google;
      return { accounts: [] };
    });
  const off = k.store.setup.start();
  k.store.setup.startSetup(AGENT, null, target);
  render(
    <>
      <SetupCard store={k.store} agentId={AGENT} />
      <SetupControls store={k.store} agentId={AGENT} />
    </>,
  );
  return { ...k, off };
}

const current = () => document.querySelector("[aria-current=step]")?.textContent;

describe("the setup card", () => {
  it("shows an attempt in progress, then the connected account", async () => {
    const k = shown({ state: "connecting", can_continue: true, attempt_id: "a-1" });
    await act(() => flushPromises());
    screen.getByText("Connect Google Workspace with Ada");
    screen.getByRole("heading", { name: "Connect Google Workspace" });
    screen.getByText("Setup in progress");
    expect(screen.getByRole("status").textContent).toContain("Account setup still needs a step");
    expect(current()).toBe("Allow access");
    screen.getByRole("button", { name: "Connect Google Workspace" });
    screen.getByRole("button", { name: "Cancel setup" });
    expect(screen.queryByRole("group", { name: "Setup controls" })).toBeNull();

    k.bridge.answer("connection_request", { state: "active", account_email: "ada@example.com" });
    await act(async () => void (await vi.advanceTimersByTimeAsync(3_000)));
    screen.getByRole("heading", { name: "Google Workspace is connected" });
    screen.getByText("ada@example.com");
    expect(screen.getByRole("status").textContent).toContain("Connected and verified");
    screen.getByRole("button", { name: "Check connection together" });
    screen.getByRole("button", { name: "Finish setup" });
    k.off();
  });

  it("opens a non-Google account's settings on the agent's page", async () => {
    const k = shown({}, { provider: "slack", kind: "account" } as never);
    await act(() => flushPromises());
    expect(screen.getByRole("alert").textContent).toBe(
      "Connection status is unavailable. Check again before continuing.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Connection settings ↗" }));
    await act(() => flushPromises());
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      {
        path: "/agents/ada?tab=customize&section=abilities&surface=communication_accounts",
        place: "browser",
      },
    ]);
    k.off();
  });
});
