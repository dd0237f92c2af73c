// What the person was looking at when they sent a message: the record that goes with it to the
// agent, the numbered pins on the picture, and which agents may be sent one.
import { cardHasExtension, EXTENSION_ORIGIN } from "../chat/records";
import type { JsonObject } from "../errors/readers";

export const VIEW_CONTEXT_V1 = `${EXTENSION_ORIGIN}/extensions/view-context/v1`;
export const VIEW_CONTEXT_V2 = `${EXTENSION_ORIGIN}/extensions/view-context/v2`;
export const MAX_PINS = 9;

export type ViewAnchor = "agent-desktop" | "this-computer" | "attached-window" | "shared-window";
export type ViewTargetKind = "screen" | "window" | "tool";

export interface ViewTarget {
  kind: ViewTargetKind;
  app: string | null;
  title: string | null;
  window_id: number | null;
  tool: string | null;
}

export interface Pin {
  n: number;
  x: number;
  y: number;
  // Only area pins carry a radius, as a fraction of the target's width.
  r?: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface ViewContext {
  v: 1;
  anchor: ViewAnchor;
  target: ViewTarget;
  mode: "driving" | "watching";
  pointer: Point | null;
  pins: Pin[];
  frame: string | null;
  frame_missing: string | null;
  grant?: string;
}

// Kept on the person's message: a line of what was seen.
export interface ViewChip {
  label: string;
  pins: number;
  frame: boolean;
}

// A view as a window captured it, before the agent's card says whether it may go.
export interface CapturedView {
  context: ViewContext;
  // The staged picture's path, added to the message's attachments.
  framePath: string | null;
  chip: ViewChip;
}

// A coordinate in the target's unit square, to 4 decimals; null for what is not a number.
export function unitCoordinate(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  return Math.round(Math.min(1, Math.max(0, value)) * 10_000) / 10_000;
}

function unitPoint(point: Partial<Point> | null | undefined): Point | null {
  const x = unitCoordinate(point?.x);
  const y = unitCoordinate(point?.y);
  return x === null || y === null ? null : { x, y };
}

function pinOf(n: number, point: Point, radius: unknown): Pin {
  const pin: Pin = { n, x: point.x, y: point.y };
  const r = typeof radius === "number" && radius > 0 ? unitCoordinate(radius) : null;
  if (r !== null && r > 0) pin.r = r;
  return pin;
}

// A tenth pin pushes out the oldest; the new one takes the smallest number the rest leave free.
export function addPin(pins: readonly Pin[], point: Partial<Point>, radius?: number | null): Pin[] {
  const at = unitPoint(point);
  if (!at) return [...pins];
  const kept = pins.length >= MAX_PINS ? pins.slice(pins.length - (MAX_PINS - 1)) : [...pins];
  const used = new Set(kept.map((p) => p.n));
  let n = 1;
  while (used.has(n)) n++;
  return [...kept, pinOf(n, at, radius)];
}

const FRAME_NAME = /^view-frame-[A-Za-z0-9-]{1,64}\.jpg$/;

// The staged picture's file name, from a path in either slash; null unless it is one of ours.
export function frameName(path: string | null | undefined): string | null {
  if (typeof path !== "string") return null;
  const name = path.split(/[/\\]/).pop() ?? "";
  return FRAME_NAME.test(name) ? name : null;
}

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

function targetOf(target: Partial<ViewTarget>): ViewTarget {
  const windowId = target.window_id;
  return {
    kind: target.kind === "window" || target.kind === "tool" ? target.kind : "screen",
    app: text(target.app),
    title: text(target.title),
    window_id: typeof windowId === "number" && Number.isFinite(windowId) ? windowId : null,
    tool: text(target.tool),
  };
}

export interface ViewContextInput {
  anchor: ViewAnchor;
  target: Partial<ViewTarget>;
  driving?: boolean;
  pointer?: Partial<Point> | null;
  pins?: readonly Pin[];
  frame?: string | null;
  frameMissing?: string | null;
  grant?: string | null;
}

// Grants belong to windows of this computer; the agent's own screen and a shared window have none.
const GRANT_ANCHORS: ReadonlySet<ViewAnchor> = new Set(["this-computer", "attached-window"]);

export function buildViewContext(input: ViewContextInput): ViewContext {
  const target = targetOf(input.target);
  const pins: Pin[] = [];
  for (const pin of (input.pins ?? []).slice(-MAX_PINS)) {
    const at = unitPoint(pin);
    if (at && Number.isInteger(pin.n) && pin.n >= 1 && pin.n <= MAX_PINS) pins.push(pinOf(pin.n, at, pin.r));
  }
  const frame = frameName(input.frame);
  const context: ViewContext = {
    v: 1,
    anchor: input.anchor,
    target,
    mode: input.driving ? "driving" : "watching",
    pointer: unitPoint(input.pointer),
    pins,
    frame,
    frame_missing: frame !== null ? null : (input.frameMissing ?? null),
  };
  if (input.grant && GRANT_ANCHORS.has(input.anchor) && target.kind === "window") context.grant = input.grant;
  return context;
}

// The view goes only to an agent that reads it; a shared window needs the second version.
export function viewForCard<V extends { context: Pick<ViewContext, "anchor"> }>(
  card: JsonObject | null | undefined,
  view: V | null | undefined,
): V | null {
  if (!view || !card || !cardHasExtension(card, VIEW_CONTEXT_V1)) return null;
  if (view.context.anchor === "shared-window" && !cardHasExtension(card, VIEW_CONTEXT_V2)) return null;
  return view;
}
