// An accepted invitation opens what it names: the app in the Apps tab, the window in the screen
// tab, or the agent's popped-out window on that window.
import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AGENT, chatKit, type ChatKit } from "../chat/chatTestKit";
import type { LiveViewerProps } from "../live/viewer/LiveViewer";
import { WorkbenchPane } from "../workbench/WorkbenchPane";
import { DriveBars, invitedView } from "./DriveBars";

// The screen tab's viewer, as far as this test reads it: the window it is told to show.
const viewers = vi.hoisted(() => ({ windows: [] as Array<number | null> }));
vi.mock("../live/viewer/LiveViewer", () => ({
  LiveViewer: (props: LiveViewerProps) => {
    viewers.windows.push(props.initialWindow ?? null);
    return <div data-vantor-view="live-viewer" data-window={props.initialWindow ?? ""} />;
  },
}));

let k: ChatKit;
beforeEach(() => {
  vi.useFakeTimers();
  viewers.windows = [];
  k = chatKit();
  k.bridge
    .answer("list_apps", { apps: [{ slug: "notes", title: "Notes" }] })
    .answer("list_shared_apps", { apps: [] })
    .reject("app_token", "HTTP 404: gone")
    .answer("local_host_agent", null)
    .answer("plugin:window|get_all_windows", ["main"])
    .answer("plugin:webview|create_webview_window", null)
    .answer("plugin:window|is_visible", true)
    .answer("agent_connected", true);
});
afterEach(() => {
  k.stop();
  vi.useRealTimers();
});

function mount() {
  return render(
    <>
      <DriveBars store={k.store} agentId={AGENT} />
      <WorkbenchPane store={k.store} agentId={AGENT} />
    </>,
  );
}

async function accept(invite: Record<string, unknown>) {
  act(() => k.store.onStreamFrame({ type: "ui.invite", agent: "ada", ...invite }));
  await act(async () => void fireEvent.click(screen.getByText("Open")));
  await act(async () => void (await vi.advanceTimersByTimeAsync(50)));
}

describe("an accepted invitation", () => {
  it("to an app opens the Apps tab on that app", async () => {
    const view = mount();
    await accept({ action: "app", slug: "notes" });
    expect(k.store.place.value.tool).toBe("apps");
    expect(view.container.querySelector("[data-vantor-view=workbench-apps]")).not.toBeNull();
    expect(k.bridge.callsOf("app_token")).toEqual([{ agentId: AGENT, slug: "notes" }]);
  });

  it("to a window opens the screen tab on that window without pop-outs", async () => {
    vi.spyOn(k.store.desktop, "popOutAvailable", "get").mockReturnValue(false);
    const view = mount();
    await accept({ action: "desktop", window_id: 7, window_title: "Inbox" });
    expect(k.store.place.value.tool).toBe("screen");
    expect(view.container.querySelector("[data-vantor-view=live-viewer]")?.getAttribute("data-window")).toBe(
      "7",
    );
    expect(viewers.windows[0]).toBe(7);
    // Taken once: the screen tab opened again later shows what the person picks there.
    expect(invitedView.value).toBeNull();
  });

  it("to a window opens the agent's popped-out window on it, with its face and status", async () => {
    vi.spyOn(k.store.desktop, "popOutAvailable", "get").mockReturnValue(true);
    mount();
    await accept({ action: "desktop", window_id: 7, window_title: "Inbox" });
    const created = k.bridge.callsOf("plugin:webview|create_webview_window") as Array<{ url: string }>;
    expect(created).toHaveLength(1);
    const q = new URL(created[0]!.url, "http://x/").searchParams;
    expect([q.get("view"), q.get("window"), q.get("cast"), q.get("mood")]).toEqual([
      "screen",
      "7",
      "ada",
      "calm",
    ]);
    expect(q.get("status")).toBeTruthy();
    expect(k.store.place.value.tool).toBeNull();
  });
});
