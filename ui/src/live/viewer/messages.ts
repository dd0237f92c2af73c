// The publisher's viewer messages, read strictly: anything that does not fit is dropped (or, for
// pointer shapes, means the default cursor). Publisher text never reaches markup or CSS as-is.

export interface RemoteWindow {
  id: number;
  app: string;
  title: string;
  width: number;
  height: number;
}

export interface CaptureTarget {
  window: number;
  trackSid: string;
  generation: number;
  cursorLocal: boolean;
}

export interface RemotePointer {
  trackSid: string;
  generation: number;
  serial: number;
  visible: boolean;
  x: number;
  y: number;
}

export interface PointerShape {
  serial: number;
  // A CSS cursor value built here: a name from the list, or one fixed image template.
  cursor: string;
  // The checked PNG as a data URL, for drawing the remote pointer.
  image: string | null;
  hotX: number;
  hotY: number;
}

export type FeedbackEvent = "move" | "click" | "browser_step" | "type" | "key";

export interface AgentFeedback {
  window: number;
  event: FeedbackEvent;
  generation: number;
  expiresAt: number;
  nx: number | null;
  ny: number | null;
}

export interface ScreenState {
  locked: boolean;
  physical: boolean;
  remoteUnlock: boolean;
}

export const CURSOR_NAMES: ReadonlySet<string> = new Set([
  "default",
  "text",
  "vertical-text",
  "pointer",
  "wait",
  "progress",
  "crosshair",
  "move",
  "all-scroll",
  "ew-resize",
  "ns-resize",
  "nwse-resize",
  "nesw-resize",
  "col-resize",
  "row-resize",
  "not-allowed",
  "no-drop",
  "grab",
  "grabbing",
  "help",
  "context-menu",
  "copy",
  "alias",
  "cell",
  "zoom-in",
  "zoom-out",
]);

export const MAX_SHAPE_IMAGE = 16_384;
export const MAX_SHAPE_SIDE = 64;
export const FEEDBACK_AHEAD_MS = 2_000;
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const BASE64 = /^[A-Za-z0-9+/]*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const isInt = (v: unknown, min: number, max = Number.MAX_SAFE_INTEGER): v is number =>
  typeof v === "number" && Number.isInteger(v) && v >= min && v <= max;
const isUnit = (v: unknown): v is number => typeof v === "number" && v >= 0 && v <= 1;
const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function readWindows(raw: unknown): RemoteWindow[] {
  if (!Array.isArray(raw)) return [];
  const seen = new Set<number>();
  const out: RemoteWindow[] = [];
  for (const w of raw) {
    if (!isRecord(w) || !isInt(w["id"], 1) || seen.has(w["id"])) continue;
    seen.add(w["id"]);
    out.push({
      id: w["id"],
      app: text(w["app"]),
      title: text(w["title"]),
      width: isInt(w["width"], 0) ? w["width"] : 0,
      height: isInt(w["height"], 0) ? w["height"] : 0,
    });
  }
  return out;
}

export function readCaptureTarget(m: Record<string, unknown>): CaptureTarget | null {
  const sid = m["track_sid"];
  if (m["protocol"] !== 1 || !isInt(m["window"], 0) || !isInt(m["generation"], 1)) return null;
  if (typeof sid !== "string" || sid.length < 1 || sid.length > 128) return null;
  if (m["cursor"] !== undefined && m["cursor"] !== "local") return null;
  return {
    window: m["window"],
    trackSid: sid,
    generation: m["generation"],
    cursorLocal: m["cursor"] === "local",
  };
}

export function acceptsTarget(current: CaptureTarget | null, next: CaptureTarget): boolean {
  if (!current || next.generation > current.generation) return true;
  return (
    next.generation === current.generation &&
    next.trackSid === current.trackSid &&
    next.window === current.window
  );
}

export function readPointer(m: Record<string, unknown>): RemotePointer | null {
  const sid = m["track_sid"];
  if (m["protocol"] !== 1 || typeof sid !== "string" || !isInt(m["generation"], 0) || !isInt(m["serial"], 0))
    return null;
  if (typeof m["visible"] !== "boolean") return null;
  const visible = m["visible"];
  if (visible && !(isUnit(m["x"]) && isUnit(m["y"]))) return null;
  return {
    trackSid: sid,
    generation: m["generation"],
    serial: m["serial"],
    visible,
    x: visible ? (m["x"] as number) : 0,
    y: visible ? (m["y"] as number) : 0,
  };
}

