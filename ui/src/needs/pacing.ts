// How fast one surface (the deck, a chat approval card, the waiting dock) may decide: a short
// lock between decisions, a 5 s hold with Undo for commit approvals, and for money a
// confirmation and a presence check before anything is sent.
import { signal } from "@preact/signals";
import { useLayoutEffect, useMemo } from "preact/hooks";
import { confirmPresence as pagePresence } from "../core/device";
import { t } from "../i18n";
import type { NeedsItem } from "./model";
import { suppliedAttestation, type Decision, type NeedsStore, type Outcome } from "./store";

export const DECISION_LOCK_MS = 700;
export const COMMIT_HOLD_MS = 5_000;

export interface Held {
  item: NeedsItem;
  attestation: string | null;
  sendAt: number;
}

export interface ApproveOptions {
  // The consent box of a call, as the person left it.
  consent?: boolean;
  // The surface's own confirmation of a payment.
  confirmed?: boolean;
}

export interface PacerOptions {
  now?: () => number;
  confirmPresence?: (reason: string) => Promise<boolean>;
  // Hears every decision that went to the cell, held ones included, with its outcome.
  onSent?: (item: NeedsItem, decision: Decision, outcome: Outcome) => void;
}

export type PaceOutcome = Outcome & { held?: boolean };

// Whole seconds left of a hold, rounded up, at least 1.
export function secondsLeft(held: Held, now: number): number {
  return Math.max(1, Math.ceil((held.sendAt - now) / 1000));
}

export class DecisionPacer {
  readonly held = signal<Held | null>(null);
  private lockedUntil = Number.NEGATIVE_INFINITY;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly now: () => number;
  private readonly presence: (reason: string) => Promise<boolean>;
  private readonly onSent: PacerOptions["onSent"];
  private readonly onPageHide = () => this.close();

  constructor(
    private readonly store: NeedsStore,
    options: PacerOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.presence = options.confirmPresence ?? pagePresence;
    this.onSent = options.onSent;
  }

  locked(): boolean {
    return this.now() < this.lockedUntil;
  }

  private lock(): void {
    this.lockedUntil = this.now() + DECISION_LOCK_MS;
  }

  private async send(item: NeedsItem, decision: Decision, attestation: string | null): Promise<Outcome> {
    const outcome = this.store.decide(item, decision, attestation);
    try {
      const result = await outcome;
      if (result.sent) this.onSent?.(item, decision, result);
      return result;
    } finally {
      this.lock();
    }
  }

  async approve(item: NeedsItem, options: ApproveOptions = {}): Promise<PaceOutcome> {
    if (this.locked()) return { ok: false, message: null, sent: false };
    const attestation = suppliedAttestation(item, options.consent === true);
    const refusal = this.store.refusal(item, "approve", attestation);
    if (refusal) return refusal;
    if (item.tier === "money" && !options.confirmed) return { ok: false, message: null, sent: false };
    this.store.beginDecision();
    if (item.tier === "money") {
      this.lock();
      this.flush();
      let present = false;
      try {
        present = await this.presence(t("Approve: {title}", { title: item.title }));
      } catch {
        present = false;
      }
      if (!present) return { ok: false, message: t("Not approved · nothing was paid"), sent: false };
      return this.send(item, "approve", attestation);
    }
    this.lock();
    this.flush();
    if (item.tier === "low") return this.send(item, "approve", attestation);
    this.held.value = { item, attestation, sendAt: this.now() + COMMIT_HOLD_MS };
    this.timer = setTimeout(() => this.flush(), COMMIT_HOLD_MS);
    window.addEventListener("pagehide", this.onPageHide);
    return { ok: true, message: null, sent: false, held: true };
  }

  async decline(item: NeedsItem): Promise<PaceOutcome> {
    if (this.locked()) return { ok: false, message: null, sent: false };
    const refusal = this.store.refusal(item, "decline", null);
    if (refusal) return refusal;
    this.lock();
    this.flush();
    return this.send(item, "decline", null);
  }

  // Snoozes go at once; they take the lock like any decision.
  async snooze(item: NeedsItem, card: "decision" | "mission" | "stuck" = "decision"): Promise<string | null> {
    if (this.locked()) return null;
    this.lock();
    try {
      return await this.store.snooze(item.id, card, item.agent);
    } finally {
      this.lock();
    }
  }

  // Drops the held approval: nothing was sent.
  undo(): string | null {
    if (!this.held.value) return null;
    this.stopTimer();
    this.held.value = null;
    return t("Undone · nothing was sent");
  }

  // Sends the held approval now; answers its outcome, or null when nothing was held.
  sendNow(): Promise<Outcome> | null {
    return this.flush();
  }

  // The surface goes away: a held approval is posted before it does.
  close(): void {
    void this.flush()?.catch(() => {});
  }

  private flush(): Promise<Outcome> | null {
    const held = this.held.value;
    if (!held) return null;
    this.stopTimer();
    this.held.value = null;
    return this.send(held.item, "approve", held.attestation);
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    window.removeEventListener("pagehide", this.onPageHide);
  }
}

// One pacer for the life of a surface; a held approval is sent when the surface unmounts.
export function useDecisionPacer(store: NeedsStore, options?: PacerOptions): DecisionPacer {
  const pacer = useMemo(() => new DecisionPacer(store, options), [store]);
  // A layout effect: the send-on-close is in place from the first render, not after a paint.
  useLayoutEffect(() => () => pacer.close(), [pacer]);
  return pacer;
}
