// The main window's needs-you queue: reading it, counting it for the frame, and the one route
// every decision, snooze and card answer takes to the cell.
import { batch, computed, signal, type ReadonlySignal } from "@preact/signals";
import { invoke } from "../core/bridge";
import { startStreamAwarePoller } from "../core/poller";
import type { StreamFrame, StreamTrust } from "../core/streamTrust";
import { cutText } from "../core/text";
import {
  describeError,
  isJsonObject,
  machineCode,
  machineCodeOf,
  parseHttpError,
  trimmedText,
} from "../errors/nativeErrors";
import { t } from "../i18n";
import {
  CALLEE_CONSENT,
  EMPTY_LISTS,
  INBOX_KINDS,
  countsOf,
  isDecidable,
  isSnoozed,
  parseNeedsList,
  type MissionCard,
  type NeedsCountsOf,
  type NeedsItem,
  type NeedsLists,
  type StuckCard,
} from "./model";

export const NEEDS_POLL_MS = 30_000;
export const AFTER_DECISION_MS = 1_500;
export const CHAT_FOLLOW_MS = 5_000;
export const CHAT_FOLLOW_LIMIT_MS = 180_000;
export const DECISION_SNOOZE_MS = 3_600_000;
export const MAX_ANSWER = 2_000;
export const MAX_ALSO = 20;
export const REVIEW_APPROVAL_ANSWER = "Approved as shown. Go ahead.";

export type Decision = "approve" | "decline";

export interface ChatDecision {
  decision: Decision;
  title: string;
  atMs: number;
}

export interface Outcome {
  ok: boolean;
  // What the surface shows; null when there is nothing to say.
  message: string | null;
  // Whether anything went to the cell.
  sent: boolean;
  // A mission or stuck card's answer that ends it here: the card leaves the open deck.
  closes?: boolean;
}

const refused = (message: string | null): Outcome => ({ ok: false, message, sent: false });

export interface NeedsStoreOptions {
  now?: () => number;
  trust?: StreamTrust;
  // Re-reads an agent's chat; answers whether it now holds an agent reply newer than `sinceMs`.
  chatReplyAfter?: (agent: string, sinceMs: number) => Promise<boolean>;
  // Who an agent is on a card ("{name}"), from its id or name.
  nameOf?: (agent: string) => string;
  uuid?: () => string;
}

// The blocker sentence of an item's attestation, when approving it cannot go ahead.
export function attestationBlocker(item: NeedsItem): string | null {
  if (item.attestation === undefined) return null;
  if (item.attestation !== CALLEE_CONSENT) return t("Update the app to approve calls.");
  if (!item.call || item.call.to === "" || item.call.purpose === "") return t("Getting the call details…");
  if (item.call.callingFor === "" || item.call.callback === "") {
    return t("Set who calls are made for and a callback number in workspace settings before approving.");
  }
  return null;
}

// A call made for a teammate needs no consent box.
export function needsConsentBox(item: NeedsItem): boolean {
  return item.attestation === CALLEE_CONSENT && !(item.call && item.call.teammate !== "");
}

// The attestation the person gives by approving, with the consent box as they left it.
export function suppliedAttestation(item: NeedsItem, consent: boolean): string | null {
  if (item.attestation === undefined) return null;
  return needsConsentBox(item) && !consent ? null : item.attestation;
}

// The next 07:00 local time after `now`.
export function nextMorning(now: number): number {
  const d = new Date(now);
  d.setHours(7, 0, 0, 0);
  if (d.getTime() <= now) d.setDate(d.getDate() + 1);
  return d.getTime();
}

function conflictCode(error: unknown): string | null {
  const http = parseHttpError(error);
  if (!http || http.status !== 409) return null;
  const detail = http.json?.["detail"];
  return (isJsonObject(detail) ? machineCodeOf(detail) : null) ?? machineCodeOf(http.json) ?? "";
}

