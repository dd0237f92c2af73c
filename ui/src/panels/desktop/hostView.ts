// What a popped-out window tells its chat panel about the view beside it, and how a message
// sent from the panel captures that view; the peek line, the window's keys and the pin gesture.
import { invoke, type Position } from "../../core/bridge";
import {
  buildViewContext,
  type CapturedView,
  type Pin,
  type Point,
  type ViewTarget,
} from "../../desktop/viewContext";
import { t } from "../../i18n";
import type { RemoteViewer } from "../../live/viewer/viewer";
import type { PanelView } from "../state";

export const THUMB_EVERY_MS = 2_500;
export const THUMB_LONGEST = 240;
export const THUMB_QUALITY = 0.7;
export const FRAME_LONGEST = 1_568;
export const FRAME_QUALITY = 0.8;
export const PEEK_MS = 6_000;
export const PEEK_MAX = 140;
// A press that moves no farther than this is a point, not an area.
export const PIN_DRAG_PX = 6;
// Presses this close to the window's border belong to its resize edges.
export const RESIZE_EDGE_PX = 6;

export interface StageWindow {
  id: number;
  app: string | null;
  title: string | null;
}

// What the desktop viewer lends the host: its window list, its picture and its mapping.
export interface DesktopStage {
  windows(): readonly StageWindow[];
  // A JPEG data URL of the picture shown, its longer side at most `longest`; null without one.
  snapshot(longest: number, quality: number): string | null;
  // A page point in the shown target's unit square (null outside it), and back.
  toTarget(client: Position): Point | null;
  fromTarget(point: Point): Position | null;
  // How many page pixels one target width spans.
  pixelsPerUnit(): number;
}

// A stage without a viewer: the picture fills the element, and there is nothing to snap.
export function elementStage(element: () => Element | null): DesktopStage {
  const box = () => {
    const rect = element()?.getBoundingClientRect();
    return rect && rect.width > 0 && rect.height > 0 ? rect : null;
  };
  return {
    windows: () => [],
    snapshot: () => null,
    toTarget(client) {
      const r = box();
      if (!r) return null;
      const x = (client.x - r.left) / r.width;
      const y = (client.y - r.top) / r.height;
      return x >= 0 && x <= 1 && y >= 0 && y <= 1 ? { x, y } : null;
    },
    fromTarget(point) {
      const r = box();
      return r ? { x: r.left + point.x * r.width, y: r.top + point.y * r.height } : null;
    },
    pixelsPerUnit: () => box()?.width ?? 0,
  };
}

// The stage the desktop viewer lends: its window list, and while it shows a picture, that
// picture letter-boxed and cropped as drawn; without one the fallback maps the element.
export function viewerStage(
  viewer: Pick<RemoteViewer, "windows" | "snapshot" | "targetBox" | "toTarget" | "fromTarget">,
  fallback: DesktopStage,
): DesktopStage {
  const pictured = () => viewer.targetBox() !== null;
  return {
    windows: () =>
      viewer.windows.value.map((w) => ({ id: w.id, app: w.app || null, title: w.title || null })),
    snapshot(longest, quality) {
      const jpegBase64 = viewer.snapshot(longest, quality);
      return jpegBase64 ? `data:image/jpeg;base64,${jpegBase64}` : null;
    },
    toTarget: (client) => (pictured() ? viewer.toTarget(client.x, client.y) : fallback.toTarget(client)),
    fromTarget: (point) => (pictured() ? viewer.fromTarget(point.x, point.y) : fallback.fromTarget(point)),
    pixelsPerUnit: () => viewer.targetBox()?.width ?? fallback.pixelsPerUnit(),
  };
}

export interface ViewSubject {
  agentName: string;
  tool: { key: string; label: string } | null;
  // The window shown, null for the whole screen.
  window: number | null;
  windows: readonly StageWindow[];
}

export function viewTarget(s: ViewSubject): ViewTarget {
  if (s.tool) return { kind: "tool", app: null, title: null, window_id: null, tool: s.tool.key };
  if (s.window === null) return { kind: "screen", app: null, title: null, window_id: null, tool: null };
  const w = s.windows.find((entry) => entry.id === s.window);
  return { kind: "window", app: w?.app ?? null, title: w?.title ?? null, window_id: s.window, tool: null };
}

// Pins belong to one target: a change of this key clears them.
export function targetKey(s: Pick<ViewSubject, "tool" | "window">): string {
  return s.tool ? `tool:${s.tool.key}` : s.window !== null ? `window:${s.window}` : "screen";
}

export function viewLabel(s: ViewSubject): string {
  if (s.tool) return s.tool.label;
  const target = viewTarget(s);
  const parts = [target.app, target.title].filter((p): p is string => !!p);
  if (parts.length) return parts.join(" — ");
  return t("{agentName}’s whole screen", { agentName: s.agentName });
}

export interface HostViewState extends ViewSubject {
  connected: boolean;
  error: string | null;
  live: boolean;
  driving: boolean;
  seesView: boolean;
  pins: readonly Pin[];
  thumb: string | null;
}

export function panelViewOf(s: HostViewState): PanelView | null {
  if (!s.connected || s.error !== null) return null;
  const tool = s.tool !== null;
  return {
    label: viewLabel(s),
    pins: tool ? 0 : s.pins.length,
    thumb: tool ? null : s.thumb,
    driving: s.driving,
    canPoint: !tool && s.live && !s.driving && s.seesView,
  };
}

