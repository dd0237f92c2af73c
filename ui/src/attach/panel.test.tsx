import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, installMockBridge } from "../core/testing";
import type { MockBridge } from "../core/mockBridge";
import { PanelWindow } from "../windows/PanelWindow";
import { panelState } from "../panels/testing";

const AGENT = "http://127.0.0.1:9/a/demo";
const PANEL = "panel-attached-http___127_0_0_1_9_a_demo-5";
const BADGE = "badge-http___127_0_0_1_9_a_demo-5";
const TOKEN = "vgr_" + "a".repeat(64);
const settle = () => act(() => flushPromises(40));
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

const STATE = panelState({ agentId: AGENT, name: "Demo Agent", seesView: true });

let bridge: MockBridge;
let order: string[];
function show(anchor: string, grants: unknown[] | (() => unknown[]) = [], reason = "") {
  const q = new URLSearchParams({
    name: "Demo Agent",
    cast: "demo",
    mood: "",
    anchor,
    window: "5",
    app: "XTerm",
    title: "shell",
    appid: "xterm",
    reason,
  });
  window.history.replaceState(null, "", `/index.html?${q.toString()}#panel/${encodeURIComponent(AGENT)}`);
  bridge = installMockBridge({ label: PANEL });
  order = [];
  const note = (cmd: string, value: unknown) => (args: unknown) => {
    order.push(cmd);
    void args;
    return value;
  };
  bridge
    .answer("agent_hotkey_settings", { choice: "Control+Alt+Space", active: true })
    .answer("host_window_grants", () => ({ grants: typeof grants === "function" ? grants() : grants }))
    .answer("attachment_remember", note("attachment_remember", null))
    .answer("attachment_detach", note("attachment_detach", null))
    .answer("window_grant_revoke", null)
    .answer("plugin:window|hide", null);
  render(<PanelWindow agentId={AGENT} />);
}
const state = () => act(() => bridge.inject("agent-panel:state", STATE, { source: "main", target: PANEL }));
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const emittedOrder = () => {
  const detached = bridge.emitted.findIndex((e) => e.event === "attachment-detached");
  return detached;
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("an attached panel", () => {
  it("forgets the attachment and tells main before the core closes it", async () => {
    show("attached-window", [{ window_id: 5, token: TOKEN, control: false }]);
    await settle();
    state();
    bridge.answer("attachment_remember", () => {
      order.push("attachment_remember");
      order.push(emittedOrder() >= 0 ? "detached already sent" : "not yet");
      return null;
    });
    bridge.answer("attachment_detach", () => {
      order.push(emittedOrder() >= 0 ? "detached sent" : "detached missing");
      order.push("attachment_detach");
      return null;
    });
    fireEvent.click(button("Detach from this window"));
    await settle();
    expect(order).toEqual(["attachment_remember", "not yet", "detached sent", "attachment_detach"]);
    expect(bridge.callsOf("attachment_remember")).toEqual([
      {
        agentId: AGENT,
        name: "Demo Agent",
        castId: "demo",
        keep: false,
        window: { id: 5, app: "XTerm", title: "shell", application_id: "xterm" },
      },
    ]);
    expect(bridge.emitted.find((e) => e.event === "attachment-detached")).toEqual({
      event: "attachment-detached",
      payload: { agentId: AGENT, windowId: 5 },
      target: "main",
    });
    expect(bridge.callsOf("attachment_detach")).toEqual([{ agentId: AGENT, windowId: 5, token: TOKEN }]);
  });

  it("detaches when its badge or main asks, not when another window does", async () => {
    show("attached-window");
    await settle();
    act(() => bridge.inject("attachment-detach", {}, { source: "badge-http___127_0_0_1_9_a_demo-6" }));
    await settle();
    expect(bridge.callsOf("attachment_detach")).toEqual([]);
    act(() => bridge.inject("attachment-detach", {}, { source: BADGE }));
    await settle();
    expect(bridge.callsOf("attachment_detach")).toHaveLength(1);
  });

  it("shows a re-attach reason at once and the hotkey's chord", async () => {
    show("attached-window", [], "reattach");
    await settle();
    state();
    expect(screen.getByText("Press the button to let Demo Agent see this window again.")).toBeTruthy();
    expect(screen.getByText("Hold Ctrl+Alt+Space to talk")).toBeTruthy();
    expect(screen.getByText("Ask Demo Agent about XTerm — shell.")).toBeTruthy();
  });

  it("control falls back to offer within 700 ms of the Host taking it back, and stopping it detaches", async () => {
    let grants = [{ window_id: 5, token: TOKEN, control: true, acting_until: Date.now() + 2_000 }];
    show("attached-window", () => grants);
    await settle();
    state();
    expect(button("Demo Agent can use it · Stop")).toBeTruthy();
    await tick(700);
    expect(bridge.emitted.filter((e) => e.event === "attachment-acting")).toEqual([
      { event: "attachment-acting", payload: { until: grants[0]!.acting_until }, target: BADGE },
    ]);
    grants = [{ window_id: 5, token: TOKEN, control: false, acting_until: Date.now() }];
    await tick(700);
    expect(button("Let Demo Agent use this window")).toBeTruthy();
    bridge.answer("window_grant_control", null);
    fireEvent.click(button("Let Demo Agent use this window"));
    await settle();
    fireEvent.click(button("Demo Agent can use it · Stop"));
    await settle();
    expect(bridge.callsOf("attachment_detach")).toHaveLength(1);
  });

  it("sends the window's frame and grant with a message", async () => {
    show("attached-window", [{ window_id: 5, token: TOKEN, control: false }]);
    bridge.answer("window_grant_frame", "/run/view-frames/view-frame-ab12.jpg");
    await settle();
    state();
    const input = screen.getByPlaceholderText("Ask Demo Agent about this…");
    fireEvent.input(input, { target: { value: "what is this?" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    const send = bridge.emitted.find((e) => e.event === "agent-panel:send")!.payload as Record<
      string,
      unknown
    >;
    expect(send["view"]).toMatchObject({
      frame: "/run/view-frames/view-frame-ab12.jpg",
      context: {
        anchor: "attached-window",
        target: { kind: "window", app: "XTerm", title: "shell", window_id: 5, tool: null },
        frame: "view-frame-ab12.jpg",
        grant: TOKEN,
      },
    });
  });
});

describe("suggestions", () => {
  it("asks with the agent's service name and the window, and puts a pick into the composer", async () => {
    show("attached-window", [{ window_id: 5, token: TOKEN, control: false }]);
    bridge.answer("panel_suggestions", ["Summarise the log"]);
    await settle();
    state();
    fireEvent.click(button("Suggest"));
    await settle();
    expect(bridge.callsOf("panel_suggestions")).toEqual([
      { agent: "demo", appName: "XTerm", title: "shell", token: TOKEN },
    ]);
    fireEvent.click(button("Summarise the log"));
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("Summarise the log");
  });

  it("says so when there are none", async () => {
    show("attached-window");
    bridge.reject("panel_suggestions", "no_suggestions");
    await settle();
    state();
    fireEvent.click(button("Suggest"));
    await settle();
    expect(screen.getByText("No suggestions for this window.")).toBeTruthy();
  });
});

describe("a shared panel", () => {
  it("asks to share, and after a failed frame revokes and asks again", async () => {
    show("shared-window");
    await settle();
    state();
    expect(screen.getByText(/will see this window each time you message them from here/)).toBeTruthy();
    bridge.answer("window_share_confirm", { grant: { window_id: 5, token: TOKEN, control: false } });
    fireEvent.click(button("Share"));
    await settle();
    expect(button("Demo Agent can see it · Stop")).toBeTruthy();
    bridge.reject("window_grant_frame", "window_unseen");
    const input = screen.getByRole("textbox");
    fireEvent.input(input, { target: { value: "hello" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    expect(bridge.callsOf("window_grant_revoke")).toEqual([{ token: TOKEN }]);
    const send = bridge.emitted.find((e) => e.event === "agent-panel:send")!.payload as Record<
      string,
      unknown
    >;
    expect(send["view"]).toBeUndefined();
    expect(button("Share")).toBeTruthy();
    // Cancel detaches.
    fireEvent.click(button("Cancel"));
    await settle();
    expect(bridge.callsOf("attachment_detach")).toEqual([{ agentId: AGENT, windowId: 5, token: null }]);
  });

  it("reads the Host's refusal in the shared panel's words", async () => {
    show("shared-window");
    await settle();
    state();
    bridge.reject("window_share_confirm", "managed_view_off");
    fireEvent.click(button("Share"));
    await settle();
    expect(screen.getByText("Your company doesn’t allow sharing your windows.")).toBeTruthy();
  });
});

describe("the this-computer panel", () => {
  it("follows the window in front every 1.5 s and asks the Host to let the agent see it", async () => {
    let front = {
      id: 7,
      app: "Files",
      title: "Notes",
      application_id: "files",
      x: 0,
      y: 0,
      width: 10,
      height: 10,
    };
    show("this-computer");
    bridge.answer("host_front_window", () => ({ window: front }));
    await tick(1_500);
    state();
    expect(screen.getByText("Ask Demo Agent about Files — Notes.")).toBeTruthy();
    front = { ...front, id: 8, app: "Editor", title: "" };
    await tick(1_500);
    expect(screen.getByText("Ask Demo Agent about Editor.")).toBeTruthy();
    bridge.answer("window_grant_create", { grant: { window_id: 8, token: TOKEN, control: false } });
    fireEvent.click(button("Let Demo Agent see this window"));
    await settle();
    expect(bridge.callsOf("window_grant_create")).toEqual([{ windowId: 8, agent: "Demo Agent" }]);
    fireEvent.click(button("Demo Agent can see it · Stop"));
    await settle();
    expect(bridge.callsOf("window_grant_revoke")).toEqual([{ token: TOKEN }]);
    expect(bridge.callsOf("attachment_detach")).toEqual([]);
    expect(button("Let Demo Agent see this window")).toBeTruthy();
  });
});
