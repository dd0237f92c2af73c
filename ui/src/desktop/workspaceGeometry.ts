// Where an agent's workspace pane sits in the main window: default places per tool, clamping,
// resizing with and without a fixed aspect, docking to a side, fitting to the video, the stored
// placement, and the small layout rules of the main window that go with it.
import { readStoredJson, writeStoredJson } from "../core/storage";

export interface Size {
  width: number;
  height: number;
}

export interface Rect extends Size {
  x: number;
  y: number;
}

export type WorkspaceTool = "work" | "files" | "apps" | "terminal" | "desktop" | "scheduled";

export const TOOL_SIZES: Readonly<Record<WorkspaceTool, Size>> = {
  work: { width: 620, height: 640 },
  files: { width: 520, height: 560 },
  apps: { width: 760, height: 620 },
  terminal: { width: 760, height: 520 },
  desktop: { width: 760, height: 560 },
  scheduled: { width: 620, height: 640 },
};

export const TOOL_MINIMUM: Size = { width: 340, height: 280 };
export const SCREEN_MINIMUM: Size = { width: 240, height: 150 };
// Stored rectangles and those kept inside a resized window.
export const LOOSE_MINIMUM: Size = { width: 200, height: 120 };

const MARGIN = 16;
const OUTSIDE_BROWSER: Size = { width: 1280, height: 800 };

export function toolSize(tool: string): Size {
  return Object.prototype.hasOwnProperty.call(TOOL_SIZES, tool)
    ? TOOL_SIZES[tool as WorkspaceTool]
    : TOOL_SIZES.desktop;
}

export function viewport(): Size {
  if (typeof window === "undefined") return { ...OUTSIDE_BROWSER };
  const visual = window.visualViewport;
  const width = visual ? visual.width : window.innerWidth;
  const height = visual ? visual.height : window.innerHeight;
  return { width: Math.round(width), height: Math.round(height) };
}

// Into [low, high]; when the window is too small for both, the low (top or left) margin wins.
const within = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

export function clampRect(
  rect: Rect,
  vp: Size,
  minWidth = TOOL_MINIMUM.width,
  minHeight = TOOL_MINIMUM.height,
): Rect {
  const usableWidth = Math.max(260, vp.width - 2 * MARGIN);
  const usableHeight = Math.max(220, vp.height - 2 * MARGIN);
  const width = Math.min(usableWidth, Math.max(Math.min(minWidth, usableWidth), rect.width));
  const height = Math.min(usableHeight, Math.max(Math.min(minHeight, usableHeight), rect.height));
  return {
    x: within(rect.x, MARGIN, vp.width - MARGIN - width),
    y: within(rect.y, MARGIN, vp.height - MARGIN - height),
    width,
    height,
  };
}

export function defaultRect(tool: string, vp: Size): Rect {
  const size = toolSize(tool);
  const width = Math.min(size.width, vp.width - 2 * MARGIN);
  const height = Math.min(size.height, vp.height - 2 * MARGIN);
  return clampRect(
    { x: vp.width - width - 24, y: Math.max(56, Math.round((vp.height - height) * 0.22)), width, height },
    vp,
  );
}

// The corner nearest the viewport's matching quarter stays where it is.
export function anchoredResize(
  rect: Rect,
  width: number,
  height: number,
  vp: Size,
  minimum: Size = TOOL_MINIMUM,
): Rect {
  const right = rect.x + rect.width;
  const bottom = rect.y + rect.height;
  const x = rect.x + rect.width / 2 > vp.width / 2 ? right - width : rect.x;
  const y = rect.y + rect.height / 2 > vp.height / 2 ? bottom - height : rect.y;
  return clampRect({ x, y, width, height }, vp, minimum.width, minimum.height);
}

export function toolRect(tool: string, rect: Rect, vp: Size): Rect {
  const size = toolSize(tool);
  return anchoredResize(
    rect,
    Math.min(size.width, vp.width - 2 * MARGIN),
    Math.min(size.height, vp.height - 2 * MARGIN),
    vp,
  );
}

const validAspect = (aspect: number | null | undefined): aspect is number =>
  typeof aspect === "number" && Number.isFinite(aspect) && aspect > 0;

// `extra` is the chrome above the picture that the aspect does not cover.
export function aspectRect(rect: Rect, aspect: number | null | undefined, extra: number, vp: Size): Rect {
  if (!validAspect(aspect)) return clampRect(rect, vp);
  let width = Math.min(rect.width, vp.width - 2 * MARGIN);
  let height = width / aspect + extra;
  if (height > vp.height - 2 * MARGIN) {
    height = vp.height - 2 * MARGIN;
    width = Math.max(260, (height - extra) * aspect);
  }
  return anchoredResize(rect, width, height, vp);
}