function decodesToPng(image: string): boolean {
  if (image.length === 0 || image.length > MAX_SHAPE_IMAGE || image.length % 4 !== 0 || !BASE64.test(image))
    return false;
  try {
    const head = atob(image.slice(0, 12));
    return PNG_SIGNATURE.every((byte, i) => head.charCodeAt(i) === byte);
  } catch {
    return false;
  }
}

const DEFAULT_SHAPE = (serial: number): PointerShape => ({
  serial,
  cursor: "default",
  image: null,
  hotX: 0,
  hotY: 0,
});

// Null only when there is no serial to keep it under.
export function readPointerShape(m: Record<string, unknown>): PointerShape | null {
  if (!isInt(m["serial"], 0)) return null;
  const serial = m["serial"];
  if (m["protocol"] !== 1) return DEFAULT_SHAPE(serial);
  const shape = m["shape"];
  if (typeof shape === "string")
    return CURSOR_NAMES.has(shape) ? { ...DEFAULT_SHAPE(serial), cursor: shape } : DEFAULT_SHAPE(serial);
  const image = m["image"];
  const w = m["w"];
  const h = m["h"];
  const hx = m["hot_x"];
  const hy = m["hot_y"];
  if (typeof image !== "string" || !isInt(w, 1, MAX_SHAPE_SIDE) || !isInt(h, 1, MAX_SHAPE_SIDE))
    return DEFAULT_SHAPE(serial);
  if (!isInt(hx, 0, w - 1) || !isInt(hy, 0, h - 1) || !decodesToPng(image)) return DEFAULT_SHAPE(serial);
  const url = `data:image/png;base64,${image}`;
  return { serial, cursor: `url("${url}") ${hx} ${hy}, auto`, image: url, hotX: hx, hotY: hy };
}

// The last shapes by serial.
export class ShapeMemory {
  private readonly shapes = new Map<number, PointerShape>();
  constructor(private readonly keep = 32) {}
  put(shape: PointerShape): void {
    this.shapes.delete(shape.serial);
    this.shapes.set(shape.serial, shape);
    while (this.shapes.size > this.keep) {
      let oldest = Infinity;
      for (const serial of this.shapes.keys()) oldest = Math.min(oldest, serial);
      this.shapes.delete(oldest);
    }
  }
  get(serial: number): PointerShape | null {
    return this.shapes.get(serial) ?? null;
  }
  clear(): void {
    this.shapes.clear();
  }
}

const FEEDBACK_EVENTS: ReadonlySet<string> = new Set(["move", "click", "browser_step", "type", "key"]);

export function readFeedback(
  m: Record<string, unknown>,
  selected: number,
  now: number,
): AgentFeedback | null {
  const event = m["event"];
  const expires = m["expires_at_ms"];
  if (m["origin"] !== "agent" || m["window"] !== selected || typeof event !== "string") return null;
  if (!FEEDBACK_EVENTS.has(event) || !isInt(m["generation"], 0)) return null;
  if (typeof expires !== "number" || !(expires > now) || expires > now + FEEDBACK_AHEAD_MS) return null;
  const placed = isUnit(m["nx"]) && isUnit(m["ny"]);
  if (!placed && event !== "browser_step") return null;
  return {
    window: selected,
    event: event as FeedbackEvent,
    generation: m["generation"],
    expiresAt: expires,
    nx: placed ? (m["nx"] as number) : null,
    ny: placed ? (m["ny"] as number) : null,
  };
}

export function readScreenState(m: Record<string, unknown>): ScreenState | null {
  if (typeof m["locked"] !== "boolean" || typeof m["physical"] !== "boolean") return null;
  return { locked: m["locked"], physical: m["physical"], remoteUnlock: m["remote_unlock"] !== false };
}

// One sample of the picture (RGBA): dark when every pixel is.
export function isDarkSample(rgba: ArrayLike<number>): boolean {
  for (let i = 0; i + 2 < rgba.length; i += 4) {
    const lum = 0.2126 * rgba[i]! + 0.7152 * rgba[i + 1]! + 0.0722 * rgba[i + 2]!;
    if (lum >= 16) return false;
  }
  return true;
}

export const DARK_SAMPLES = 3;

// Dark after three dark samples in a row; a bright one starts counting again.
export class DarkCount {
  private run = 0;
  add(dark: boolean): boolean {
    this.run = dark ? this.run + 1 : 0;
    return this.dark;
  }
  get dark(): boolean {
    return this.run >= DARK_SAMPLES;
  }
  reset(): void {
    this.run = 0;
  }
}
