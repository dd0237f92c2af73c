// What may go to the publisher, and the keys and buttons it is holding for us.

export const RELEASE_REASONS = [
  "target_changed",
  "setup_control_released",
  "window_blur",
  "document_hidden",
  "screen_stalled",
  "publisher_changed",
  "network_reconnect",
  "viewer_reconnect",
  "capture_changed",
  "input_interrupted",
  "input_unavailable",
  "connect_failed",
  "viewer_closed",
  "paste",
  "paste_shortcut",
  "stage_blur",
  "give_back",
] as const;
export type ReleaseReason = (typeof RELEASE_REASONS)[number];

const ALWAYS = new Set(["list", "keyframe", "codec"]);
const INPUT = new Set(["mouse", "key", "scroll", "paste", "semantic_action"]);

export interface GateSession {
  readonly canSend: boolean;
  send(message: Record<string, unknown>, reliable: boolean): void;
  // Sends release_all and lets the viewer's input layer forget what it holds.
  releaseAll(reason: string): void;
}

export interface GateOptions {
  inputEnabled: () => boolean;
  controlReady: () => boolean;
  // The owner's say before each input (e.g. a setup that holds the screen).
  beforeInput?: () => boolean;
  onInteraction?: () => void;
}

export class InputGate {
  readonly buttons = new Set<number>();
  readonly keys = new Map<string, { key: string; code: string }>();

  constructor(
    private readonly session: GateSession,
    private readonly opts: GateOptions,
  ) {}

  send(message: Record<string, unknown>, reliable = true): boolean {
    const kind = String(message["kind"]);
    if (!this.opts.inputEnabled() && !ALWAYS.has(kind)) return false;
    const input = INPUT.has(kind) && !(kind === "semantic_action" && message["action"] === "up");
    if (input) {
      if (!this.opts.controlReady() || this.opts.beforeInput?.() === false) return false;
    }
    if (!this.session.canSend) return false;
    if (kind === "mouse") {
      const button = Number(message["button"] ?? 0);
      if (message["action"] === "down") this.buttons.add(button);
      else if (message["action"] === "up") this.buttons.delete(button);
    } else if (kind === "key") {
      const id = String(message["code"] || message["key"]);
      if (message["action"] === "down")
        this.keys.set(id, { key: String(message["key"]), code: String(message["code"]) });
      else this.keys.delete(id);
    }
    this.session.send(message, reliable);
    if (input && !(kind === "mouse" && message["action"] === "move")) this.opts.onInteraction?.();
    return true;
  }

  releaseAll(reason: ReleaseReason): void {
    this.session.releaseAll(reason);
    this.forget();
  }

  // The publisher let go of everything (or will): nothing is held here either.
  forget(): void {
    this.buttons.clear();
    this.keys.clear();
  }
}

// The window losing focus and the page going hidden release everything held.
export function releaseOnLeave(gate: InputGate, win: Window = window): () => void {
  const blur = () => gate.releaseAll("window_blur");
  const hidden = () => {
    if (win.document.visibilityState === "hidden") gate.releaseAll("document_hidden");
  };
  win.addEventListener("blur", blur);
  win.document.addEventListener("visibilitychange", hidden);
  return () => {
    win.removeEventListener("blur", blur);
    win.document.removeEventListener("visibilitychange", hidden);
  };
}