export class NeedsStore {
  readonly items = signal<NeedsItem[]>([]);
  readonly missions = signal<MissionCard[]>([]);
  readonly stuck = signal<StuckCard[]>([]);
  readonly serverSnoozed = signal<ReadonlyMap<string, number>>(new Map());
  // Snoozes set here; kept for the window's life when the cell did not take them.
  readonly localSnoozed = signal<ReadonlyMap<string, number>>(new Map());
  readonly loaded = signal(false);
  // Bumped by the clock-driven re-counts, so expiries and ended snoozes show.
  private readonly tick = signal(0);

  readonly counts: ReadonlySignal<NeedsCountsOf> = computed(() => {
    void this.tick.value;
    return countsOf(this.lists(), this.now(), this.localSnoozed.value);
  });
  // Decidable items per agent (as the items name it).
  readonly waitingByAgent = computed<Readonly<Record<string, number>>>(() => {
    void this.tick.value;
    const now = this.now();
    const out: Record<string, number> = {};
    for (const item of this.items.value) {
      if (item.agent !== "" && isDecidable(item, now, this.serverSnoozed.value, this.localSnoozed.value)) {
        out[item.agent] = (out[item.agent] ?? 0) + 1;
      }
    }
    return out;
  });

  // The title each item had in the last list that held it.
  readonly titles = new Map<string, string>();
  // Decisions taken from an agent's chat, by item id, so its card and dock can say so.
  readonly decidedHere = signal<ReadonlyMap<string, ChatDecision>>(new Map());
  // Approval cards drawn in a chat right now, by item id.
  readonly cardsShown = signal<ReadonlySet<string>>(new Set());

  private readonly now: () => number;
  private readonly options: NeedsStoreOptions;
  private issued = 0;
  private shown = 0;
  private staleThrough = 0;
  private account = 0;
  private timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(options: NeedsStoreOptions = {}) {
    this.options = options;
    this.now = options.now ?? Date.now;
  }

  private lists(): NeedsLists {
    return {
      items: this.items.value,
      missions: this.missions.value,
      stuck: this.stuck.value,
      snoozed: new Map(this.serverSnoozed.value),
    };
  }

  private nameOf(agent: string): string {
    return this.options.nameOf?.(agent) || agent || t("Your Agent");
  }

  noteDecidedHere(item: NeedsItem, decision: Decision): void {
    const entry = { decision, title: item.title, atMs: this.now() };
    this.decidedHere.value = new Map(this.decidedHere.value).set(item.id, entry);
  }

  hidden(id: string): boolean {
    return isSnoozed(id, this.now(), this.serverSnoozed.value, this.localSnoozed.value);
  }

  // ---- reading

  // One read; an answer older than one already shown, or overtaken by a decision, is dropped.
  async refresh(): Promise<void> {
    const n = ++this.issued;
    const account = this.account;
    let answer: unknown;
    try {
      answer = await invoke("needs_you_list");
    } catch {
      return;
    }
    if (account !== this.account || n <= this.staleThrough || n < this.shown) return;
    this.shown = n;
    const lists = parseNeedsList(answer, this.now());
    for (const item of lists.items) this.titles.set(item.id, item.title);
    batch(() => {
      this.items.value = lists.items;
      this.missions.value = lists.missions;
      this.stuck.value = lists.stuck;
      this.serverSnoozed.value = lists.snoozed;
      this.loaded.value = true;
      this.tick.value++;
    });
  }

  // Signed in: read now, every 30 s while visible (300 s on a trusted stream), on becoming visible.
  // `matcher` picks the stream frames that call for an early read.
  start(matcher?: (frame: StreamFrame) => boolean): () => void {
    void this.refresh();
    return startStreamAwarePoller({
      read: () => this.refresh(),
      intervalMs: NEEDS_POLL_MS,
      trust: this.options.trust,
      immediate: false,
      ...(matcher ? { matcher } : {}),
    });
  }

  // Sign-out: nothing of the account stays, and answers still on their way are dropped.
  clear(): void {
    this.account++;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    this.titles.clear();
    batch(() => {
      this.items.value = EMPTY_LISTS.items;
      this.missions.value = EMPTY_LISTS.missions;
      this.stuck.value = EMPTY_LISTS.stuck;
      this.serverSnoozed.value = new Map();
      this.localSnoozed.value = new Map();
      this.decidedHere.value = new Map();
      this.loaded.value = false;
    });
  }