export interface CaptureInput extends ViewSubject {
  driving: boolean;
  pins: readonly Pin[];
  pointer: Point | null;
  snapshot(longest: number, quality: number): string | null;
}

// The picture goes to the core as bare base64; the answer is the staged file's path.
async function stageFrame(dataUrl: string | null): Promise<string | null> {
  const comma = dataUrl?.indexOf(",") ?? -1;
  if (!dataUrl || comma < 0) return null;
  const jpegBase64 = dataUrl.slice(comma + 1);
  if (!jpegBase64) return null;
  return invoke("stage_view_frame", { jpegBase64 }).then(
    (answer) => (typeof answer === "string" && answer ? answer : null),
    () => null,
  );
}

export async function captureView(s: CaptureInput): Promise<CapturedView> {
  const tool = s.tool !== null;
  let snapshot: string | null = null;
  if (!tool) {
    try {
      snapshot = s.snapshot(FRAME_LONGEST, FRAME_QUALITY);
    } catch {
      snapshot = null;
    }
  }
  const path = tool ? null : await stageFrame(snapshot);
  const context = buildViewContext({
    anchor: "agent-desktop",
    target: viewTarget(s),
    driving: s.driving,
    pointer: s.pointer,
    pins: tool ? [] : s.pins,
    frame: path,
    frameMissing: tool ? null : "webview",
  });
  const framePath = context.frame !== null ? path : null;
  return {
    context,
    framePath,
    chip: { label: viewLabel(s), pins: context.pins.length, frame: framePath !== null },
  };
}

// An agent message as one short line: no code, no pictures, links as their words, no marks.
export function peekText(markdown: string): string {
  const text = markdown
    .replace(/(```|~~~)[\s\S]*?(?:\1|$)/g, " ")
    .replace(/!\[[^\]]*\]\([^)]*\)/g, " ")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/[*_#>~|`]/g, "")
    .replace(/\s+/g, " ")
    .trim();
  const chars = Array.from(text);
  if (chars.length <= PEEK_MAX) return text;
  return `${chars
    .slice(0, PEEK_MAX - 1)
    .join("")
    .trim()}…`;
}

export type DesktopKeyAction = "toggle" | "hold" | "release" | "swallow" | null;

export interface KeyLike {
  type: string;
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

// Ctrl+J toggles the panel, Alt+Shift+Space holds to talk; while driving the keys are the remote
// computer's unless the panel is open.
export function desktopKeyAction(
  e: KeyLike,
  s: { driving: boolean; open: boolean; holding: boolean },
): DesktopKeyAction {
  if (e.type === "keyup") {
    const ends = e.code === "Space" || e.key === "Alt" || e.key === "Shift";
    return s.holding && ends ? "release" : null;
  }
  if (e.type !== "keydown") return null;
  const toggle =
    (e.key === "j" || e.key === "J" || e.code === "KeyJ") && e.ctrlKey && !e.altKey && !e.shiftKey;
  const hold = e.code === "Space" && e.altKey && e.shiftKey && !e.ctrlKey && !e.metaKey;
  if (!toggle && !hold) return null;
  if (s.driving && !s.open) return null;
  if (e.repeat) return "swallow";
  return toggle ? "toggle" : "hold";
}

// Where a press on the picture may start a pin.
const NOT_FOR_PINS = [
  "button",
  "a",
  "input",
  "textarea",
  "select",
  "dialog",
  "[role=button]",
  "[role=link]",
  "[role=menu]",
  "[role=menuitem]",
  "[role=dialog]",
  "[contenteditable=true]",
  "[data-drag-region]",
  "[data-no-pin]",
  ".vantor-desktop-pills",
].join(", ");

export interface PinPress {
  button: number;
  altKey: boolean;
  shiftKey: boolean;
  clientX: number;
  clientY: number;
  target: EventTarget | null;
}

export function pinPressAllowed(
  e: PinPress,
  s: { open: boolean; live: boolean; tool: boolean; seesView: boolean; driving: boolean },
  viewport: { width: number; height: number },
): boolean {
  if (e.button !== 0 || !s.open || !s.live || s.tool || !s.seesView) return false;
  if (s.driving && !(e.altKey && e.shiftKey)) return false;
  const target = e.target as Element | null;
  if (!target?.closest?.("[data-vantor-view=desktop-stage]") || target.closest(NOT_FOR_PINS)) return false;
  const { clientX: x, clientY: y } = e;
  return (
    x >= RESIZE_EDGE_PX &&
    y >= RESIZE_EDGE_PX &&
    x <= viewport.width - RESIZE_EDGE_PX &&
    y <= viewport.height - RESIZE_EDGE_PX
  );
}

// A released pin gesture: a point within 6 px of the press, else an area whose radius is the drag
// in target widths.
export function pinOfGesture(
  distancePx: number,
  pixelsPerUnit: number,
): { area: false } | { area: true; radius: number } {
  if (distancePx <= PIN_DRAG_PX || !(pixelsPerUnit > 0)) return { area: false };
  return { area: true, radius: distancePx / pixelsPerUnit };
}
