import { render, waitFor } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import {
  channel,
  createWebviewWindow,
  emit,
  emitTo,
  fireAndForget,
  invoke,
  invokeInShell,
  listen,
  once,
  popupMenu,
  setTransport,
  shellWindow,
  subscribe,
  useBridgeEvent,
  type Transport,
} from "./bridge";
import { MockBridge } from "./mockBridge";
import { flushPromises, installMockBridge } from "./testing";

describe("commands", () => {
  it("sends an empty object by default and passes answers and rejections through", async () => {
    const bridge = installMockBridge()
      .answer("coordinator_status", { signedIn: false })
      .reject("list_jobs", "list jobs: boom");
    await expect(invoke("coordinator_status")).resolves.toEqual({ signedIn: false });
    await expect(invoke("list_jobs")).rejects.toBe("list jobs: boom");
    // @ts-expect-error no such command: the type check refuses it, the bridge answers it
    await expect(invoke("nope_nope")).rejects.toBe("Command nope_nope not found");
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["coordinator_status", {}],
      ["list_jobs", {}],
      ["nope_nope", {}],
    ]);
  });

  it("carries channels as their reference and raw bodies as bytes", async () => {
    const bridge = installMockBridge().answer("voice_request", null).answer("remote_file_write", null);
    const chunks: unknown[] = [];
    const ch = channel((m) => chunks.push(m));
    // @ts-expect-error not the command's real arguments
    await invoke("voice_request", { op: "speak", onChunk: ch });
    bridge.sendOnChannel(ch.id, { seq: 1 });
    expect(bridge.callsOf("voice_request")).toEqual([{ op: "speak", onChunk: `__CHANNEL__:${ch.id}` }]);
    expect(chunks).toEqual([{ seq: 1 }]);

    await invoke("remote_file_write", new Uint8Array([1, 2, 3]), { headers: { "x-vantor-id": "t1" } });
    const [call] = bridge.calls.filter((c) => c.cmd === "remote_file_write");
    expect([...(call?.bytes ?? [])]).toEqual([1, 2, 3]);
    expect(call?.headers).toEqual([["x-vantor-id", "t1"]]);
  });

  it("rejects arguments the bridge could not send", async () => {
    installMockBridge().answer("x_command", null);
    const cyclic: Record<string, unknown> = {};
    cyclic["self"] = cyclic;
    // @ts-expect-error no such command
    await expect(invoke("x_command", cyclic)).rejects.toBeInstanceOf(TypeError);
  });

  it("skips shell-only calls outside the shell and swallows fire-and-forget failures", async () => {
    const outside = installMockBridge({ shell: false });
    await expect(invokeInShell("show_main_window")).resolves.toBeNull();
    fireAndForget("tray_update", { needs: 1, badge: true }, true);
    expect(outside.calls).toHaveLength(0);

    const inside = installMockBridge().reject("set_typing", "HTTP 500: x");
    // @ts-expect-error no such command
    fireAndForget("set_typing", { typing: true });
    await flushPromises();
    expect(inside.commands()).toEqual(["set_typing"]);
  });

  it("answers with a window's operations on that window", async () => {
    const bridge = installMockBridge()
      .answer("plugin:window|set_position", null)
      .answer("plugin:webview|create_webview_window", null);
    const win = await createWebviewWindow({
      label: "desktop-a",
      url: "index.html#desktop/a",
      visible: false,
    });
    await win.setPosition(10, 20);
    await shellWindow("panel-x").setPosition(1, 2);
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      [
        "plugin:webview|create_webview_window",
        { label: "desktop-a", url: "index.html#desktop/a", visible: false },
      ],
      ["plugin:window|set_position", { label: "desktop-a", x: 10, y: 20 }],
      ["plugin:window|set_position", { label: "panel-x", x: 1, y: 2 }],
    ]);
  });
});

