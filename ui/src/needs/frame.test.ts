import { computed, signal } from "@preact/signals";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { installMockBridge } from "../core/testing";
import { startNeedsReading } from "./frame";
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

  it("reads again every 30 s and early on a needs event, not on others", async () => {
    const h = host();
    const stop = startNeedsReading(h);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(2);
    h.trust.classify({ type: "agent.message", kind: "chat" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(2);
    h.trust.classify({ type: "agent.message", kind: "needs_input" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(3);
    h.trust.classify({ type: "needs_you.changed" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(4);
    stop();
  });
});
