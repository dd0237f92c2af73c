// Touch gestures and wheel batching on the picture.

export const LONG_PRESS_MS = 500;
export const DRAG_PX = 8;
export const WHEEL_MS = 30;
export const LINE_PX = 40;
export const PAGE_PX = 800;

export type PointerSend = (message: Record<string, unknown>, reliable?: boolean) => void;
// Client point → the target's unit square, or null outside the picture.
export type MapPoint = (x: number, y: number) => { x: number; y: number } | null;

// Wheel deltas summed and sent as one scroll every 30 ms, at the last wheel position.
export class WheelBatcher {
  private dx = 0;
  private dy = 0;
  private at: { x: number; y: number } | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly send: PointerSend) {}

  add(deltaX: number, deltaY: number, deltaMode: number, at: { x: number; y: number }): void {
    const scale = deltaMode === 1 ? LINE_PX : deltaMode === 2 ? PAGE_PX : 1;
    this.dx += deltaX * scale;
    this.dy += deltaY * scale;
    this.at = at;
    this.timer ??= setTimeout(() => this.flush(), WHEEL_MS);
  }

  flush(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const at = this.at;
    if (!at || (this.dx === 0 && this.dy === 0)) return;
    this.send({ kind: "scroll", dx: this.dx, dy: this.dy, nx: at.x, ny: at.y });
    this.dx = this.dy = 0;
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}

interface TouchPoint {
  x: number;
  y: number;
}

// One finger: a tap clicks, a long press right-clicks, moving past 8 px drags. Two fingers scroll.
export class TouchGesture {
  private start: TouchPoint | null = null;
  private dragging = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private mid: TouchPoint | null = null;
  private done = false;

  constructor(
    private readonly send: PointerSend,
    private readonly map: MapPoint,
  ) {}

  private mouse(action: string, button: number, p: TouchPoint, reliable = true): void {
    const at = this.map(p.x, p.y);
    if (!at) return;
    this.send({ kind: "mouse", action, button, nx: at.x, ny: at.y }, reliable);
  }

  down(points: TouchPoint[]): void {
    this.cancelTimer();
    if (points.length >= 2) {
      if (this.dragging && this.start) this.mouse("up", 0, this.start);
      this.dragging = false;
      this.start = null;
      this.mid = midpoint(points);
      return;
    }
    this.start = points[0] ?? null;
    this.dragging = false;
    this.done = false;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (!this.start || this.dragging) return;
      this.mouse("down", 2, this.start);
      this.mouse("up", 2, this.start);
      this.done = true;
    }, LONG_PRESS_MS);
  }

  move(points: TouchPoint[]): void {
    if (points.length >= 2 && this.mid) {
      const next = midpoint(points);
      const at = this.map(next.x, next.y);
      const dx = -2 * (next.x - this.mid.x);
      const dy = -2 * (next.y - this.mid.y);
      this.mid = next;
      if (at && (dx || dy)) this.send({ kind: "scroll", dx, dy, nx: at.x, ny: at.y });
      return;
    }
    const p = points[0];
    if (!p || !this.start || this.done) return;
    if (!this.dragging && Math.hypot(p.x - this.start.x, p.y - this.start.y) > DRAG_PX) {
      this.cancelTimer();
      this.dragging = true;
      this.mouse("down", 0, this.start);
    }
    if (this.dragging) this.mouse("move", 0, p, false);
  }

  up(last: TouchPoint | null): void {
    this.cancelTimer();
    this.mid = null;
    const start = this.start;
    this.start = null;
    if (!start || this.done) return;
    if (this.dragging) this.mouse("up", 0, last ?? start);
    else {
      this.mouse("down", 0, start);
      this.mouse("up", 0, start);
    }
    this.dragging = false;
  }

  private cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  dispose(): void {
    this.cancelTimer();
  }
}

function midpoint(points: TouchPoint[]): TouchPoint {
  const [a, b] = points as [TouchPoint, TouchPoint];
  return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
}

// Where the hidden keyboard field goes on a press: the point, kept inside 0–99 % of the stage.
export function fieldAt(
  x: number,
  y: number,
  stage: { left: number; top: number; width: number; height: number },
) {
  const clamp = (v: number, size: number) => Math.min(Math.max(v, 0), size * 0.99);
  return { left: clamp(x - stage.left, stage.width), top: clamp(y - stage.top, stage.height) };
}
