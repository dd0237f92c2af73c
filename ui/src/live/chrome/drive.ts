// Taking over an agent's mouse and keyboard and giving them back.
import { signal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";

export const MAX_WINDOW_ID = 4_294_967_295;
export const FOCUS_AFTER_TAKE_OVER_MS = 60;

export interface DriveState {
  live: boolean;
  confirmed: boolean;
  fitted: number | null;
  lost: boolean;
  allowed: boolean;
}

export interface HandOverPort {
  send: (message: Record<string, unknown>) => void;
  releaseAll: (reason: "give_back") => void;
  onLost?: () => void;
}

const validWindow = (id: unknown): id is number =>
  typeof id === "number" && Number.isSafeInteger(id) && id >= 1 && id <= MAX_WINDOW_ID;

export class HandOver {
  readonly live = signal(false);
  readonly confirmed = signal(false);
  readonly fitted = signal<number | null>(null);
  private driving = false;

  constructor(private readonly port: HandOverPort) {}

  setDriving(on: boolean): void {
    if (on === this.driving) return;
    this.driving = on;
    if (on) {
      if (this.live.value) this.port.send({ kind: "driving", on: true });
      return;
    }
    this.end();
  }

  get isDriving(): boolean {
    return this.driving;
  }

  setLive(live: boolean): void {
    const was = this.live.value;
    this.live.value = live;
    if (live && !was && this.driving) this.port.send({ kind: "driving", on: true });
  }

  // "driving_status" from the publisher: it holds its own input while we drive.
  drivingStatus(on: boolean): void {
    this.confirmed.value = on && this.driving;
  }

  controlStatus(granted: boolean): void {
    if (!this.driving) return;
    if (granted) {
      this.port.send({ kind: "driving", on: true });
      return;
    }
    this.confirmed.value = false;
    this.port.onLost?.();
  }

  // Shapes the selected window like the view; only while driving and for a sane aspect.
  fit(window: number, aspect: number): boolean {
    if (!this.driving || !validWindow(window) || !(aspect > 0.2 && aspect < 5)) return false;
    this.port.send({ kind: "fit", window, aspect: Math.round(aspect * 1000) / 1000 });
    this.fitted.value = window;
    return true;
  }

  private end(): void {
    this.confirmed.value = false;
    const fitted = this.fitted.value;
    this.fitted.value = null;
    if (validWindow(fitted)) this.port.send({ kind: "fit_restore", window: fitted });
    this.port.send({ kind: "driving", on: false });
    this.port.releaseAll("give_back");
    this.port.send({ kind: "control_release" });
  }

  // A view that closes while driving gives back.
  dispose(): void {
    if (this.driving) this.setDriving(false);
  }
}

export function isAppleKeyboard(): boolean {
  return typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform ?? "");
}

export function giveBackChord(apple = isAppleKeyboard()): string {
  return apple ? "⌃⌥⌘G" : "Ctrl+Alt+Shift+G";
}

export function isGiveBackChord(e: KeyboardEvent, apple = isAppleKeyboard()): boolean {
  if (e.code !== "KeyG" && e.key.toLowerCase() !== "g") return false;
  return apple
    ? e.ctrlKey && e.altKey && e.metaKey && !e.shiftKey
    : e.ctrlKey && e.altKey && e.shiftKey && !e.metaKey;
}

// The owner's side of a view's drive toggle: a take-over clears a lost control, a loss ends driving.
export function useDriveToggle() {
  const [driving, setDriving] = useState(false);
  const [lost, setLost] = useState(false);
  return {
    driving,
    lost,
    onTakeOver: () => {
      setLost(false);
      setDriving(true);
    },
    onGiveBack: () => setDriving(false),
    onLost: () => {
      setDriving(false);
      setLost(true);
    },
  };
}

// The hand-over of one view: `driving` is the owner's, the rest comes from the viewer's hooks.
export function useDrive({
  driving,
  send,
  releaseAll,
  onLost,
  onGiveBack,
}: {
  driving: boolean;
  send: (message: Record<string, unknown>) => void;
  releaseAll: (reason: "give_back") => void;
  onLost: () => void;
  onGiveBack: () => void;
}) {
  const [hand] = useState(
    () => new HandOver({ send: (m) => send(m), releaseAll: (r) => releaseAll(r), onLost: () => onLost() }),
  );
  useEffect(() => hand.setDriving(driving), [driving]);
  useEffect(() => () => hand.dispose(), []);
  // Caught before the page so it never reaches the remote computer.
  useEffect(() => {
    if (!driving) return;
    const key = (e: KeyboardEvent) => {
      if (!isGiveBackChord(e)) return;
      e.preventDefault();
      e.stopPropagation();
      onGiveBack();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [driving]);
  return {
    live: hand.live.value,
    confirmed: hand.confirmed.value,
    fitted: hand.fitted.value,
    fit: (window: number, aspect: number) => hand.fit(window, aspect),
    hooks: {
      live: (on: boolean) => hand.setLive(on),
      driving: (on: boolean) => hand.drivingStatus(on),
      control: (granted: boolean) => hand.controlStatus(granted),
    },
  };
}