export function fitVideoRect(
  rect: Rect,
  videoWidth: number,
  videoHeight: number,
  vp: Size,
  minimum: Size = LOOSE_MINIMUM,
): Rect {
  const valid = (n: number) => Number.isFinite(n) && n > 0;
  if (!valid(videoWidth) || !valid(videoHeight)) return clampRect(rect, vp, minimum.width, minimum.height);
  const scale = Math.min(1, (vp.width - 2 * MARGIN) / videoWidth, (vp.height - 2 * MARGIN) / videoHeight);
  const width = Math.max(minimum.width, Math.round(videoWidth * scale));
  const height = Math.max(minimum.height, Math.round(videoHeight * scale));
  return anchoredResize(rect, width, height, vp, minimum);
}

export type Edge = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";

export function edgeResize(
  rect: Rect,
  edge: Edge,
  dx: number,
  dy: number,
  vp: Size,
  aspect?: number | null,
  extra = 0,
  minimum: Size = TOOL_MINIMUM,
): Rect {
  const west = edge.includes("w");
  const east = edge.includes("e");
  const north = edge.includes("n");
  const south = edge.includes("s");
  const right = rect.x + rect.width;
  const bottom = rect.y + rect.height;
  const maxWidth = Math.min(
    west ? right - MARGIN : east ? vp.width - MARGIN - rect.x : Infinity,
    vp.width - 2 * MARGIN,
  );
  const maxHeight = Math.min(
    north ? bottom - MARGIN : south ? vp.height - MARGIN - rect.y : Infinity,
    vp.height - 2 * MARGIN,
  );
  let width = rect.width + (east ? dx : west ? -dx : 0);
  let height = rect.height + (south ? dy : north ? -dy : 0);

  if (validAspect(aspect)) {
    const horizontal = east || west;
    const vertical = north || south;
    if (horizontal && (!vertical || Math.abs(dx) >= Math.abs(dy))) height = width / aspect + extra;
    else width = (height - extra) * aspect;
    const scale = Math.min(1, width > 0 ? maxWidth / width : 1, height > 0 ? maxHeight / height : 1);
    if (scale < 1) {
      width *= scale;
      height = width / aspect + extra;
    }
    if (width < minimum.width) {
      width = minimum.width;
      height = width / aspect + extra;
    }
    if (height < minimum.height) {
      height = minimum.height;
      width = (height - extra) * aspect;
    }
  } else {
    width = Math.max(minimum.width, Math.min(width, maxWidth));
    height = Math.max(minimum.height, Math.min(height, maxHeight));
  }

  width = Math.round(width);
  height = Math.round(height);
  const x = west ? right - width : east ? rect.x : Math.round(rect.x + rect.width / 2 - width / 2);
  const y = north ? bottom - height : rect.y;
  return {
    x: within(x, MARGIN, vp.width - MARGIN - width),
    y: within(y, MARGIN, vp.height - MARGIN - height),
    width,
    height,
  };
}

export type DockSide = "left" | "right";

const DOCK_REACH = 28;

// `main` is the window's main column; without one, the whole window.
export function dockSideAt(x: number, main?: { left: number; right: number } | null): DockSide | null {
  const area = main ?? { left: 0, right: viewport().width };
  if (x <= area.left + DOCK_REACH) return "left";
  if (x >= area.right - DOCK_REACH) return "right";
  return null;
}

// ---- the stored placement

export type PlacementMode = "float" | "dock";
export type PaneMode = PlacementMode | "full";

export interface WorkspacePlacement {
  mode: PaneMode;
  // Where leaving full screen goes back to.
  restoreMode: PlacementMode;
  rect: Rect;
  dockWidth: number;
  dockSide: DockSide;
}

export const WORKSPACE_KEY_PREFIX = "a2a.workspace:";
export const DOCK_WIDTH = { min: 340, max: 900, default: 480 } as const;

export const workspaceKey = (agentId: string) => WORKSPACE_KEY_PREFIX + agentId;

export function clampDockWidth(width: number): number {
  return Math.min(DOCK_WIDTH.max, Math.max(DOCK_WIDTH.min, width));
}

const placementMode = (value: unknown): PlacementMode => (value === "dock" ? "dock" : "float");
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function storedRect(value: unknown): Rect | null {
  if (typeof value !== "object" || value === null) return null;
  const r = value as Record<string, unknown>;
  return finite(r["x"]) && finite(r["y"]) && finite(r["width"]) && finite(r["height"])
    ? { x: r["x"], y: r["y"], width: r["width"], height: r["height"] }
    : null;
}

