// The popped-out window's side of its chat panel: a window of its own placed beside it where
// panels may float, else the same panel inside the window, which widens for it.
import { signal } from "@preact/signals";
import {
  createWebviewWindow,
  currentWindow,
  emitTo,
  findWindow,
  inShell,
  invoke,
  subscribe,
  type Monitor,
  type Position,
  type ShellWindow,
  type Size,
  type Unlisten,
} from "../../core/bridge";
import type { CapturedView } from "../../desktop/viewContext";
import { logicalWorkArea } from "../../desktop/windowSize";
import { t } from "../../i18n";
import {
  PANEL_CAPTURE,
  PANEL_CAPTURED,
  PANEL_CLEAR_PINS,
  PANEL_CLOSE,
  PANEL_HOLD,
  PANEL_OPEN,
  PANEL_READY,
  PANEL_VIEW,
} from "../events";
import { desktopPanelLabel } from "../labels";
import type { PanelView } from "../state";
import { placeDesktopPanel, type DesktopPanelPlace, type PanelSide, type Rect } from "./placement";

// The shell reports the window's resizes to the page but not its moves.
export const MOVE_POLL_MS = 250;

export interface InlineSizing {
  inlineOpened(): Promise<void> | void;
  inlineClosed(): Promise<void> | void;
}

export interface DesktopPanelHostOptions {
  agentId: string;
  name: string;
  cast: string;
  mood: string;
  // The desktop window's own label.
  label: string;
  rtl(): boolean;
  sizing: InlineSizing;
  capture(): Promise<CapturedView | null>;
  clearPins(): void;
  nextFrame?: (run: () => void) => void;
}

export function desktopPanelAddress(agentId: string, host: string, name: string, cast: string, mood: string) {
  const query = new URLSearchParams({ host, name, cast, mood });
  return `index.html?${query.toString()}#panel/${encodeURIComponent(agentId)}`;
}

// A captured view as it travels between windows.
export function wireView(view: CapturedView | null): Record<string, unknown> | null {
  return view ? { context: view.context, frame: view.framePath, chip: view.chip } : null;
}

const FLOATING: ReadonlySet<PanelSide> = new Set(["right", "left", "over"]);

async function logical<T extends object>(label: string, op: string): Promise<T> {
  const [value, scale] = await Promise.all([
    invoke<T>(`plugin:window|${op}`, { label }),
    invoke<number>("plugin:window|scale_factor", { label }),
  ]);
  const s = scale > 0 ? scale : 1;
  return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, (v as number) / s])) as T;
}

// The window's outer rectangle and its monitor's work area, logical; the page's own idea of
// them when the shell cannot say.
async function hostGeometry(label: string): Promise<{ host: Rect; work: Rect | null }> {
  try {
    const [at, size, monitor] = await Promise.all([
      logical<Position>(label, "outer_position"),
      logical<Size>(label, "outer_size"),
      invoke<Monitor | null>("plugin:window|current_monitor", { label }).catch(() => null),
    ]);
    return { host: { ...at, ...size }, work: monitor ? logicalWorkArea(monitor) : null };
  } catch {
    return {
      host: { x: window.screenX, y: window.screenY, width: window.outerWidth, height: window.outerHeight },
      work: null,
    };
  }
}

export class DesktopPanelHost {
  // Where the panel is; null while it is closed.
  readonly side = signal<PanelSide | null>(null);
  readonly holding = signal(false);
  readonly panelLabel: string;
  private floats: Promise<boolean> | null = null;
  private floatsRefused = false;
  private opening: Promise<void> | null = null;
  private panel: ShellWindow | null = null;
  private view: PanelView | null = null;
  private viewSent = "";
  private framePending = false;
  private lastPosition = "";
  private poll: ReturnType<typeof setInterval> | null = null;
  private offs: Unlisten[] = [];

  constructor(private readonly o: DesktopPanelHostOptions) {
    this.panelLabel = desktopPanelLabel(o.label);
  }

  get floating(): boolean {
    const side = this.side.peek();
    return side !== null && FLOATING.has(side);
  }

  start(): () => void {
    const mine =
      (handler: (payload: Record<string, unknown>) => void) =>
      (e: { source: string | null; payload: unknown }) => {
        if (e.source !== this.panelLabel) return;
        handler(
          typeof e.payload === "object" && e.payload !== null ? (e.payload as Record<string, unknown>) : {},
        );
      };
    this.offs.push(
      subscribe(
        PANEL_READY,
        mine((p) => {
          if (p["label"] === this.panelLabel) this.resend();
        }),
      ),
      subscribe(
        PANEL_CAPTURE,
        mine((p) => void this.answerCapture(p)),
      ),
      subscribe(
        PANEL_CLEAR_PINS,
        mine(() => this.o.clearPins()),
      ),
      subscribe(
        PANEL_CLOSE,
        mine(() => void this.close()),
      ),
    );
    const resized = () => this.replace();
    window.addEventListener("resize", resized);
    this.offs.push(() => window.removeEventListener("resize", resized));
    return () => this.stop();
  }

  stop(): void {
    this.offs.forEach((off) => off());
    this.offs = [];
    this.stopPoll();
  }

  // Asked once; outside the shell nothing floats, and a failed answer counts as no.
  private panelsFloat(): Promise<boolean> {
    if (!this.floats)
      this.floats = inShell()
        ? invoke("agent_panel_floats").then(
            (answer) => answer === true,
            () => false,
          )
        : Promise.resolve(false);
    return this.floats.then((floats) => floats && !this.floatsRefused);
  }

