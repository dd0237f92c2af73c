// The popped-out window's size and title: fitted onto its monitor's work area, following the
// video's aspect, a shared app window's own size, and the tools' sizes.
import { fireAndForget, invoke, type Monitor, type Position, type Size } from "../core/bridge";
import { DESKTOP_MIN_HEIGHT, DESKTOP_MIN_WIDTH } from "./popOut";

const EDGE = 24;
// The inline chat panel's share of the window.
export const INLINE_PANEL_WIDTH = 360;
export const INLINE_PANEL_CLASS = "has-inline-panel";

export interface WorkArea extends Position, Size {}

// Where a window of the wanted size goes, given its current top-left and the work area (all
// logical): shrunk to fit, never grown, and kept inside with a 24 px margin.
export function fitRect(wanted: Size, at: Position, area: WorkArea): Position & Size {
  const availWidth = area.width - 2 * EDGE;
  const availHeight = area.height - 2 * EDGE;
  const scale = Math.min(1, availWidth / wanted.width, availHeight / wanted.height);
  const width = Math.max(DESKTOP_MIN_WIDTH, Math.round(wanted.width * scale));
  const height = Math.max(DESKTOP_MIN_HEIGHT, Math.round(wanted.height * scale));
  const clamp = (value: number, low: number, span: number, size: number) =>
    Math.round(Math.max(low, Math.min(value, low + span - size)));
  return {
    width,
    height,
    x: clamp(at.x, area.x + EDGE, availWidth, width),
    y: clamp(at.y, area.y + EDGE, availHeight, height),
  };
}

// The monitor's work area in logical pixels: the shell reports physical ones.
export function logicalWorkArea(monitor: Monitor): WorkArea {
  const scale = monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  const a = monitor.workArea;
  return { x: a.x / scale, y: a.y / scale, width: a.width / scale, height: a.height / scale };
}

export interface SizedWindow {
  readonly label: string;
  innerSize(): Promise<Size>;
  fit(wanted: Size): Promise<void>;
  setTitle(title: string): void;
}

// The shell's operations for this window; every failure is ignored.
export function shellSizedWindow(label: string): SizedWindow {
  const op = <T>(name: string, args: Record<string, unknown> = {}) =>
    invoke<T>(`plugin:window|${name}`, { label, ...args });
  const logical = async <T extends object>(name: string): Promise<T> => {
    const [value, scale] = await Promise.all([op<T>(name), op<number>("scale_factor")]);
    const s = scale > 0 ? scale : 1;
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, (v as number) / s])) as T;
  };
  return {
    label,
    innerSize: () => logical<Size>("inner_size"),
    async fit(wanted) {
      try {
        const [monitor, at] = await Promise.all([
          op<Monitor | null>("current_monitor"),
          logical<Position>("outer_position"),
        ]);
        if (!monitor) return;
        const rect = fitRect(wanted, at, logicalWorkArea(monitor));
        await op("set_size", { width: rect.width, height: rect.height }).catch(() => {});
        await op("set_position", { x: rect.x, y: rect.y }).catch(() => {});
      } catch {
        // the window keeps its size
      }
    },
    setTitle: (title) => void op("set_title", { title }).catch(() => {}),
  };
}

export interface VideoSource {
  kind: "desktop" | "window";
  id: string | number;
  label: string;
  width: number;
  height: number;
  aspect: number;
}

// The size rules of one window, fed by the viewer's reports and the tool switches.
export class WindowSizer {
  private videoSent: Size | null = null;
  private video: Size | null = null;
  private sourceKey: string | null = null;
  private lastKind: "desktop" | "window" = "desktop";
  private desktopWidth: number | null = null;
  private inline = false;
  private widthBeforeInline: number | null = null;
  private toolShown = false;

  constructor(
    private readonly win: SizedWindow,
    private readonly agentName: string,
    private readonly desktopTitle: () => string,
    private readonly style: (aspect: [number, number] | null) => void = (aspect) =>
      fireAndForget("desktop_window_style", { aspect }),
  ) {}

  async videoSize(size: Size): Promise<void> {
    this.video = size;
    // The panel beside the picture decides the width until it closes.
    if (this.inline) return;
    if (this.videoSent?.width !== size.width || this.videoSent?.height !== size.height) {
      this.videoSent = size;
      this.style([size.width, size.height]);
    }
    const inner = await this.win.innerSize().catch(() => null);
    if (!inner) return;
    const height = Math.round((inner.width * size.height) / size.width);
    if (Math.abs(height - inner.height) > 1) await this.win.fit({ width: inner.width, height });
  }

  async source(source: VideoSource): Promise<void> {
    const key = `${source.kind}:${source.id}:${source.width}x${source.height}`;
    if (key === this.sourceKey) return;
    this.sourceKey = key;
    const inner = await this.win.innerSize().catch(() => null);
    if (source.kind === "window") {
      if (this.lastKind === "desktop") this.desktopWidth = inner?.width ?? null;
      this.lastKind = "window";
      this.win.setTitle(`${source.label} — ${this.agentName}`);
      await this.win.fit({ width: source.width, height: source.height });
      return;
    }
    const width = (this.lastKind === "window" ? this.desktopWidth : null) ?? inner?.width ?? null;
    this.lastKind = "desktop";
    this.win.setTitle(this.desktopTitle());
    if (width !== null && source.aspect > 0) await this.win.fit({ width, height: width / source.aspect });
    if (this.video) await this.videoSize(this.video);
  }

  // Back from a tool: the desktop's title, and the video's shape when one is known.
  async leaveTool(): Promise<void> {
    this.toolShown = false;
    this.win.setTitle(this.desktopTitle());
    this.videoSent = null;
    if (this.video) await this.videoSize(this.video);
  }

  async tool(label: string, size: Size): Promise<void> {
    this.toolShown = true;
    this.win.setTitle(`${label} — ${this.agentName}`);
    this.style(null);
    await this.win.fit(size);
  }

  async inlineOpened(): Promise<void> {
    if (this.inline) return;
    this.inline = true;
    document.body.classList.add(INLINE_PANEL_CLASS);
    this.style(null);
    const inner = await this.win.innerSize().catch(() => null);
    if (!inner) return;
    this.widthBeforeInline = inner.width;
    await this.win.fit({ width: inner.width + INLINE_PANEL_WIDTH, height: inner.height });
  }

  async inlineClosed(): Promise<void> {
    if (!this.inline) return;
    this.inline = false;
    document.body.classList.remove(INLINE_PANEL_CLASS);
    const inner = await this.win.innerSize().catch(() => null);
    const remembered = this.widthBeforeInline;
    this.widthBeforeInline = null;
    if (inner) {
      const width = Math.max(DESKTOP_MIN_WIDTH, remembered ?? inner.width - INLINE_PANEL_WIDTH);
      await this.win.fit({ width, height: inner.height });
    }
    if (this.toolShown || !this.video) return;
    this.videoSent = null;
    await this.videoSize(this.video);
  }
}
