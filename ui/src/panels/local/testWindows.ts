// A MockBridge that plays the shell's windows and monitors for the panel tests.
import { setTransport } from "../../core/bridge";
import { MockBridge } from "../../core/mockBridge";
import type { HostWindow } from "./windows";

export const XTERM: HostWindow = {
  id: 5,
  app: "a&b#c%d",
  title: "x=1&y=2",
  application_id: "xterm",
  x: 100,
  y: 100,
  width: 800,
  height: 600,
  z: 0,
};

export function monitor(scale: number) {
  return {
    name: "m",
    x: 0,
    y: 0,
    width: 1920 * scale,
    height: 1080 * scale,
    workArea: { x: 0, y: 0, width: 1920 * scale, height: 1040 * scale },
    scaleFactor: scale,
  };
}

export interface WindowBridge {
  bridge: MockBridge;
  windows: Set<string>;
  created(): Array<Record<string, unknown>>;
  opened(label: string): unknown[];
}

export function windowBridge(scale = 1, label = "main"): WindowBridge {
  const bridge = new MockBridge({ label });
  const windows = new Set([label]);
  bridge
    .answer("plugin:window|monitor_from_point", monitor(scale))
    .answer("plugin:window|current_monitor", monitor(scale))
    .answer("plugin:window|get_all_windows", () => [...windows])
    .answer("plugin:webview|create_webview_window", (args: unknown) => {
      windows.add((args as { label: string }).label);
      return null;
    })
    .answer("plugin:window|close", (args: unknown) => {
      windows.delete((args as { label: string }).label);
      return null;
    });
  for (const op of ["set_position", "set_size", "show", "hide", "set_focus"])
    bridge.answer(`plugin:window|${op}`, null);
  bridge.answer("attachment_follow", null).answer("attachment_remember", null);
  setTransport(bridge);
  return {
    bridge,
    windows,
    created: () => bridge.callsOf("plugin:webview|create_webview_window") as Array<Record<string, unknown>>,
    opened: (target: string) =>
      bridge.emitted
        .filter((e) => e.event === "agent-panel:open" && e.target === target)
        .map((e) => e.payload),
  };
}
