// The recovery card's state for a screen that stays dark: the computer's own check through
// "desktop_recovery", polled while a restart runs, and the confirmed restart. Agents only; a
// host's screen offers reconnecting alone.
import { signal } from "@preact/signals";
import { invoke } from "../../core/bridge";
import type { LiveTarget } from "./session";

export const RECOVERY_POLL_MS = 1_500;
export const RECOVERY_CAP_MS = 125_000;

export type RecoveryState =
  "queued" | "restarting" | "ready" | "failed" | "interrupted" | "expired" | "stale";

export interface RecoveryAnswer {
  state: RecoveryState;
  message: string;
  canRestart: boolean;
  expected: unknown;
}

export interface RecoveryView {
  answer: RecoveryAnswer | null;
  confirming: boolean;
  requesting: boolean;
  // The restart ran longer than the cap.
  waitedTooLong: boolean;
  error: "check" | "confirm" | null;
}

const STATES = new Set<RecoveryState>([
  "queued",
  "restarting",
  "ready",
  "failed",
  "interrupted",
  "expired",
  "stale",
]);

export function readRecoveryAnswer(raw: unknown): RecoveryAnswer | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  const recovery = r["recovery"] as Record<string, unknown> | undefined;
  const state = typeof recovery === "object" && recovery !== null ? recovery["state"] : undefined;
  if (typeof state !== "string" || !STATES.has(state as RecoveryState)) return null;
  return {
    state: state as RecoveryState,
    message: typeof r["message"] === "string" ? r["message"] : "",
    canRestart: r["can_restart"] === true,
    expected: r["expected"],
  };
}

const running = (a: RecoveryAnswer | null) => a?.state === "queued" || a?.state === "restarting";
const failed = (a: RecoveryAnswer | null) =>
  a?.state === "failed" || a?.state === "interrupted" || a?.state === "expired" || a?.state === "stale";

export class ScreenRecovery {
  readonly view = signal<RecoveryView>({
    answer: null,
    confirming: false,
    requesting: false,
    waitedTooLong: false,
    error: null,
  });
  private firstCheck: number | null = null;
  private sawRestart = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  private stalled = false;

  constructor(
    private readonly target: LiveTarget,
    // Restarts the viewer once the computer is back.
    private readonly reconnect: () => void,
    private readonly now: () => number = Date.now,
  ) {}

  // The session's stalled flag; checks start when it turns on.
  setStalled(stalled: boolean): void {
    if (stalled === this.stalled) return;
    this.stalled = stalled;
    if (stalled && this.target.kind === "agent" && this.firstCheck === null) void this.check();
  }

  // A new connection attempt starts a new card.
  reset(): void {
    this.generation++;
    this.stopTimer();
    this.firstCheck = null;
    this.sawRestart = false;
    this.stalled = false;
    this.set({ answer: null, confirming: false, requesting: false, waitedTooLong: false, error: null });
  }

  dispose(): void {
    this.generation++;
    this.stopTimer();
  }

  // "Restore screen…": offered while stalled, when the computer can restart and none runs.
  canOffer(): boolean {
    const v = this.view.value;
    return (
      this.stalled &&
      this.target.kind === "agent" &&
      v.answer?.canRestart === true &&
      !running(v.answer) &&
      !failed(v.answer) &&
      !v.waitedTooLong
    );
  }

  ask(): void {
    if (this.canOffer()) this.set({ confirming: true, error: null });
  }

  cancel(): void {
    this.set({ confirming: false });
  }

  async confirm(): Promise<void> {
    const v = this.view.value;
    if (this.target.kind !== "agent" || v.requesting || !v.confirming) return;
    const generation = this.generation;
    this.set({ requesting: true, error: null });
    try {
      const raw = await invoke("desktop_recovery", {
        agentId: this.target.id,
        body: { confirmed: true, expected: v.answer?.expected ?? null },
      });
      if (generation !== this.generation) return;
      this.set({ confirming: false, requesting: false });
      this.take(readRecoveryAnswer(raw));
    } catch {
      if (generation !== this.generation) return;
      this.set({ confirming: false, requesting: false, error: "confirm" });
    }
  }

  private async check(): Promise<void> {
    if (this.target.kind !== "agent") return;
    const generation = this.generation;
    this.firstCheck ??= this.now();
    try {
      const raw = await invoke("desktop_recovery", { agentId: this.target.id, body: null });
      if (generation !== this.generation) return;
      this.take(readRecoveryAnswer(raw));
    } catch {
      if (generation !== this.generation) return;
      this.set({ error: "check" });
    }
  }

  private take(answer: RecoveryAnswer | null): void {
    if (!answer) return this.set({ error: "check" });
    this.set({ answer, error: null });
    if (running(answer)) {
      this.sawRestart = true;
      this.firstCheck ??= this.now();
      if (this.now() - this.firstCheck >= RECOVERY_CAP_MS) return this.set({ waitedTooLong: true });
      this.stopTimer();
      this.timer = setTimeout(() => {
        this.timer = null;
        void this.check();
      }, RECOVERY_POLL_MS);
      return;
    }
    if (answer.state === "ready" && this.sawRestart) {
      this.sawRestart = false;
      this.reconnect();
    }
  }

  private stopTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private set(patch: Partial<RecoveryView>): void {
    this.view.value = { ...this.view.value, ...patch };
  }
}

export type RecoveryTitle = "confirming" | "restarting" | "stalled" | "connecting";
export type RecoveryText = RecoveryTitle | "failed" | "message" | "checkFailed" | "confirmFailed";

// Which title and text the card shows; "message" is the computer's own words.
export function recoveryCard(
  v: RecoveryView,
  stalled: boolean,
): { title: RecoveryTitle; text: RecoveryText } {
  const title = v.confirming
    ? "confirming"
    : running(v.answer) && !v.waitedTooLong
      ? "restarting"
      : stalled
        ? "stalled"
        : "connecting";
  if (v.error === "confirm") return { title, text: "confirmFailed" };
  if (v.error === "check") return { title, text: "checkFailed" };
  if (v.confirming) return { title, text: "confirming" };
  if (v.waitedTooLong || failed(v.answer)) return { title, text: "failed" };
  if (running(v.answer)) return { title, text: "restarting" };
  if (stalled) return { title, text: v.answer?.message ? "message" : "stalled" };
  return { title, text: "connecting" };
}
