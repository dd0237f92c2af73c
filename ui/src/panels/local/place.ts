// Where the floating panels of this computer go: beside a native window or at a point, inside
// the work area of the monitor they belong to.
import { currentWindow, invoke, type Monitor, type Position, type Size } from "../../core/bridge";

export const PANEL_WIDTH = 360;
export const PANEL_MAX_HEIGHT = 540;
export const MARGIN = 12;
const GAP = 10;

export interface Rect extends Position, Size {}

// All in logical pixels.
export function placeFloatingPanel(
  work: Rect,
  point: Position | null,
  window: Rect | null,
  rightToLeft: boolean,
): Rect {
  const height = Math.min(PANEL_MAX_HEIGHT, work.height - 2 * MARGIN);
  const workRight = work.x + work.width;
  let x: number;
  let y: number;
  if (point) {
    x = point.x - PANEL_WIDTH / 2;
    y = point.y - 40;
  } else if (window) {
    const right = window.x + window.width + GAP;
    const rightFits = right + PANEL_WIDTH <= workRight - MARGIN;
    const left = window.x - GAP - PANEL_WIDTH;
    const leftFits = left >= work.x + MARGIN;
    if (rightToLeft) x = leftFits ? left : rightFits ? right : window.x + MARGIN;
    else x = rightFits ? right : leftFits ? left : window.x + window.width - PANEL_WIDTH - MARGIN;
    y = window.y + Math.max(0, Math.min(60, (window.height - height) / 2));
  } else {
    x = workRight - PANEL_WIDTH - 24;
    y = work.y + 24;
  }
  x = clamp(x, work.x + MARGIN, workRight - PANEL_WIDTH - MARGIN);
  y = clamp(y, work.y + MARGIN, work.y + work.height - height - MARGIN);
  return { x: Math.round(x), y: Math.round(y), width: PANEL_WIDTH, height };
}

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(high, value));
}

export function scaled(rect: Rect, scale: number): Rect {
  return { x: rect.x / scale, y: rect.y / scale, width: rect.width / scale, height: rect.height / scale };
}

function readMonitor(raw: unknown): Monitor | null {
  if (typeof raw !== "object" || raw === null) return null;
  const m = raw as Partial<Monitor>;
  const area = m.workArea;
  if (!area || typeof area.width !== "number" || typeof area.height !== "number") return null;
  return m as Monitor;
}

// The monitor under a physical point, else none.
async function monitorAt(point: Position): Promise<Monitor | null> {
  return invoke<unknown>("plugin:window|monitor_from_point", {
    x: Math.round(point.x),
    y: Math.round(point.y),
  }).then(readMonitor, () => null);
}

export interface Screen {
  work: Rect;
  scale: number;
}

// The first of these physical points that lies on a monitor picks it, else the monitor of this
// window; its work area in logical pixels, or the screen's available size.
export async function screenFor(points: ReadonlyArray<Position | null>): Promise<Screen> {
  let monitor: Monitor | null = null;
  for (const point of points) {
    if (point && (monitor = await monitorAt(point))) break;
  }
  monitor ??= await currentWindow()
    .currentMonitor()
    .then(readMonitor, () => null);
  if (monitor) {
    const scale = monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
    const area = monitor.workArea;
    return { work: scaled({ x: area.x, y: area.y, width: area.width, height: area.height }, scale), scale };
  }
  return {
    work: { x: 0, y: 0, width: window.screen.availWidth, height: window.screen.availHeight },
    scale: 1,
  };
}

export function centreOf(rect: Rect): Position {
  return { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
}