describe("popup menus", () => {
  const items = [
    { id: "screen", text: "Whole screen", kind: "check" as const, checked: true },
    { kind: "separator" as const },
    { text: "Editor (2)", kind: "submenu" as const, items: [{ id: "w1", text: "a.txt" }] },
  ];

  it("makes the menu, pops it up at the point, answers the choice and frees the menu", async () => {
    const bridge = installMockBridge()
      .answer("plugin:menu|new", 7)
      .answer("plugin:menu|popup", "w1")
      .answer("plugin:resources|close", null);
    await expect(popupMenu(items, { x: 40, y: 60 })).resolves.toBe("w1");
    await flushPromises();
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:menu|new", { items }],
      ["plugin:menu|popup", { rid: 7, x: 40, y: 60 }],
      ["plugin:resources|close", { rid: 7 }],
    ]);
  });

  it("answers null when dismissed and frees the menu when the popup fails", async () => {
    const bridge = installMockBridge()
      .answer("plugin:menu|new", 3)
      .answerOnce("plugin:menu|popup", null)
      .rejectOnce("plugin:menu|popup", "the window is not shown")
      .reject("plugin:resources|close", "resource id 3 not found");
    await expect(popupMenu(items, { x: 0, y: 0 })).resolves.toBeNull();
    await expect(popupMenu(items, { x: 0, y: 0 })).rejects.toBe("the window is not shown");
    await flushPromises();
    expect(bridge.callsOf("plugin:resources|close")).toEqual([{ rid: 3 }, { rid: 3 }]);
  });
});

describe("events", () => {
  it("delivers payloads, honours a target and unsubscribes", async () => {
    const bridge = installMockBridge({ label: "main" });
    const any = vi.fn();
    const mine = vi.fn();
    const stopAny = await listen("desktop-open-room", (e) => any(e.payload, e.source));
    await listen("desktop-open-room", (e) => mine(e.payload), "main");
    bridge.inject("desktop-open-room", { roomId: "r1" }, { source: "desktop-a", target: "main" });
    bridge.inject("desktop-open-room", { roomId: "r2" }, { source: "desktop-a", target: "badge-x" });
    stopAny();
    bridge.inject("desktop-open-room", { roomId: "r3" });
    expect(any.mock.calls).toEqual([
      [{ roomId: "r1" }, "desktop-a"],
      [{ roomId: "r2" }, "desktop-a"],
    ]);
    expect(mine.mock.calls).toEqual([[{ roomId: "r1" }], [{ roomId: "r3" }]]);
  });

  it("once unsubscribes before the first delivery is handled", async () => {
    const bridge = installMockBridge();
    const seen: number[] = [];
    await once("tray://action", () => {
      seen.push(bridge.listenerCount("tray://action"));
      bridge.inject("tray://action", { kind: "again" });
    });
    bridge.inject("tray://action", { kind: "open" });
    expect(seen).toEqual([0]);
  });

  it("sends to every window or to one label", async () => {
    const bridge = installMockBridge({ label: "desktop-a" });
    const local = vi.fn();
    await listen("agent-panel:state", local);
    await emit("agent-panel:state", { a: 1 });
    await emitTo("main", "desktop-open-room", { roomId: "r" });
    expect(bridge.emitted).toEqual([
      { event: "agent-panel:state", payload: { a: 1 }, target: null },
      { event: "desktop-open-room", payload: { roomId: "r" }, target: "main" },
    ]);
    expect(local).toHaveBeenCalledTimes(1);
  });

  it("an unsubscribe that comes first is applied once the subscription resolves", async () => {
    let resolveListen: (u: () => void) => void = () => {};
    const unlisten = vi.fn();
    const slow = new MockBridge();
    slow.listen = () => new Promise((r) => (resolveListen = r));
    setTransport(slow);
    const off = subscribe("coord://stream", () => {});
    off();
    expect(unlisten).not.toHaveBeenCalled();
    resolveListen(unlisten);
    await flushPromises();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("a subscription that fails counts as none", async () => {
    const failing = new MockBridge();
    failing.listen = () => Promise.reject("Command plugin:event|listen not allowed by ACL");
    setTransport(failing as Transport);
    const off = await listen("coord://stream", () => {});
    expect(() => off()).not.toThrow();
  });

  it("a screen's subscription ends with the screen", async () => {
    const bridge = installMockBridge();
    const seen = vi.fn();
    function Screen() {
      useBridgeEvent<{ n: number }>("coord://cell-woke", (e) => seen(e.payload));
      return null;
    }
    const { unmount } = render(<Screen />);
    await flushPromises();
    bridge.inject("coord://cell-woke", { n: 1 });
    unmount();
    // effect clean-ups run after the unmount returns
    await waitFor(() => expect(bridge.listenerCount("coord://cell-woke")).toBe(0));
    bridge.inject("coord://cell-woke", { n: 2 });
    expect(seen.mock.calls).toEqual([[{ n: 1 }]]);
  });
});
