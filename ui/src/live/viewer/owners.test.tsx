// The viewer's owners: what they pass it and where its interaction report goes.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AGENT, chatKit, type ChatKit } from "../../chat/chatTestKit";
import { setTransport } from "../../core/bridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import { FrameContext } from "../../frame/store";
import { DesktopWindow } from "../../windows/DesktopWindow";
import { WorkbenchPane } from "../../workbench/WorkbenchPane";
import { VIEWER_INTERACTION_EVENT, viewerInteractions } from "./interactions";
import type { LiveViewerProps } from "./LiveViewer";
import { NO_INTERACTION } from "./viewer";

const shown: LiveViewerProps[] = [];
vi.mock("./LiveViewer", () => ({
  LiveViewer: (props: LiveViewerProps) => {
    shown.push(props);
    return <div data-vantor-view="live-viewer" />;
  },
}));
const last = () => shown[shown.length - 1]!;
const WATCHING_4 = { window_id: 4, screen_connected: true, human_controlling: false, interaction_seq: 2 };
const settle = () => act(() => flushPromises(20));

beforeEach(() => {
  vi.useFakeTimers();
  shown.length = 0;
  viewerInteractions.reset();
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
});

describe("the pane's screen tab", () => {
  let k: ChatKit;
  const open = () => {
    k = chatKit({ bridge: installMockBridge({ shell: true, label: "main" }) });
    const windows = ["main"];
    k.bridge
      .answer("plugin:window|get_all_windows", () => [...windows])
      .answer("plugin:webview|create_webview_window", (args: unknown) => {
        windows.push((args as { label: string }).label);
        return null;
      })
      .answer("plugin:window|is_visible", true)
      .answer("local_host_agent", null);
    k.store.place.value = { ...k.store.place.value, tool: "screen" };
    render(
      <FrameContext.Provider value={k.store}>
        <WorkbenchPane store={k.store} agentId={AGENT} />
      </FrameContext.Provider>,
    );
  };
  afterEach(() => k.stop());
  const jumpedTo = () =>
    k.bridge
      .callsOf("plugin:webview|create_webview_window")
      .map(
        (a) =>
          new URLSearchParams(
            String((a as { url: string }).url)
              .split("?")[1]!
              .split("#")[0],
          ),
      )
      .map((q) => q.get("window"));

  it("offers take-over, keeps the report in main and jumps out on the window it shows", async () => {
    open();
    expect(last().offersTakeOver).toBe(true);
    act(() => last().onTakeOver!());
    expect(last().drive?.driving).toBe(true);
    act(() => last().onInteraction!(WATCHING_4));
    expect(viewerInteractions.of({ kind: "agent", id: AGENT })).toEqual(WATCHING_4);
    fireEvent.click(screen.getByRole("button", { name: "Jump Ada’s computer out into its own window" }));
    await settle();
    expect(jumpedTo()).toEqual(["4"]);
  });

  it("jumps out on the whole screen once the viewer shows it, and the report goes with the viewer", async () => {
    open();
    act(() => last().onInteraction!(WATCHING_4));
    act(() => last().onInteraction!({ ...WATCHING_4, window_id: 0 }));
    fireEvent.click(screen.getByRole("button", { name: "Jump Ada’s computer out into its own window" }));
    await settle();
    expect(jumpedTo()).toEqual([""]);
    act(() => last().onInteraction!(NO_INTERACTION));
    expect(viewerInteractions.reports.value.size).toBe(0);
  });
});

describe("the popped-out window", () => {
  it("offers take-over through its drive toggle and sends the report to main, and none once it closes", async () => {
    history.replaceState(null, "", "/index.html?name=Ada&window=");
    const bridge = installMockBridge({ shell: true, label: "desktop-https___h_a_ada" });
    bridge.answer("agent_connected", true).answer("desktop_window_style", null);
    for (const op of ["show", "set_focus", "set_title", "set_size", "set_position"])
      bridge.answer(`plugin:window|${op}`, null);
    bridge
      .answer("plugin:window|title", "Ada — Desktop")
      .answer("plugin:window|scale_factor", 1)
      .answer("plugin:window|inner_size", { width: 1100, height: 700 })
      .answer("plugin:window|outer_position", { x: 0, y: 0 })
      .answer("plugin:window|current_monitor", null);
    render(<DesktopWindow agentId="https://h/a/ada" />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(last().offersTakeOver).toBe(true);
    act(() => last().onTakeOver!());
    expect(last().drive?.driving).toBe(true);
    act(() => last().onInteraction!(WATCHING_4));
    window.dispatchEvent(new Event("pagehide"));
    await settle();
    const sent = bridge.emitted.filter((e) => e.event === VIEWER_INTERACTION_EVENT);
    expect(sent.map((e) => [e.target, (e.payload as { interaction: unknown }).interaction])).toEqual([
      ["main", WATCHING_4],
      ["main", NO_INTERACTION],
    ]);
    // Main takes it as this agent's, from this window.
    for (const e of sent)
      viewerInteractions.received({ source: "desktop-https___h_a_ada", payload: e.payload });
    expect(viewerInteractions.reports.value.size).toBe(0);
    viewerInteractions.received({ source: "desktop-https___h_a_ada", payload: sent[0]!.payload });
    expect(viewerInteractions.of({ kind: "agent", id: "https://h/a/ada" })).toEqual(WATCHING_4);
  });
});
