import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, flushPromises } from "../core/testing";
import type { MockBridge } from "../core/mockBridge";
import { parseItem, parseMission, parseStuck, type NeedsItem } from "./model";
import { NeedsStore, nextMorning } from "./store";

const NOW = Date.UTC(2027, 2, 10, 12, 0, 0);

const decision = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind: "teamwork_decision",
  title: `Decide ${id}`,
  agent: "ada",
  can_decide: true,
  binding_digest: `sha256:${id}`,
  version: 2,
  ...extra,
});
const list = (...items: unknown[]) => ({ items, waiting_missions: [], unsettled: [], snoozed: [] });
const item = (raw: Record<string, unknown>) => parseItem(raw) as NeedsItem;

let bridge: MockBridge;
let store: NeedsStore;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  bridge = installMockBridge();
  store = new NeedsStore({ nameOf: (a) => (a === "ada" ? "Ada" : "") });
});

// Answers each read after its own delay, so later reads can overtake earlier ones.
function readsArriving(...answers: Array<[number, unknown]>): void {
  let n = 0;
  bridge.answer("needs_you_list", () => {
    const [ms, value] = answers[Math.min(n++, answers.length - 1)]!;
    return new Promise((resolve) => setTimeout(() => resolve(value), ms));
  });
}

describe("reading", () => {
  it("drops an answer older than the one shown, and keeps the lists when a read fails", async () => {
    readsArriving([1_000, list(decision("old"))], [10, list(decision("new"))]);
    void store.refresh();
    void store.refresh();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(store.items.value.map((i) => i.id)).toEqual(["new"]);
    bridge.reject("needs_you_list", "HTTP 503: down");
    await store.refresh();
    expect(store.items.value.map((i) => i.id)).toEqual(["new"]);
  });

  it("does not show a list answer that arrives after a decision started", async () => {
    bridge.answer("needs_you_list", list(decision("a"), decision("b"))).answer("needs_you_decide", {});
    await store.refresh();
    readsArriving([1_000, list(decision("a"), decision("b"))], [0, list(decision("b"), decision("c"))]);
    void store.refresh();
    await store.decide(store.items.value[0]!, "decline");
    expect(store.items.value.map((i) => i.id)).toEqual(["b"]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(store.items.value.map((i) => i.id)).toEqual(["b"]);
    // The re-read 1.5 s after the decision is shown.
    expect(bridge.callsOf("needs_you_list")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.items.value.map((i) => i.id)).toEqual(["b", "c"]);
  });

  it("empties on sign-out and drops what was still on its way", async () => {
    readsArriving([100, list(decision("a"))]);
    void store.refresh();
    store.clear();
    await vi.advanceTimersByTimeAsync(100);
    expect(store.items.value).toEqual([]);
    expect(store.loaded.value).toBe(false);
  });
});

describe("decision route", () => {
  beforeEach(() => {
    bridge.answer("needs_you_list", list());
  });

  it("sends the version the person saw and takes the item out at once", async () => {
    bridge.answer("needs_you_list", list(decision("a"))).answer("needs_you_decide", {});
    await store.refresh();
    const outcome = await store.decide(store.items.value[0]!, "approve");
    expect(outcome).toEqual({ ok: true, message: null, sent: true });
    expect(bridge.callsOf("needs_you_decide")).toEqual([
      { itemId: "a", decision: "approve", bindingDigest: "sha256:a", expectedVersion: 2, attestation: null },
    ]);
    expect(store.items.value).toEqual([]);
  });

  it.each<[string, Record<string, unknown>, string | null]>([
    ["someone else decides it", { can_decide: false }, null],
    [
      "a needs-you-only kind without a digest",
      { kind: "access_request", binding_digest: undefined },
      "Open this one on the web to decide it.",
    ],
    [
      "an attestation this app does not know",
      { attestation: "callee_consent_v9" },
      "Update the app to approve calls.",
    ],
    [
      "a call without its number",
      { call: { purpose: "Book" }, tool_name: "mcp__fleet__place_call" },
      "Getting the call details…",
    ],
    [
      "a call without who it is for",
      { call: { to: "+1", purpose: "Book", callback: "+2" } },
      "Set who calls are made for and a callback number in workspace settings before approving.",
    ],
    [
      "a call whose consent was not given",
      { call: { to: "+1", purpose: "Book", calling_for: "Acme", callback: "+2" } },
      "Check the box to confirm before you approve this call.",
    ],
  ])("refuses when %s and sends nothing", async (_, extra, message) => {
    const outcome = await store.decide(item(decision("a", extra)), "approve");
    expect(outcome).toEqual({ ok: false, message, sent: false });
    expect(bridge.callsOf("needs_you_decide")).toEqual([]);
  });

  it("sends the consent the person gave, and an inbox kind without a digest", async () => {
    bridge.answer("needs_you_decide", {});
    const call = item(
      decision("c", { call: { to: "+1", purpose: "Book", calling_for: "Acme", callback: "+2" } }),
    );
    await store.decide(call, "approve", "callee_consent_v1");
    await store.decide(call, "decline");
    await store.decide(
      item(decision("r", { kind: "run_approval", binding_digest: undefined, version: undefined })),
      "decline",
    );
    expect(bridge.callsOf("needs_you_decide")).toEqual([
      {
        itemId: "c",
        decision: "approve",
        bindingDigest: "sha256:c",
        expectedVersion: 2,
        attestation: "callee_consent_v1",
      },
      { itemId: "c", decision: "decline", bindingDigest: "sha256:c", expectedVersion: 2, attestation: null },
      { itemId: "r", decision: "decline", bindingDigest: null, expectedVersion: null, attestation: null },
    ]);
  });

  it.each<[unknown, string]>([
    ['HTTP 428: {"error":"approval_attestation_required"}', "Update the app to approve calls."],
    ["needs.stale: The item changed.", "The item changed."],
  ])("shows the failure %j as %j and keeps the item", async (error, message) => {
    bridge.answer("needs_you_list", list(decision("a"))).reject("needs_you_decide", error);
    await store.refresh();
    expect(await store.decide(store.items.value[0]!, "decline")).toEqual({ ok: false, message, sent: true });
    expect(store.items.value).toHaveLength(1);
  });

  it("re-reads a run approval's chat every 5 s until a newer agent reply, for 180 s at most", async () => {
    const replies = vi.fn<(agent: string, since: number) => Promise<boolean>>().mockResolvedValue(false);
    store = new NeedsStore({ chatReplyAfter: replies });
    bridge.answer("needs_you_decide", {});
    await store.decide(item(decision("run:r1:a1", { kind: "run_approval" })), "decline");
    await vi.advanceTimersByTimeAsync(15_000);
    expect(replies).toHaveBeenCalledTimes(3);
    expect(replies).toHaveBeenLastCalledWith("ada", NOW);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(replies).toHaveBeenCalledTimes(36);
    replies.mockClear().mockResolvedValueOnce(false).mockResolvedValue(true);
    await store.decide(item(decision("run:r2:a1", { kind: "run_approval" })), "decline");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(replies).toHaveBeenCalledTimes(2);
  });
});

describe("snoozes", () => {
  beforeEach(() => {
    bridge.answer("needs_you_list", {
      ...list(decision("a")),
      waiting_missions: [{ id: "mission:m", title: "M", agent: "ada" }],
    });
  });

  it("hides at once, sends whole seconds, and hands over to the cell's list on success", async () => {
    bridge.answer("needs_snooze", {});
    await store.refresh();
    const said = store.snooze("a", "decision", "ada");
    expect(store.counts.value.items).toBe(0);
    expect(await said).toBe("Not now · Ada will ask again later");
    expect(await store.snooze("mission:m", "mission")).toBe("Hidden until tomorrow.");
    expect(bridge.callsOf("needs_snooze")).toEqual([
      { itemId: "a", until: NOW / 1000 + 3600 },
      { itemId: "mission:m", until: Math.floor(nextMorning(NOW) / 1000) },
    ]);
    expect(store.localSnoozed.value.size).toBe(0);
    expect(store.counts.value).toEqual({ items: 0, waitingMissions: 0, stuckRuns: 0 });
    await store.unsnooze("a");
    expect(bridge.callsOf("needs_snooze").at(-1)).toEqual({ itemId: "a", until: null });
    expect(store.counts.value.items).toBe(1);
  });

  it("keeps an item hidden for the window's life when the snooze command fails", async () => {
    bridge.reject("needs_snooze", "HTTP 500: no");
    await store.refresh();
    await store.snooze("a", "decision");
    await store.refresh();
    expect(store.hidden("a")).toBe(true);
    expect(store.counts.value.items).toBe(0);
  });

  it("hides mission and stuck cards until the next 07:00 local time", () => {
    const at = (h: number, m = 0) => new Date(2027, 2, 10, h, m).getTime();
    expect(nextMorning(at(6, 59))).toBe(at(7));
    expect(nextMorning(at(7))).toBe(new Date(2027, 2, 11, 7).getTime());
    expect(nextMorning(at(23, 30))).toBe(new Date(2027, 2, 11, 7).getTime());
  });
});

describe("mission cards", () => {
  const review = parseMission({
    id: "mission:r",
    title: "Post",
    agent: "ada",
    version: 7,
    review: { title: "Draft", text: "Hi" },
    also: [{ id: "mission:o", title: "Other" }],
  })!;
  const plain = parseMission({ id: "mission:p", title: "Connect", agent: "ada", version: 3 })!;

  beforeEach(() => {
    bridge.answer("needs_you_list", list());
  });

  it("sends the version and approval only for a versioned review card, and trims and cuts the answer", async () => {
    bridge.answer("needs_mission_continue", {});
    expect((await store.continueMission(review, "ignored", true)).message).toBe(
      "Approved. Ada carries on from here.",
    );
    expect((await store.continueMission(plain, `  ${"a".repeat(2_100)}  `, true)).message).toBe(
      "Sent. Ada carries on from here.",
    );
    const [first, second] = bridge.callsOf("needs_mission_continue") as Array<Record<string, unknown>>;
    expect(first).toEqual({
      itemId: "mission:r",
      answer: "Approved as shown. Go ahead.",
      expectedVersion: 7,
      approve: true,
    });
    expect(second).toMatchObject({ itemId: "mission:p", expectedVersion: null, approve: false });
    expect(second!["answer"]).toHaveLength(2_000);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(2);
  });

  it.each<[string, "answer" | "reject", unknown, string]>([
    [
      "held",
      "answer",
      { held: { reason: "Ada needs the login.", action: "Connect it first." } },
      "Ada needs the login. Connect it first.",
    ],
    ["closed", "answer", { closed: true }, "Approved"],
    [
      "a changed review",
      "reject",
      'HTTP 409: {"detail":{"code":"review_changed"}}',
      "Ada changed it since you looked. Have another look.",
    ],
    ["another conflict", "reject", 'HTTP 409: {"detail":"conflict"}', "Ada is already back on it."],
    ["another failure", "reject", "mission.gone: That mission ended.", "That mission ended."],
    ["an empty failure", "reject", "", "That didn’t go through. Try again."],
  ])("answers %s with its sentence and re-reads", async (_, how, value, message) => {
    if (how === "answer") bridge.answer("needs_mission_continue", value);
    else bridge.reject("needs_mission_continue", value);
    expect((await store.continueMission(review, "ok")).message).toBe(message);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(1);
  });

  it("stops with the ids of the missions the card unblocks", async () => {
    bridge
      .answerOnce("needs_mission_stop", {})
      .rejectOnce("needs_mission_stop", 'HTTP 409: {"detail":"moved"}');
    expect((await store.stopMission(review)).message).toBe("Stopped. Ada won’t work on it.");
    expect((await store.stopMission(plain)).message).toBe("Ada is already back on it.");
    expect(bridge.callsOf("needs_mission_stop")).toEqual([
      { itemId: "mission:r", also: ["mission:o"] },
      { itemId: "mission:p", also: [] },
    ]);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(2);
  });
});

describe("stuck cards", () => {
  const card = parseStuck({
    id: "unsettled:1",
    agent: "ada",
    runs: Array.from({ length: 10 }, (_, i) => ({ run_id: `r${i}`, sequence: i + 1 })),
  })!;

  beforeEach(() => {
    bridge.answer("needs_you_list", list());
  });

  it("sends every run with a new clear id per attempt, and compares what was cleared", async () => {
    bridge
      .answerOnce("needs_stuck_clear", { cleared: 9, results: Array(10).fill({}) })
      .answerOnce("needs_stuck_clear", { results: [] })
      .answerOnce("needs_stuck_clear", {})
      .answerOnce("needs_stuck_clear", { cleared: 10 });
    const said = [];
    for (let i = 0; i < 4; i++) said.push((await store.clearStuck(card)).message);
    expect(said).toEqual([
      "Something changed since you looked. Have another look.",
      "Cleared.",
      "Something changed since you looked. Have another look.",
      "Cleared.",
    ]);
    const calls = bridge.callsOf("needs_stuck_clear") as Array<{ clearId: string; runs: unknown[] }>;
    expect(calls[0]!.runs).toHaveLength(10);
    expect(calls[0]!.runs[9]).toEqual({ run_id: "r9", expected_sequence: 10 });
    for (const c of calls) expect(c.clearId).toMatch(/^clear-[0-9a-f]{32}$/);
    expect(new Set(calls.map((c) => c.clearId)).size).toBe(4);
    expect(bridge.callsOf("needs_you_list")).toHaveLength(4);
  });

  it("shows a failure's message and still re-reads", async () => {
    bridge.reject("needs_stuck_clear", "HTTP 502: bad gateway");
    expect((await store.clearStuck(card)).ok).toBe(false);
    await flushPromises();
    expect(bridge.callsOf("needs_you_list")).toHaveLength(1);
  });
});
