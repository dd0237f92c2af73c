import { computed, signal } from "@preact/signals";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { installMockBridge } from "../core/testing";
import { trayNeeds } from "../frame/tray";
import { startNeedsAlerts, startNeedsReading } from "./frame";
import { BadgeReporter, NeedsNotifier } from "./notify";
import type { NeedsCountsOf } from "./model";
import { NeedsStore } from "./store";

const QUEUE = {
  items: [
    {
      id: "t1",
      kind: "teamwork_decision",
      agent: "demo",
      can_decide: true,
      binding_digest: "d1",
      version: 1,
    },
    {
      id: "run:r1:a1",
      kind: "run_approval",
      agent: "demo",
      can_decide: true,
      binding_digest: "d2",
      version: 1,
      risk_class: "external_write",
    },
    { id: "o1", kind: "teamwork_decision", agent: "demo", can_decide: false },
  ],
  waiting_missions: [
    { id: "mission:welcome", title: "Welcome", version: 1, review: { title: "Draft", text: "Hi" } },
    { id: "mission:connect", title: "Connect", capability_id: "google-workspace" },
  ],
  unsettled: [{ id: "unsettled:1", agent: "demo", runs: [{ run_id: "r", sequence: 1 }] }],
  snoozed: [],
};

let bridge: MockBridge;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge().answer("needs_you_list", QUEUE);
});

function host() {
  const trust = createStreamTrust();
  const status = signal(true);
  const h = {
    status,
    trust,
    signedIn: computed(() => status.value),
    needs: signal<NeedsCountsOf>({ items: 0, waitingMissions: 0, stuckRuns: 0 }),
    needsQueue: new NeedsStore({ trust }),
    roster: signal([
      { id: "https://cell/agents/demo", fleetName: "demo" },
      { id: "https://cell/agents/bo", fleetName: "bo" },
    ]),
    agentRoster: { waiting: signal<Readonly<Record<string, number>>>({}) },
  };
  return h;
}

describe("the queue in the frame", () => {
  it("reads at sign-in, counts for the frame and the roster, and empties on sign-out", async () => {
    const h = host();
    const stop = startNeedsReading(h);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.commands()).toEqual(["needs_you_list"]);
    expect(h.needs.value).toEqual({ items: 2, waitingMissions: 2, stuckRuns: 1 });
    expect(h.agentRoster.waiting.value).toEqual({ "https://cell/agents/demo": 2 });
    h.status.value = false;
    expect(h.needs.value).toEqual({ items: 0, waitingMissions: 0, stuckRuns: 0 });
    expect(h.needsQueue.items.value).toEqual([]);
    expect(h.agentRoster.waiting.value).toEqual({});
    // Signed out nothing is read any more.
    await vi.advanceTimersByTimeAsync(120_000);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(1);
    stop();
  });

  it("reads again every 30 s; stream events are the dispatch's to act on", async () => {
    const h = host();
    const stop = startNeedsReading(h);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(2);
    h.trust.classify({ type: "needs_you.changed" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(2);
    stop();
  });
});

describe("alerts in the desktop window", () => {
  function alerts(queue: NeedsStore) {
    const badges: number[] = [];
    const shown: string[] = [];
    const notifier = new NeedsNotifier({
      now: Date.now,
      enabled: () => true,
      windowFocused: () => false,
      appFocused: () => Promise.resolve(false),
      show: async (_title, body) => void shown.push(body),
      openDeck: () => {},
    });
    const badge = new BadgeReporter((n) => badges.push(n));
    const stop = startNeedsAlerts(queue, { notifier, badge, badgeOn: () => true });
    return { badges, shown, stop };
  }

  it("badges decisions and waiting missions only after the first list; the tray also counts stuck cards", async () => {
    const h = host();
    const a = alerts(h.needsQueue);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(a.badges).toEqual([]);
    const stop = startNeedsReading(h);
    await vi.advanceTimersByTimeAsync(399);
    expect(a.badges).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.badges).toEqual([4]);
    expect(trayNeeds(true, h.needs.value)).toBe(5);
    // the first list only primes
    expect(a.shown).toEqual([]);
    stop();
    a.stop();
  });

  it("a new decision in a later list is told once", async () => {
    const h = host();
    const a = alerts(h.needsQueue);
    const stop = startNeedsReading(h);
    await vi.advanceTimersByTimeAsync(0);
    bridge.answer("needs_you_list", {
      ...QUEUE,
      items: [...QUEUE.items, { id: "t9", kind: "teamwork_decision", agent: "demo", can_decide: true }],
    });
    await vi.advanceTimersByTimeAsync(30_000);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(a.shown).toEqual(["Something is waiting for your OK in Vantor Chat"]);
    stop();
    a.stop();
  });
});