  toggle(): Promise<void> {
    return this.side.peek() === null ? this.open() : this.close();
  }

  open(): Promise<void> {
    if (this.side.peek() !== null) return Promise.resolve();
    if (!this.opening)
      this.opening = this.openNow().finally(() => {
        this.opening = null;
      });
    return this.opening;
  }

  private async openNow(): Promise<void> {
    if (!(await this.panelsFloat())) return this.openInline();
    const place = await this.place();
    // Looked up each time: a window closed behind the host's back is made again.
    let panel = await findWindow(this.panelLabel).catch(() => null);
    if (!panel) {
      try {
        panel = await createWebviewWindow({
          label: this.panelLabel,
          url: desktopPanelAddress(this.o.agentId, this.o.label, this.o.name, this.o.cast, this.o.mood),
          title: t("Chat with {name}", { name: this.o.name }),
          parent: this.o.label,
          x: Math.round(place.x),
          y: Math.round(place.y),
          width: Math.round(place.width),
          height: Math.round(place.height),
          decorations: false,
          transparent: true,
          shadow: false,
          resizable: false,
          skipTaskbar: true,
          visible: false,
          focus: true,
        });
      } catch {
        // This shell cannot make the window: the panel lives inside the desktop window from now on.
        this.floatsRefused = true;
        return this.openInline();
      }
    }
    this.panel = panel;
    await this.applyPlace(panel, place);
    await panel.show().catch(() => {});
    await panel.setFocus().catch(() => {});
    this.side.value = place.side;
    this.emit(PANEL_OPEN, { open: true, side: place.side });
    this.sendView(true);
    // A panel already listening hears the hold that opened it only now.
    if (this.holding.peek()) this.emit(PANEL_HOLD, { down: true });
    this.startPoll();
  }

  private async openInline(): Promise<void> {
    this.side.value = "inline";
    await this.o.sizing.inlineOpened();
  }

  async close(): Promise<void> {
    const side = this.side.peek();
    if (side === null) return;
    this.side.value = null;
    this.stopPoll();
    if (side === "inline") {
      await this.o.sizing.inlineClosed();
      return;
    }
    this.emit(PANEL_OPEN, { open: false });
    await currentWindow()
      .setFocus()
      .catch(() => {});
  }

  capture(): Promise<CapturedView | null> {
    return this.o.capture().catch(() => null);
  }

  setView(view: PanelView | null): void {
    this.view = view;
    if (this.floating) this.sendView(false);
  }

  // `again`: a fresh press, sent even when the host thinks it holds already (the panel may have
  // seen the release itself while it had the keyboard).
  setHolding(down: boolean, again = false): void {
    if (this.holding.peek() === down && !again) return;
    this.holding.value = down;
    if (this.floating) this.emit(PANEL_HOLD, { down });
  }

  // After a resize or a move, in the next frame: the panel follows the window.
  replace(): void {
    if (!this.floating || this.framePending) return;
    this.framePending = true;
    const run = () => {
      this.framePending = false;
      void this.follow();
    };
    (this.o.nextFrame ?? ((f) => requestAnimationFrame(() => f())))(run);
  }

  private async follow(): Promise<void> {
    const panel = this.panel;
    if (!this.floating || !panel) return;
    const place = await this.place();
    if (!this.floating) return;
    await this.applyPlace(panel, place);
    if (place.side !== this.side.peek()) {
      this.side.value = place.side;
      this.emit(PANEL_OPEN, { open: true, side: place.side });
    }
  }

  private async place(): Promise<DesktopPanelPlace> {
    const { host, work } = await hostGeometry(this.o.label);
    this.lastPosition = `${host.x},${host.y}`;
    return placeDesktopPanel(host, work, this.o.rtl());
  }

  private async applyPlace(panel: ShellWindow, place: DesktopPanelPlace): Promise<void> {
    await panel.setSize(Math.round(place.width), Math.round(place.height)).catch(() => {});
    await panel.setPosition(Math.round(place.x), Math.round(place.y)).catch(() => {});
  }

  private startPoll(): void {
    this.stopPoll();
    this.poll = setInterval(() => {
      void logical<Position>(this.o.label, "outer_position").then(
        (at) => {
          if (`${at.x},${at.y}` !== this.lastPosition) this.replace();
        },
        () => {},
      );
    }, MOVE_POLL_MS);
  }

  private stopPoll(): void {
    if (this.poll !== null) clearInterval(this.poll);
    this.poll = null;
  }

  private sendView(always: boolean): void {
    const payload = { view: this.view };
    const text = JSON.stringify(payload);
    if (!always && text === this.viewSent) return;
    this.viewSent = text;
    this.emit(PANEL_VIEW, payload);
  }

  // A panel that has just started listening gets what it missed.
  private resend(): void {
    const floating = this.floating;
    this.emit(PANEL_OPEN, floating ? { open: true, side: this.side.peek() } : { open: false });
    if (!floating) return;
    this.sendView(true);
    if (this.holding.peek()) this.emit(PANEL_HOLD, { down: true });
  }

  private async answerCapture(p: Record<string, unknown>): Promise<void> {
    const requestId = p["requestId"];
    if (typeof requestId !== "string" || !requestId) return;
    const view = await this.capture();
    this.emit(PANEL_CAPTURED, { requestId, view: wireView(view) });
  }

  private emit(event: string, payload: unknown): void {
    void emitTo(this.panelLabel, event, payload).catch(() => {});
  }
}