export function defaultPlacement(tool: string, vp: Size): WorkspacePlacement {
  return {
    mode: "float",
    restoreMode: "float",
    rect: defaultRect(tool, vp),
    dockWidth: DOCK_WIDTH.default,
    dockSide: "right",
  };
}

// Each member on its own: a bad one takes its default and leaves the others.
export function readWorkspacePlacement(
  agentId: string,
  tool: string,
  vp: Size = viewport(),
): WorkspacePlacement {
  const fallback = defaultPlacement(tool, vp);
  const stored = readStoredJson(workspaceKey(agentId), (value) =>
    typeof value === "object" && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null,
  );
  if (!stored) return fallback;
  const rect = storedRect(stored["rect"]);
  const dockWidth = stored["dockWidth"];
  return {
    mode: placementMode(stored["mode"]),
    restoreMode: placementMode(stored["restoreMode"]),
    rect: rect ? clampRect(rect, vp, LOOSE_MINIMUM.width, LOOSE_MINIMUM.height) : fallback.rect,
    dockWidth: finite(dockWidth) ? clampDockWidth(dockWidth) : DOCK_WIDTH.default,
    dockSide: stored["dockSide"] === "left" ? "left" : "right",
  };
}

// Full screen is never stored: the mode it returns to is.
export function writeWorkspacePlacement(agentId: string, placement: WorkspacePlacement): boolean {
  return writeStoredJson(workspaceKey(agentId), {
    mode: placement.mode === "full" ? placement.restoreMode : placement.mode,
    restoreMode: placement.restoreMode,
    rect: placement.rect,
    dockWidth: clampDockWidth(placement.dockWidth),
    dockSide: placement.dockSide,
  });
}

// ---- layout rules of the main window

export const COMPACT_BREAKPOINT = 640;
export const COMPACT_SHORTEST_SIDE = 600;

export interface CompactFacts {
  width: number;
  breakpoint?: number;
  isMobile: boolean;
  coarsePointer: boolean;
  // 0 when the screen's size is not known.
  shortestSide?: number;
}

export function isCompact({
  width,
  breakpoint = COMPACT_BREAKPOINT,
  isMobile,
  coarsePointer,
  shortestSide = 0,
}: CompactFacts): boolean {
  if (width <= breakpoint) return true;
  return isMobile && coarsePointer && (!shortestSide || shortestSide <= COMPACT_SHORTEST_SIDE);
}

export type FormFactor = "phone" | "cover" | "spread" | "tall" | "pad" | "desktop";

export interface FormFacts {
  width: number;
  height: number;
  isMobile: boolean;
  coarsePointer: boolean;
  phoneDevice: boolean;
}

export function formFactor({ width, height, isMobile, coarsePointer, phoneDevice }: FormFacts): FormFactor {
  if (isMobile && coarsePointer) {
    const landscape = width > height;
    if (Math.min(width, height) <= 500) {
      if (landscape) return "phone";
      return height / width < 1.6 ? "cover" : "phone";
    }
    if (phoneDevice) {
      if (landscape && height <= 780) return "spread";
      if (!landscape && width <= 760) return "tall";
    }
    return "pad";
  }
  return width <= COMPACT_BREAKPOINT ? "phone" : "desktop";
}

export type CompactTab = "now" | "chats" | "agenda" | "rooms";

export interface CompactNavigation {
  tab: CompactTab;
  conversationOpen: boolean;
}

export type NavigationAction =
  | { type: "select-tab"; tab: CompactTab }
  | { type: "open-conversation"; room?: boolean }
  | { type: "back" }
  | { type: "conversation-closed" };

export const INITIAL_NAVIGATION: CompactNavigation = { tab: "now", conversationOpen: false };

const closed = (state: CompactNavigation): CompactNavigation =>
  state.conversationOpen ? { ...state, conversationOpen: false } : state;

export function navigate(state: CompactNavigation, action: NavigationAction): CompactNavigation {
  switch (action.type) {
    case "select-tab":
      return action.tab === state.tab ? closed(state) : { tab: action.tab, conversationOpen: false };
    case "open-conversation":
      // Now holds no conversation of its own: one opened from it belongs to Rooms or Chats.
      if (state.tab === "now") return { tab: action.room ? "rooms" : "chats", conversationOpen: true };
      return state.conversationOpen ? state : { ...state, conversationOpen: true };
    case "back":
    case "conversation-closed":
      return closed(state);
    default:
      return state;
  }
}
