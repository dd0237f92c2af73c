// The workspace pane's placement and its rules: moving between float and dock, resizing by an
// edge or the dock's inner edge, refits when the screen's source or the tool changes, the
// window's resizes and full screen. Pure state; gestures.ts feeds it pointer positions.
import {
  clampDockWidth,
  clampRect,
  dockSideAt,
  aspectRect,
  edgeResize,
  fitVideoRect,
  LOOSE_MINIMUM,
  readWorkspacePlacement,
  SCREEN_MINIMUM,
  TOOL_MINIMUM,
  toolRect,
  viewport,
  writeWorkspacePlacement,
  type DockSide,
  type Edge,
  type PlacementMode,
  type Rect,
  type Size,
  type WorkspacePlacement,
} from "../desktop/workspaceGeometry";

// A docked pane floats only once the pointer has gone this far.
export const UNDOCK_DISTANCE = 24;
// A pane torn off its dock hangs this far above the pointer.
const UNDOCK_LIFT = 18;
const SAME_ASPECT = 0.01;

export interface PointerAt {
  clientX: number;
  clientY: number;
}

export interface PaneEnvironment {
  viewport(): Size;
  // The main column the dock sides are measured on; null for the whole window.
  mainArea(): { left: number; right: number } | null;
  // While a setup asks for the screen the pane stays docked and offers no side.
  setupHoldsScreen(): boolean;
}

export type ScreenSource = { kind: "screen" } | { kind: "window"; width: number; height: number };

export interface PaneState extends WorkspacePlacement {
  // The side a move would dock to if released now.
  offered: DockSide | null;
}

type Gesture =
  | { kind: "move"; start: PointerAt; before: PaneState; floating: boolean }
  | { kind: "edge"; start: PointerAt; before: PaneState; edge: Edge }
  | { kind: "dock"; start: PointerAt; before: PaneState };

const browserEnvironment: PaneEnvironment = {
  viewport,
  mainArea: () => null,
  setupHoldsScreen: () => false,
};

export class WorkspacePane {
  private current: PaneState;
  private gesture: Gesture | null = null;
  private listeners = new Set<(state: PaneState) => void>();
  private tool: string;
  private source: ScreenSource = { kind: "screen" };
  private sourceAspect: number | null = null;
  private videoAspect: number | null = null;
  // The float's width before a window source fitted it.
  private widthBeforeWindow: number | null = null;

  constructor(
    private readonly agentId: string,
    tool: string,
    private readonly env: PaneEnvironment = browserEnvironment,
    // The chrome above the picture that the aspect does not cover.
    private readonly screenExtra = 0,
  ) {
    this.tool = tool;
    this.current = { ...readWorkspacePlacement(agentId, tool, env.viewport()), offered: null };
  }

  get state(): PaneState {
    return this.current;
  }

  // The mode shown: a setup holding the screen keeps it docked.
  get mode(): "float" | "dock" | "full" {
    return this.env.setupHoldsScreen() ? "dock" : this.current.mode;
  }

  get moving(): boolean {
    return this.gesture !== null;
  }

