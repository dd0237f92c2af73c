import { describe, expect, it } from "vitest";
import {
  approvalCardState,
  approvalItemId,
  readApprovalRequest,
  simpleForCard,
  simpleForDock,
  unansweredNote,
  type ApprovalRequest,
  type CardInputs,
} from "./chatCards";
import { parseItem, type NeedsItem } from "./model";

const request = (state = "requested"): ApprovalRequest => ({ runId: "r1", approvalId: "a1", state });
const item = (extra: Record<string, unknown> = {}): NeedsItem =>
  parseItem({
    id: "run:r1:a1",
    kind: "run_approval",
    agent: "demo",
    title: "Push the commit",
    can_decide: true,
    binding_digest: "d",
    risk_class: "external_write",
    connector: undefined,
    content_verified: true,
    ...extra,
  })!;

describe("approval request on a message", () => {
  it.each<[string, unknown, ApprovalRequest | null]>([
    [
      "reads ids, state and expiry in seconds",
      { approval_request: { run_id: "r.1:x", approval_id: "a-1_2", expires_at: 100, state: "requested" } },
      { runId: "r.1:x", approvalId: "a-1_2", expiresAtMs: 100_000, state: "requested" },
    ],
    ["an id with a blank", { approval_request: { run_id: "r 1", approval_id: "a" } }, null],
    ["an id of 201 characters", { approval_request: { run_id: "r".repeat(201), approval_id: "a" } }, null],
    ["no approval id", { approval_request: { run_id: "r" } }, null],
    ["no request", { channel: {} }, null],
  ])("%s", (_name, metadata, expected) => {
    expect(readApprovalRequest(metadata)).toEqual(expected);
  });

  it("binds to the run item", () => {
    expect(approvalItemId(request())).toBe("run:r1:a1");
  });
});

describe("approval card state", () => {
  const base: CardInputs = {
    request: request(),
    agents: ["demo"],
    item: item(),
    decision: null,
    title: undefined,
  };
  it.each<[string, Partial<CardInputs>, unknown]>([
    [
      "held here",
      { decision: { decision: "approve", title: "X", atMs: 5, heldLeft: 4 } },
      { kind: "held", left: 4 },
    ],
    [
      "approved here",
      { decision: { decision: "approve", title: "X", atMs: 5 } },
      { kind: "decided", line: "You approved: X", atMs: 5 },
    ],
    [
      "declined here",
      { decision: { decision: "decline", title: "X", atMs: 5 } },
      { kind: "decided", line: "You declined: X", atMs: 5 },
    ],
    ["another agent's item", { agents: ["bo"] }, { kind: "foreign" }],
    [
      "recorded approval",
      { request: request("approved"), title: "X" },
      { kind: "recorded", line: "Approved: X" },
    ],
    ["recorded approval, no title", { request: request("approved") }, { kind: "recorded", line: "Approved" }],
    [
      "recorded decline",
      { request: request("rejected"), title: "X" },
      { kind: "recorded", line: "Declined: X" },
    ],
    ["recorded decline, no title", { request: request("rejected") }, { kind: "recorded", line: "Declined" }],
    [
      "another recorded state",
      { request: request("expired"), title: "X" },
      { kind: "recorded", line: "No longer waiting: X" },
    ],
    ["not in the list", { item: undefined, title: "X" }, { kind: "gone", line: "No longer waiting: X" }],
    ["not in the list, no title", { item: undefined }, { kind: "gone", line: "No longer waiting for you" }],
  ])("%s", (_name, change, expected) => {
    expect(approvalCardState({ ...base, ...change })).toEqual(expected);
  });

  it("otherwise shows the item to decide", () => {
    expect(approvalCardState(base)).toMatchObject({ kind: "open", item: { id: "run:r1:a1" } });
  });
});

describe("what can be decided in place", () => {
  const reply = { channel: "sms", to: "+1555", message: "On my way" };
  it("a plain commit approval is simple for the card and the dock", () => {
    expect(simpleForCard(item())).toBe(true);
    expect(simpleForDock(item())).toBe(true);
  });

  it.each<[string, Record<string, unknown>, boolean, boolean]>([
    // name, change, simple on the card, simple in the dock
    ["cannot decide", { can_decide: false }, false, false],
    ["money", { spend_limit_usd: 5 }, false, false],
    ["attestation", { attestation: "callee_consent_v1" }, false, false],
    ["connector", { connector: { id: "c" } }, false, false],
    ["changes", { changes: ["one"] }, false, false],
    ["advised to decline", { advised: "decline" }, false, false],
    ["content unverified", { tool_name: "mcp__fleet__say_in_room", content_verified: false }, false, false],
    ["nothing known of the content", { content_verified: undefined }, true, false],
    ["a reply it sends", { tool_name: "mcp__fleet__send_sms", reply }, true, false],
    [
      "a call it places",
      { call: { to: "+1555", purpose: "Book" }, risk_class: "outbound_call" },
      false,
      false,
    ],
    ["not a run approval", { id: "t1", kind: "teamwork_decision" }, true, false],
  ])("%s", (_name, change, card, dock) => {
    const it = item(change);
    expect([simpleForCard(it), simpleForDock(it)]).toEqual([card, dock]);
  });

  it("a tool pin is never simple", () => {
    const pinned = { ...item(), pin: item().pin ?? ({} as NonNullable<NeedsItem["pin"]>) };
    expect(simpleForCard(pinned)).toBe(false);
    expect(simpleForDock(pinned)).toBe(false);
  });
});

describe("the dock's unanswered note", () => {
  const created = 1_000_000;
  it.each<[string, number[], boolean]>([
    ["one message 4 min 59 s after", [created + 299_000], true],
    ["one message 5 min 1 s after", [created + 301_000], false],
    ["two messages since", [created + 10_000, created + 20_000], false],
    ["only a message before", [created - 1_000], false],
    ["none", [], false],
  ])("%s", (_name, messages, shown) => {
    expect(unansweredNote(created, messages)).toBe(shown);
  });
});
