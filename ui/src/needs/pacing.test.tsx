import { render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDeviceBridge } from "../core/device";
import type { MockBridge } from "../core/mockBridge";
import { installMockBridge } from "../core/testing";
import { parseItem, type NeedsItem } from "./model";
import { DecisionPacer, secondsLeft, useDecisionPacer } from "./pacing";
import { NeedsStore } from "./store";

const item = (id: string, extra: Record<string, unknown> = {}): NeedsItem =>
  parseItem({
    id,
    kind: "run_approval",
    title: `Send ${id}`,
    agent: "ada",
    can_decide: true,
    binding_digest: "d",
    risk_class: "external_write",
    ...extra,
  })!;
const low = (id: string) => item(id, { kind: "teamwork_decision", risk_class: undefined });
const money = (id: string) => item(id, { risk_class: "financial" });

let bridge: MockBridge;
let store: NeedsStore;
let presence: ReturnType<typeof vi.fn<(reason: string) => Promise<boolean>>>;
let pacer: DecisionPacer;

const decided = () => bridge.callsOf("needs_you_decide") as Array<{ itemId: string; decision: string }>;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge().answer("needs_you_decide", {}).answer("needs_you_list", { items: [] });
  store = new NeedsStore();
  presence = vi.fn<(reason: string) => Promise<boolean>>().mockResolvedValue(true);
  pacer = new DecisionPacer(store, { confirmPresence: presence });
});

// A hold left behind would still listen for pagehide.
afterEach(() => {
  pacer.undo();
});