  private later(ms: number, run: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, ms);
    this.timers.add(timer);
  }

  // ---- the decision route

  // Checks an item can be sent as it stands; answers the refusal, or null to go ahead.
  refusal(item: NeedsItem, decision: Decision, attestation: string | null): Outcome | null {
    if (!item.canDecide) return refused(null);
    if (decision === "approve" && item.attestation !== undefined) {
      const blocker = attestationBlocker(item);
      if (blocker) return refused(blocker);
      if (attestation !== item.attestation)
        return refused(t("Check the box to confirm before you approve this call."));
    }
    if (!INBOX_KINDS.has(item.kind) && item.bindingDigest === undefined)
      return refused(t("Open this one on the web to decide it."));
    return null;
  }

  // A decision has started (it may be held before it is sent): whatever is being read now was
  // read before it, and is not shown.
  beginDecision(): void {
    this.staleThrough = this.issued;
  }

  async decide(item: NeedsItem, decision: Decision, attestation: string | null = null): Promise<Outcome> {
    const refusal = this.refusal(item, decision, attestation);
    if (refusal) return refusal;
    this.beginDecision();
    const account = this.account;
    const decidedAt = this.now();
    try {
      await invoke("needs_you_decide", {
        itemId: item.id,
        decision,
        bindingDigest: item.bindingDigest ?? null,
        expectedVersion: item.version ?? null,
        attestation: decision === "approve" && item.attestation !== undefined ? attestation : null,
      });
    } catch (error) {
      const message =
        machineCode(error) === "approval_attestation_required" ||
        trimmedText(error).includes("approval_attestation_required")
          ? t("Update the app to approve calls.")
          : describeError(error);
      return { ok: false, message, sent: true };
    }
    if (account !== this.account) return { ok: true, message: null, sent: true };
    this.items.value = this.items.value.filter((i) => i.id !== item.id);
    this.later(AFTER_DECISION_MS, () => void this.refresh());
    if (item.kind === "run_approval" && item.agent !== "") this.followChat(item.agent, decidedAt, decidedAt);
    return { ok: true, message: null, sent: true };
  }

  private followChat(agent: string, sinceMs: number, startedAt: number): void {
    const read = this.options.chatReplyAfter;
    if (!read) return;
    this.later(CHAT_FOLLOW_MS, () => {
      void read(agent, sinceMs).then(
        (replied) => {
          if (!replied && this.now() - startedAt + CHAT_FOLLOW_MS <= CHAT_FOLLOW_LIMIT_MS)
            this.followChat(agent, sinceMs, startedAt);
        },
        () => {
          if (this.now() - startedAt + CHAT_FOLLOW_MS <= CHAT_FOLLOW_LIMIT_MS)
            this.followChat(agent, sinceMs, startedAt);
        },
      );
    });
  }

  // ---- snoozes

  // "Not now": hidden at once; the cell's snoozed list takes over once it has the snooze.
  async snooze(id: string, card: "decision" | "mission" | "stuck", agent = ""): Promise<string> {
    const now = this.now();
    const until = card === "decision" ? now + DECISION_SNOOZE_MS : nextMorning(now);
    this.localSnoozed.value = new Map(this.localSnoozed.value).set(id, until);
    const sentence =
      card === "decision"
        ? t("Not now · {name} will ask again later", { name: this.nameOf(agent) })
        : t("Hidden until tomorrow.");
    try {
      await invoke("needs_snooze", { itemId: id, until: Math.floor(until / 1000) });
    } catch {
      return sentence;
    }
    const local = new Map(this.localSnoozed.value);
    local.delete(id);
    batch(() => {
      this.serverSnoozed.value = new Map(this.serverSnoozed.value).set(id, until);
      this.localSnoozed.value = local;
    });
    return sentence;
  }

  async unsnooze(id: string): Promise<void> {
    const local = new Map(this.localSnoozed.value);
    const server = new Map(this.serverSnoozed.value);
    local.delete(id);
    server.delete(id);
    batch(() => {
      this.localSnoozed.value = local;
      this.serverSnoozed.value = server;
    });
    await invoke("needs_snooze", { itemId: id, until: null }).catch(() => {});
  }

  // ---- mission and stuck cards; each re-reads the list when it ends, whatever the outcome

  async continueMission(
    card: MissionCard,
    answer: string,
    approve = false,
  ): Promise<Outcome & { stays?: boolean }> {
    const versioned = card.review !== undefined && card.version !== undefined;
    const approving = approve && versioned;
    const name = this.nameOf(card.agent);
    try {
      const result = await invoke("needs_mission_continue", {
        itemId: card.id,
        answer: approving ? REVIEW_APPROVAL_ANSWER : cutText(answer.trim(), MAX_ANSWER),
        expectedVersion: versioned ? (card.version ?? null) : null,
        approve: approving,
      });
      const held = isJsonObject(result) ? result["held"] : null;
      if (isJsonObject(held)) {
        const words = [held["reason"], held["action"]].filter(
          (w): w is string => typeof w === "string" && w !== "",
        );
        return { ok: true, message: words.join(" "), sent: true, stays: true };
      }
      if (
        isJsonObject(result) &&
        result["closed"] !== undefined &&
        result["closed"] !== null &&
        result["closed"] !== false
      ) {
        return { ok: true, message: t("Approved"), sent: true, closes: true };
      }
      return {
        ok: true,
        message: approving
          ? t("Approved. {name} carries on from here.", { name })
          : t("Sent. {name} carries on from here.", { name }),
        sent: true,
        closes: true,
      };
    } catch (error) {
      const conflict = conflictCode(error);
      if (conflict === "review_changed")
        return {
          ok: false,
          message: t("{name} changed it since you looked. Have another look.", { name }),
          sent: true,
        };
      if (conflict !== null)
        return { ok: false, message: t("{name} is already back on it.", { name }), sent: true, closes: true };
      return {
        ok: false,
        message: describeError(error) || t("That didn’t go through. Try again."),
        sent: true,
      };
    } finally {
      void this.refresh();
    }
  }

  async stopMission(card: MissionCard): Promise<Outcome> {
    const name = this.nameOf(card.agent);
    try {
      await invoke("needs_mission_stop", { itemId: card.id, also: (card.alsoIds ?? []).slice(0, MAX_ALSO) });
      return {
        ok: true,
        message: t("Stopped. {name} won’t work on it.", { name }),
        sent: true,
        closes: true,
      };
    } catch (error) {
      if (conflictCode(error) !== null)
        return { ok: false, message: t("{name} is already back on it.", { name }), sent: true, closes: true };
      return {
        ok: false,
        message: describeError(error) || t("That didn’t go through. Try again."),
        sent: true,
      };
    } finally {
      void this.refresh();
    }
  }

  async clearStuck(card: StuckCard): Promise<Outcome> {
    const uuid = this.options.uuid ?? (() => crypto.randomUUID());
    const runs = card.runs.map((r) => ({ run_id: r.runId, expected_sequence: r.sequence }));
    try {
      const answer = await invoke("needs_stuck_clear", {
        clearId: "clear-" + uuid().replace(/-/g, ""),
        runs,
      });
      const a = isJsonObject(answer) ? answer : {};
      const cleared = typeof a["cleared"] === "number" ? a["cleared"] : 0;
      const expected = Array.isArray(a["results"]) ? a["results"].length : runs.length;
      return cleared < expected
        ? {
            ok: false,
            message: t("Something changed since you looked. Have another look."),
            sent: true,
            closes: true,
          }
        : { ok: true, message: t("Cleared."), sent: true, closes: true };
    } catch (error) {
      return {
        ok: false,
        message: describeError(error) || t("That didn’t go through. Try again."),
        sent: true,
      };
    } finally {
      void this.refresh();
    }
  }
}
