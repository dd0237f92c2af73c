// The shell's answers a popped-out desktop window asks for while it opens, for its tests.
import type { MockBridge } from "../core/mockBridge";

export function answerDesktopShell(bridge: MockBridge): void {
  bridge.answer("desktop_window_style", null);
  for (const op of ["show", "set_focus", "start_dragging", "close", "set_title", "set_size", "set_position"])
    bridge.answer(`plugin:window|${op}`, null);
  bridge.answer("plugin:window|title", "Ada — Desktop");
  bridge.answer("plugin:window|scale_factor", 1);
  bridge.answer("plugin:window|inner_size", { width: 1100, height: 700 });
  bridge.answer("plugin:window|outer_position", { x: 0, y: 0 });
  bridge.answer("plugin:window|current_monitor", null);
}