describe("decision pacing", () => {
  it("holds a commit approval 5 s; Undo within them sends nothing", async () => {
    const outcome = await pacer.approve(item("a"));
    expect(outcome).toMatchObject({ ok: true, sent: false, held: true });
    expect(secondsLeft(pacer.held.value!, Date.now() + 4_001)).toBe(1);
    expect(secondsLeft(pacer.held.value!, Date.now())).toBe(5);
    await vi.advanceTimersByTimeAsync(4_900);
    expect(pacer.undo()).toBe("Undone · nothing was sent");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(decided()).toEqual([]);
  });

  it("does not show a list answer that arrives while an approval is held", async () => {
    const raw = (id: string) => ({ id, kind: "teamwork_decision", can_decide: true, binding_digest: id });
    bridge.answerOnce("needs_you_list", { items: [raw("a")] });
    await store.refresh();
    bridge.delay("needs_you_list", 1_000).answer("needs_you_list", { items: [raw("a"), raw("x")] });
    void store.refresh();
    await pacer.approve(item("a"));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(store.items.value.map((i) => i.id)).toEqual(["a"]);
  });

  it("sends a held approval once when its 5 s are up, or at once with Send now", async () => {
    await pacer.approve(item("a"));
    await vi.advanceTimersByTimeAsync(4_999);
    expect(decided()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(decided().map((c) => c.itemId)).toEqual(["a"]);
    await vi.advanceTimersByTimeAsync(1_000);
    await pacer.approve(item("b"));
    await pacer.sendNow();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(decided().map((c) => c.itemId)).toEqual(["a", "b"]);
  });

  it("sends a held approval at once, and once, when its surface goes away", async () => {
    function Surface() {
      const p = useDecisionPacer(store, { confirmPresence: presence });
      pacer = p;
      return null;
    }
    const view = render(<Surface />);
    await pacer.approve(item("a"));
    view.unmount();
    // Posted before the page goes: no promise or timer needs to run first.
    expect(decided().map((c) => c.itemId)).toEqual(["a"]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(decided()).toHaveLength(1);
  });

  it("sends a held approval on pagehide", async () => {
    await pacer.approve(item("a"));
    window.dispatchEvent(new Event("pagehide"));
    expect(decided().map((c) => c.itemId)).toEqual(["a"]);
  });

  it("sends low approvals and every decline at once", async () => {
    await pacer.approve(low("l"));
    await vi.advanceTimersByTimeAsync(700);
    await pacer.decline(item("c"));
    expect(decided()).toMatchObject([
      { itemId: "l", decision: "approve" },
      { itemId: "c", decision: "decline" },
    ]);
  });

  it("refuses a second decision within 700 ms of the start, and again of the end, of the last", async () => {
    bridge.delay("needs_you_decide", 1_000);
    const first = pacer.decline(item("a"));
    await vi.advanceTimersByTimeAsync(699);
    expect(await pacer.decline(item("b"))).toEqual({ ok: false, message: null, sent: false });
    await vi.advanceTimersByTimeAsync(301);
    await first;
    await vi.advanceTimersByTimeAsync(699);
    expect((await pacer.approve(low("c"))).sent).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const third = pacer.approve(low("d"));
    await vi.advanceTimersByTimeAsync(1_000);
    expect((await third).sent).toBe(true);
    expect(decided().map((c) => c.itemId)).toEqual(["a", "d"]);
  });

  it("asks for the surface's confirmation and then the person's presence before a payment", async () => {
    expect((await pacer.approve(money("m"))).sent).toBe(false);
    expect(presence).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(700);
    presence.mockResolvedValueOnce(false);
    expect(await pacer.approve(money("m"), { confirmed: true })).toEqual({
      ok: false,
      message: "Not approved · nothing was paid",
      sent: false,
    });
    expect(presence).toHaveBeenCalledWith("Approve: Send m");
    expect(decided()).toEqual([]);
    await vi.advanceTimersByTimeAsync(700);
    expect((await pacer.approve(money("m"), { confirmed: true })).sent).toBe(true);
    expect(decided().map((c) => c.itemId)).toEqual(["m"]);
  });

  it.each<[string, Record<string, unknown>, unknown, boolean, string[]]>([
    ["desktop answers unavailable", { available: false }, "unavailable", true, ["desktop_authenticate"]],
    ["desktop refuses", { available: false }, "denied", false, ["desktop_authenticate"]],
    [
      "a device that cannot authenticate",
      { available: true, authentication: false },
      "ok",
      true,
      ["desktop_authenticate"],
    ],
  ])("with the real presence check, %s", async (_, caps, answer, sent, asked) => {
    bridge.answer("device_capabilities", caps).answer("desktop_authenticate", answer);
    pacer = new DecisionPacer(store, { confirmPresence: createDeviceBridge().confirmPresence });
    const outcome = await pacer.approve(money("m"), { confirmed: true });
    expect(outcome.sent).toBe(sent);
    expect(bridge.commands().filter((c) => c.endsWith("_authenticate"))).toEqual(asked);
    expect(decided()).toHaveLength(sent ? 1 : 0);
  });

  it("does not send a call approval without the consent box, and sends it with the box", async () => {
    const call = item("call", {
      risk_class: "outbound_call",
      tool_name: "mcp__fleet__place_call",
      call: { to: "+1", purpose: "Book", calling_for: "Acme", callback: "+2" },
    });
    expect(await pacer.approve(call)).toEqual({
      ok: false,
      message: "Check the box to confirm before you approve this call.",
      sent: false,
    });
    await pacer.approve(call, { consent: true });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.callsOf("needs_you_decide")).toMatchObject([
      { itemId: "call", attestation: "callee_consent_v1" },
    ]);
    // A call made for a teammate needs no box.
    await vi.advanceTimersByTimeAsync(700);
    const teammate = { ...call, id: "t", call: { ...call.call!, teammate: "Bo" } };
    await pacer.approve(teammate);
    await pacer.sendNow();
    expect(decided().map((c) => c.itemId)).toEqual(["call", "t"]);
  });

  it("snoozes at once under the same lock", async () => {
    bridge.answer("needs_snooze", {});
    expect(await pacer.snooze(item("a"))).toBe("Not now · ada will ask again later");
    expect(await pacer.snooze(item("b"))).toBeNull();
    expect(bridge.callsOf("needs_snooze")).toHaveLength(1);
  });
});
