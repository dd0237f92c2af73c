// A popped-out window's own panel window: it opens and closes as its host says, shows the view
// the host describes, and asks the host for that view when a message goes.
import { signal } from "@preact/signals";
import { currentWindow, emitTo, listen, type BridgeEvent, type Unlisten } from "../../core/bridge";
import { uuidV4 } from "../../core/identity";
import type { CapturedView } from "../../desktop/viewContext";
import {
  MAIN_LABEL,
  PANEL_CAPTURE,
  PANEL_CAPTURED,
  PANEL_CLEAR_PINS,
  PANEL_CLOSE,
  PANEL_HOLD,
  PANEL_OPEN,
  PANEL_READY,
  PANEL_VIEW,
} from "../events";
import { readCapturedView } from "../registry";
import type { PanelView } from "../state";
import type { PanelSide } from "./placement";

export const HIDE_AFTER_MS = 220;
export const CAPTURE_ANSWER_MS = 3_000;
// The listener outlives the time-out a little, so a late answer is not taken for a new one.
const CAPTURE_LISTEN_MS = 3_100;

const SIDES: ReadonlySet<unknown> = new Set(["right", "left", "over", "floating", "inline"]);

function readView(raw: unknown): PanelView | null {
  if (typeof raw !== "object" || raw === null) return null;
  const v = raw as Record<string, unknown>;
  if (typeof v["label"] !== "string") return null;
  const pins = typeof v["pins"] === "number" && Number.isFinite(v["pins"]) ? Math.max(0, v["pins"]) : 0;
  return {
    label: v["label"],
    pins,
    thumb: typeof v["thumb"] === "string" && v["thumb"].startsWith("data:image/") ? v["thumb"] : null,
    driving: v["driving"] === true,
    canPoint: v["canPoint"] === true,
  };
}

export class DesktopPanelSide {
  readonly open = signal(false);
  readonly side = signal<PanelSide | null>(null);
  readonly view = signal<PanelView | null>(null);
  readonly held = signal(false);
  // Counts the openings, so the composer takes the focus each time.
  readonly opened = signal(0);
  private hideTimer: ReturnType<typeof setTimeout> | null = null;
  private offs: Unlisten[] = [];
  private stopped = false;

  constructor(
    readonly label: string,
    // The desktop window this panel belongs to.
    readonly host: string,
  ) {}

  start(): () => void {
    const body = (e: BridgeEvent<unknown>) =>
      typeof e.payload === "object" && e.payload !== null ? (e.payload as Record<string, unknown>) : {};
    const fromHost = (e: BridgeEvent<unknown>) => e.source === this.host;
    const listening = Promise.all([
      listen(PANEL_OPEN, (e) => {
        if (fromHost(e) || e.source === MAIN_LABEL) this.onOpen(body(e));
      }),
      listen(PANEL_VIEW, (e) => {
        if (fromHost(e)) this.view.value = readView(body(e)["view"]);
      }),
      listen(PANEL_HOLD, (e) => {
        const down = body(e)["down"];
        if ((fromHost(e) || e.source === MAIN_LABEL) && typeof down === "boolean") this.held.value = down;
      }),
    ]);
    void listening.then((offs) => {
      if (this.stopped) {
        offs.forEach((off) => off());
        return;
      }
      this.offs.push(...offs);
      this.send(PANEL_READY, { label: this.label });
    });
    return () => this.stop();
  }

  stop(): void {
    this.stopped = true;
    this.offs.forEach((off) => off());
    this.offs = [];
    this.clearHide();
  }

  private onOpen(p: Record<string, unknown>): void {
    if (p["open"] === true) {
      this.clearHide();
      if (SIDES.has(p["side"])) this.side.value = p["side"] as PanelSide;
      if (!this.open.peek()) this.opened.value++;
      this.open.value = true;
      return;
    }
    if (p["open"] !== false) return;
    this.open.value = false;
    this.held.value = false;
    this.clearHide();
    // Long enough for the panel to animate away first.
    this.hideTimer = setTimeout(() => {
      this.hideTimer = null;
      void currentWindow()
        .hide()
        .catch(() => {});
    }, HIDE_AFTER_MS);
  }

  private clearHide(): void {
    if (this.hideTimer !== null) clearTimeout(this.hideTimer);
    this.hideTimer = null;
  }

  // The view the host captures for a message; none when it does not answer in time.
  async capture(): Promise<CapturedView | null> {
    const requestId = uuidV4();
    let answer: (view: CapturedView | null) => void = () => {};
    const answered = new Promise<CapturedView | null>((resolve) => (answer = resolve));
    const off = await listen(PANEL_CAPTURED, (e) => {
      if (e.source !== this.host) return;
      const p = e.payload as Record<string, unknown> | null;
      if (p && p["requestId"] === requestId) answer(readCapturedView(p["view"]));
    });
    setTimeout(off, CAPTURE_LISTEN_MS);
    setTimeout(() => answer(null), CAPTURE_ANSWER_MS);
    emitTo(this.host, PANEL_CAPTURE, { requestId, label: this.label }).catch(() => answer(null));
    return answered;
  }

  close(): void {
    this.send(PANEL_CLOSE, {});
  }

  clearPins(): void {
    this.send(PANEL_CLEAR_PINS, {});
  }

  private send(event: string, payload: unknown): void {
    void emitTo(this.host, event, payload).catch(() => {});
  }
}