  subscribe(listener: (state: PaneState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private get onScreen(): boolean {
    return this.tool === "desktop";
  }

  private aspect(): number | null {
    return this.videoAspect ?? this.sourceAspect;
  }

  private set(next: Partial<PaneState>): void {
    const merged = { ...this.current, ...next };
    const placed = (["mode", "restoreMode", "dockWidth", "dockSide"] as const).some(
      (k) => merged[k] !== this.current[k],
    );
    const moved = (["x", "y", "width", "height"] as const).some(
      (k) => merged.rect[k] !== this.current.rect[k],
    );
    if (!placed && !moved && merged.offered === this.current.offered) return;
    this.current = merged;
    if (placed || moved) writeWorkspacePlacement(this.agentId, merged);
    for (const listener of this.listeners) listener(merged);
  }

  private setMode(mode: PlacementMode, extra: Partial<PaneState> = {}): void {
    this.set({ ...extra, mode, restoreMode: mode });
  }

  // ---- moving (the tool band or pill)

  startMove(at: PointerAt): boolean {
    const mode = this.mode;
    if (mode === "full") return false;
    // A setup's docked pane stays where it is.
    if (this.env.setupHoldsScreen()) return false;
    this.gesture = { kind: "move", start: at, before: this.current, floating: mode === "float" };
    return true;
  }

  startEdgeResize(edge: Edge, at: PointerAt): boolean {
    if (this.mode !== "float") return false;
    this.gesture = { kind: "edge", start: at, before: this.current, edge };
    return true;
  }

  startDockResize(at: PointerAt): boolean {
    if (this.mode !== "dock") return false;
    this.gesture = { kind: "dock", start: at, before: this.current };
    return true;
  }

  pointerMoved(at: PointerAt): void {
    const g = this.gesture;
    if (!g) return;
    const dx = at.clientX - g.start.clientX;
    const dy = at.clientY - g.start.clientY;
    const vp = this.env.viewport();
    if (g.kind === "dock") {
      const wider = g.before.dockSide === "right" ? -dx : dx;
      this.set({ dockWidth: clampDockWidth(g.before.dockWidth + wider) });
      return;
    }
    if (g.kind === "edge") {
      const screen = this.onScreen;
      this.set({
        rect: edgeResize(
          g.before.rect,
          g.edge,
          dx,
          dy,
          vp,
          screen ? this.aspect() : null,
          screen ? this.screenExtra : 0,
          screen ? SCREEN_MINIMUM : TOOL_MINIMUM,
        ),
      });
      return;
    }
    let rect: Rect;
    if (g.floating) {
      rect = { ...g.before.rect, x: g.before.rect.x + dx, y: g.before.rect.y + dy };
    } else {
      if (Math.hypot(dx, dy) < UNDOCK_DISTANCE) return;
      const { width, height } = g.before.rect;
      rect = { x: Math.round(at.clientX - width / 2), y: at.clientY - UNDOCK_LIFT, width, height };
    }
    const offered = this.env.setupHoldsScreen() ? null : dockSideAt(at.clientX, this.env.mainArea());
    this.set({
      mode: "float",
      rect: clampRect(rect, vp, LOOSE_MINIMUM.width, LOOSE_MINIMUM.height),
      offered,
    });
  }

  pointerReleased(at: PointerAt): void {
    const g = this.gesture;
    if (!g) return;
    this.pointerMoved(at);
    this.gesture = null;
    if (g.kind !== "move") return;
    const side = this.current.offered;
    if (side) {
      // The float keeps the place it had before it was dragged to the side.
      this.setMode("dock", { dockSide: side, offered: null, rect: g.before.rect });
    } else {
      this.set({ offered: null, restoreMode: this.current.mode === "full" ? "float" : this.current.mode });
    }
  }

  // Escape or a cancelled pointer.
  cancelGesture(): boolean {
    const g = this.gesture;
    if (!g) return false;
    this.gesture = null;
    this.set({ ...g.before, offered: null });
    return true;
  }

  // ---- refits of a float

  sourceChanged(source: ScreenSource, sourceAspect?: number | null): void {
    const previous = this.source;
    this.source = source;
    if (sourceAspect !== undefined) this.sourceAspect = sourceAspect;
    if (source.kind === "window" && previous.kind !== "window")
      this.widthBeforeWindow = this.current.rect.width;
    if (source.kind === "screen") this.videoAspect = null;
    if (this.mode === "float" && this.onScreen) this.applySource(previous);
  }

  private applySource(previous: ScreenSource): void {
    const vp = this.env.viewport();
    const rect = this.current.rect;
    if (this.source.kind === "window") {
      this.set({ rect: fitVideoRect(rect, this.source.width, this.source.height, vp, SCREEN_MINIMUM) });
      return;
    }
    const width =
      previous.kind === "window" && this.widthBeforeWindow !== null ? this.widthBeforeWindow : rect.width;
    if (previous.kind === "window") this.widthBeforeWindow = null;
    this.set({ rect: aspectRect({ ...rect, width }, this.aspect(), this.screenExtra, vp) });
  }

  videoAspectChanged(aspect: number): void {
    if (!Number.isFinite(aspect) || aspect <= 0) return;
    this.videoAspect = aspect;
    if (this.mode !== "float" || !this.onScreen) return;
    const rect = this.current.rect;
    const has = (rect.width / Math.max(1, rect.height - this.screenExtra)) as number;
    if (Math.abs(has - aspect) <= SAME_ASPECT) return;
    this.set({ rect: aspectRect(rect, aspect, this.screenExtra, this.env.viewport()) });
  }

  toolChanged(tool: string): void {
    if (tool === this.tool) return;
    const wasScreen = this.onScreen;
    this.tool = tool;
    if (this.mode !== "float") return;
    if (this.onScreen) this.applySource(this.source);
    else if (wasScreen) this.set({ rect: toolRect(tool, this.current.rect, this.env.viewport()) });
  }

  viewportChanged(): void {
    this.set({
      rect: clampRect(this.current.rect, this.env.viewport(), LOOSE_MINIMUM.width, LOOSE_MINIMUM.height),
    });
  }

  // ---- full screen and the buttons

  toggleFull(): void {
    if (this.mode === "full") this.leaveFull();
    else if (!this.env.setupHoldsScreen())
      this.set({ mode: "full", restoreMode: this.current.mode as PlacementMode });
  }

  leaveFull(): void {
    if (this.current.mode === "full") this.set({ mode: this.current.restoreMode });
  }

  float(): void {
    if (this.mode === "dock" && !this.env.setupHoldsScreen()) this.setMode("float");
  }
}
