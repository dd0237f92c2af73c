// Where a popped-out window's chat panel goes: beside the window when one side has room, else
// over its inner edge. All rectangles in logical pixels.
import type { Position, Size } from "../../core/bridge";

export const PANEL_WIDTH = 360;
export const PANEL_GAP = 10;
export const PANEL_MIN_HEIGHT = 440;
// A side needs the panel and its gap.
export const SIDE_ROOM = PANEL_WIDTH + PANEL_GAP;
const OVER_INSET = 12;
const OVER_MIN_HEIGHT = 240;

export type PanelSide = "right" | "left" | "over" | "floating" | "inline";

export interface Rect extends Position, Size {}

export interface DesktopPanelPlace extends Rect {
  side: "right" | "left" | "over";
}

export function placeDesktopPanel(host: Rect, work: Rect | null, rtl: boolean): DesktopPanelPlace {
  const height = Math.max(PANEL_MIN_HEIGHT, host.height);
  let y = host.y;
  if (work) y = Math.max(work.y, Math.min(y, work.y + work.height - height));
  const hostRight = host.x + host.width;
  const room = {
    right: work ? work.x + work.width - hostRight : Infinity,
    left: work ? host.x - work.x : Infinity,
  };
  const order: Array<"right" | "left"> = rtl ? ["left", "right"] : ["right", "left"];
  for (const side of order) {
    if (room[side] < SIDE_ROOM) continue;
    const x = side === "right" ? hostRight + PANEL_GAP : host.x - SIDE_ROOM;
    return { side, x, y, width: PANEL_WIDTH, height };
  }
  return {
    side: "over",
    x: rtl ? host.x + OVER_INSET : hostRight - PANEL_WIDTH - OVER_INSET,
    y: host.y + OVER_INSET,
    width: PANEL_WIDTH,
    height: Math.max(OVER_MIN_HEIGHT, host.height - 24),
  };
}
