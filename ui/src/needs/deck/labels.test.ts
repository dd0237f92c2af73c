import { describe, expect, it } from "vitest";
import { parseItem, parseMission, parseStuck, type NeedsItem } from "../model";
import { deckKey, deckList, KEY_DELAY_MS, runsKey, type DeckCard, type KeyContext } from "./cards";
import {
  approvedToast,
  approveLabel,
  connectorView,
  declinedToast,
  declineLabel,
  dragOffset,
  hintLine,
  holdLabel,
  missionShape,
  missionTitle,
  phoneText,
  pinHintSentence,
  pinRows,
  plainText,
  replyAddress,
  stepWords,
  swipeRelease,
  swipeTag,
  typeWords,
} from "./labels";

const item = (extra: Record<string, unknown> = {}): NeedsItem =>
  parseItem({
    id: "i1",
    kind: "run_approval",
    title: "Send it",
    can_decide: true,
    binding_digest: "d",
    ...extra,
  })!;
const low = (extra: Record<string, unknown> = {}) => item({ kind: "teamwork_decision", ...extra });
const commit = (extra: Record<string, unknown> = {}) => item({ risk_class: "external_write", ...extra });
const money = (extra: Record<string, unknown> = {}) => item({ risk_class: "financial", ...extra });
const PIN = {
  binding_id: "b1",
  tool: "create_issue",
  provider: "tracker",
  provider_label: "Tracker",
  effect: "write",
  reads_untrusted: false,
};

describe("action labels", () => {
  it.each<[string, NeedsItem, string, string]>([
    ["teamwork decision", low(), "Accept", "Decline"],
    ["access request", item({ kind: "access_request" }), "Allow", "Decline"],
    ["call confirm", item({ kind: "call_confirm" }), "Allow", "Deny"],
    ["tool pin", item({ kind: "tool_pin", pin: PIN }), "Accept this change", "Keep it blocked"],
    [
      "money-tier tool pin",
      { ...item({ kind: "tool_pin", pin: PIN }), tier: "money", spendLimitUsd: 5 },
      "Accept this change",
      "Keep it blocked",
    ],
    ["handbook change", item({ kind: "handbook_change" }), "Add it", "Decline"],
    ["reach change", item({ kind: "reach_change" }), "Change it", "Decline"],
    ["unknown sender", item({ kind: "unknown_sender" }), "Let them through", "Just take a message"],
    ["place found", item({ kind: "place_found" }), "Show busy times", "Ignore it"],
    ["meeting invite", item({ kind: "meeting_invite" }), "Send it", "Not this one"],
    ["training on", item({ kind: "training_on" }), "Turn on training", "Keep it off"],
    ["autonomy", item({ kind: "autonomy_suggestion" }), "Give more autonomy", "Keep it as it is"],
    ["home move", item({ kind: "home_move" }), "Keep the change", "Undo"],
    ["money with a limit", money({ spend_limit_usd: 25 }), "Pay $25", "Decline"],
    ["money with cents", money({ spend_limit_usd: 12.25 }), "Pay $12.25", "Decline"],
    ["money without a limit", money(), "Approve payment", "Decline"],
    [
      "a money-tier persona proposal",
      item({ kind: "persona_proposal", risk_tier: "money" }),
      "Approve payment",
      "Decline",
    ],
    ["commit run approval", commit(), "Approve", "Decline"],
  ])("%s", (_name, it_, approve, decline) => {
    expect([approveLabel(it_), declineLabel(it_)]).toEqual([approve, decline]);
  });

  it("the hold button lowers the label's first letter", () => {
    expect(holdLabel("Pay $25")).toBe("Tap or hold to pay $25");
  });

  it.each<[string, NeedsItem, string, string]>([
    ["money", money(), "Approved · the Agent will take it from here", "Declined"],
    [
      "tool pin",
      item({ kind: "tool_pin", pin: PIN }),
      "Accepted · this tool now runs in its new shape",
      "Kept blocked",
    ],
    [
      "call",
      item({ kind: "call_confirm" }),
      "Done · Ada can go on with the call",
      "Done · the call stays unconfirmed",
    ],
    [
      "training",
      item({ kind: "training_on", computer: { name: "Lab" } }),
      "Done · Lab turns this on when it next connects",
      "Declined",
    ],
    [
      "training, no computer",
      item({ kind: "training_on" }),
      "Done · That computer turns this on when it next connects",
      "Declined",
    ],
    [
      "home move",
      item({ kind: "home_move" }),
      "Kept · new conversations use the new AI",
      "Undone · new conversations go back to the AI it used before",
    ],
    ["teamwork", low(), "Accepted", "Declined"],
    ["commit", commit(), "Approved", "Declined"],
  ])("toasts after deciding a %s item", (_name, it_, approved, declined) => {
    expect([approvedToast(it_, "Ada"), declinedToast(it_)]).toEqual([approved, declined]);
  });

  it("a call without a known agent names your Agent", () => {
    expect(approvedToast(item({ kind: "call_confirm" }), "")).toBe(
      "Done · your Agent can go on with the call",
    );
  });

  it.each<[string, NeedsItem, "full" | "panel", string | null]>([
    ["someone else's", low({ can_decide: false }), "panel", "Waiting on someone else to decide this"],
    ["home move", item({ kind: "home_move" }), "full", "Keep the change or undo it"],
    ["panel commit", commit(), "panel", "Approving sends after 5 seconds, so you can undo"],
    ["panel money", money(), "panel", "Money never moves on one click · hold to pay, then confirm"],
    ["panel low", low(), "panel", null],
    ["full low", low(), "full", "Swipe right to approve · left for not now"],
    ["full commit", commit(), "full", "Tap after reading · 5 seconds to undo"],
    ["full money", money(), "full", "Money never moves on a swipe · tap or hold to pay"],
  ])("hint of a %s card", (_name, it_, form, hint) => {
    expect(hintLine(it_, form)).toBe(hint);
  });
});

describe("tool pins", () => {
  it.each([
    ["string", "text"],
    ["integer", "a whole number"],
    ["number", "a number"],
    ["boolean", "yes or no"],
    ["object", "structured data"],
    ["array", "a list"],
    ["null", "empty"],
    ["any", "anything"],
    ["date", "another kind of value"],
    ["string|null", "text or empty"],
    ["string|number|boolean", "text, a number, or yes or no"],
  ])("type %s reads %s", (type, words) => {
    expect(typeWords(type)).toBe(words);
  });

  it.each<
    [string, { hint: "destructiveHint" | "readOnlyHint"; was: boolean | null; now: boolean | null }, string]
  >([
    [
      "destructive now true",
      { hint: "destructiveHint", was: false, now: true },
      "The vendor now says it can delete or overwrite things.",
    ],
    [
      "destructive was true",
      { hint: "destructiveHint", was: true, now: null },
      "The vendor no longer says it can delete or overwrite things.",
    ],
    [
      "destructive now false",
      { hint: "destructiveHint", was: null, now: false },
      "The vendor now says it doesn’t delete or overwrite things.",
    ],
    [
      "read-only now true",
      { hint: "readOnlyHint", was: null, now: true },
      "The vendor now says it only reads.",
    ],
    [
      "read-only was true",
      { hint: "readOnlyHint", was: true, now: false },
      "The vendor no longer says it only reads.",
    ],
    [
      "read-only otherwise",
      { hint: "readOnlyHint", was: false, now: null },
      "The vendor changed what it says about reading.",
    ],
  ])("hint %s", (_name, hint, sentence) => {
    expect(pinHintSentence(hint)).toBe(sentence);
  });

  it("lists each change as a sentence, names as written", () => {
    const pin = parseItem({
      id: "p",
      kind: "tool_pin",
      pin: {
        ...PIN,
        added: [{ name: "due", type: "string|null" }],
        removed: [{ name: "<0>x</0>", type: "any" }],
        retyped: [{ name: "count", was: "string", now: "integer" }],
        hints: [{ hint: "readOnlyHint", was: true, now: false }],
      },
    })!.pin!;
    expect(pinRows(pin).map((r) => ("text" in r ? r.text : plainText(r.message, r.values)))).toEqual([
      "It now takes due (text or empty).",
      "It no longer takes <0>x</0>.",
      "count was text and is now a whole number.",
      "The vendor no longer says it only reads.",
    ]);
  });
});

describe("replies and connector requests", () => {
  it.each([
    ["+14155550123", "(415) 555-0123"],
    ["+1 415-555-0123", "(415) 555-0123"],
    ["+1415555012", "+1415555012"],
    ["+442071234567", "+442071234567"],
    ["4155550123", "4155550123"],
  ])("phone %s reads %s", (raw, shown) => {
    expect(phoneText(raw)).toBe(shown);
  });

  it("an e-mail address stays as it is", () => {
    expect(replyAddress("+1@example.com")).toBe("+1@example.com");
  });

  const connector = (c: Record<string, unknown>) =>
    connectorView(
      item({
        connector: {
          provider: "mail",
          operation: "messages.send",
          effect: "external",
          reason_code: "sends_to_others",
          ...c,
        },
      }),
    );

  it("lays out a valid record; the level's sentence wins over the code's", () => {
    expect(connector({ destination: { kind: "recipient", label: "bo@example.com" } })).toEqual({
      account: "A connected account",
      does: "Acts outside your workspace",
      operation: "messages.send",
      destination: { label: "Sent to", value: "bo@example.com" },
      why: "It sends something to other people.",
    });
    expect(connector({ provider_label: "Mail", reason_level: "balanced" })).toMatchObject({
      account: "Mail",
      why: "It’s set to Balanced, so it checks with you first.",
    });
    expect(connector({ reason_code: "new_thing" })?.why).toBe("Other");
  });

  it.each([
    ["a provider with a blank", { provider: "my mail" }],
    ["a long operation", { operation: "x".repeat(121) }],
    ["an unknown effect", { effect: "delete" }],
    ["no reason code", { reason_code: undefined }],
    ["an unknown destination", { destination: { kind: "planet", label: "Mars" } }],
    ["a long destination label", { destination: { kind: "file", label: "f".repeat(201) } }],
  ])("drops %s", (_name, c) => {
    expect(connector(c)).toBeNull();
  });
});

describe("stuck cards and mission cards", () => {
  it.each([
    ["mcp__fleet__send_email", "Send an email", false],
    ["mcp__my_server__shopify_mutate", "Change your Shopify store", false],
    ["send_sms", "Send a text message", false],
    ["Bash", "Run a command", false],
    ["PowerShell", "Run a command", false],
    ["mcp__fleet__computer_type", "Type on its computer", false],
    ["mcp__fleet__custom_step", "custom_step", true],
    ["mcp__lonely", "mcp__lonely", true],
  ])("step %s", (step, text, code) => {
    expect(stepWords(step)).toEqual({ text, code });
  });

  it("tells connect, review and question cards apart and titles them", () => {
    const connect = parseMission({
      id: "mission:1",
      title: "Launch",
      capability_id: "GitHub",
      waiting_for: "repo access",
    })!;
    const review = parseMission({
      id: "mission:2",
      title: "Post",
      version: 2,
      review: { title: "Draft", text: "Hi" },
    })!;
    const question = parseMission({ id: "mission:3", title: "Trip", waiting_for: "Which dates?" })!;
    const bare = parseMission({ id: "mission:4", title: "Trip" })!;
    expect([connect, review, question, bare].map((c) => [missionShape(c), missionTitle(c)])).toEqual([
      ["connect", "Connect GitHub"],
      ["review", "Post"],
      ["question", "Which dates?"],
      ["question", "Trip"],
    ]);
  });
});

describe("swipes", () => {
  it("turns a degree per 30 px and caps the right side of anything but a quick item at 40 px", () => {
    expect(dragOffset(low(), 90)).toEqual({ x: 90, degrees: 3 });
    expect(dragOffset(commit(), 90)).toEqual({ x: 40, degrees: 40 / 30 });
    expect(dragOffset(money(), -90)).toEqual({ x: -90, degrees: -3 });
    expect(dragOffset(low({ can_decide: false }), 90).x).toBe(40);
  });

  it.each<[string, NeedsItem, number, string | null]>([
    ["quick right at 20 px", low(), 20, null],
    ["quick right at 21 px", low(), 21, "Accept"],
    ["left at 21 px", commit(), -21, "Not now"],
    ["commit right", commit(), 40, null],
    ["quick advised to decline", low({ advised: "decline" }), 60, null],
  ])("tag: %s", (_name, it_, x, tag) => {
    expect(swipeTag(it_, x)).toBe(tag);
  });

  it.each<[string, NeedsItem, number, ReturnType<typeof swipeRelease>]>([
    ["quick at 110 px", low(), 110, { kind: "none" }],
    ["quick at 111 px", low(), 111, { kind: "approve" }],
    ["left at 110 px", commit(), -110, { kind: "none" }],
    ["left at 111 px", money(), -111, { kind: "snooze" }],
    [
      "money",
      money(),
      300,
      { kind: "refuse", toast: "Money never moves on a swipe. Tap or hold the button to pay." },
    ],
    [
      "waiting check",
      { ...commit(), source: "live" },
      200,
      { kind: "refuse", toast: "Getting the details…" },
    ],
    [
      "commit",
      commit({ kind: "handbook_change" }),
      200,
      { kind: "refuse", toast: "Read it, then tap Add it." },
    ],
    [
      "quick advised to decline",
      low({ advised: "decline" }),
      200,
      { kind: "refuse", toast: "Read it, then tap Accept." },
    ],
  ])("release: %s", (_name, it_, dx, result) => {
    expect(swipeRelease(it_, dx)).toEqual(result);
  });
});

describe("the deck's cards", () => {
  const d = (id: string, extra: Record<string, unknown> = {}) =>
    parseItem({ id, kind: "teamwork_decision", title: id, can_decide: true, ...extra })!;
  const stuck = parseStuck({ id: "unsettled:1", runs: [{ run_id: "r", sequence: 1 }] })!;
  const mission = parseMission({ id: "mission:1", title: "M" })!;
  const list = (over: Partial<Parameters<typeof deckList>[0]> = {}) =>
    deckList({
      items: [d("a"), d("b"), d("x", { can_decide: false }), d("c")],
      missions: [mission],
      stuck: [stuck],
      first: null,
      gone: new Set(),
      answered: new Map(),
      now: 0,
      snoozes: [],
      ...over,
    });
  const ids = (l: ReturnType<typeof deckList>) => l.cards.map((c) => c.id);

  it("leads with the item asked for, decisions first, the others aside", () => {
    expect(ids(list({ first: "b" }))).toEqual(["b", "c", "a", "mission:1", "unsettled:1"]);
    expect(list().others.map((i) => i.id)).toEqual(["x"]);
    expect(ids(list({ first: "mission:1" }))).toEqual(["mission:1", "unsettled:1", "a", "b", "c"]);
    expect(ids(list({ first: "gone-by-now" }))).toEqual(["a", "b", "c", "mission:1", "unsettled:1"]);
  });

  it("leaves out what was decided, held, snoozed or answered here; a stuck card with new runs comes back", () => {
    const answered = new Map([
      ["mission:1", "mission:1"],
      ["unsettled:1", runsKey(stuck)],
    ]);
    const snoozes = [new Map([["c", 10]])];
    expect(ids(list({ gone: new Set(["a"]), answered, snoozes }))).toEqual(["b"]);
    const moved = parseStuck({ id: "unsettled:1", runs: [{ run_id: "r", sequence: 2 }] })!;
    expect(ids(list({ answered, stuck: [moved], items: [] }))).toEqual(["unsettled:1"]);
  });
});

describe("panel keys", () => {
  const card = (i: NeedsItem): DeckCard => ({ kind: "decision", id: i.id, item: i });
  const input = document.createElement("input");
  const checkbox = Object.assign(document.createElement("input"), { type: "checkbox" });
  const editable = Object.assign(document.createElement("div"), { contentEditable: "true" });
  const ctx = (over: Partial<KeyContext> = {}): KeyContext => ({
    driving: false,
    payOpen: false,
    held: false,
    card: card(commit()),
    shownMs: KEY_DELAY_MS,
    ...over,
  });
  const press = (key: string, over: Record<string, unknown> = {}, c = ctx()) =>
    deckKey(
      {
        key,
        code: /^[a-z]$/.test(key) ? `Key${key.toUpperCase()}` : key,
        repeat: false,
        isComposing: false,
        ctrlKey: false,
        metaKey: false,
        altKey: false,
        shiftKey: false,
        target: document.body,
        ...over,
      },
      c,
    );

  it("moves, approves, declines, snoozes and closes", () => {
    expect(["j", "ArrowDown", "k", "ArrowUp", "a", "d", "n", "Escape"].map((k) => press(k))).toEqual([
      "next",
      "next",
      "previous",
      "previous",
      "approve",
      "decline",
      "snooze",
      "close",
    ]);
  });

  it("takes A, D and N only from 300 ms after the card appeared; J and K at once", () => {
    const early = ctx({ shownMs: KEY_DELAY_MS - 1 });
    expect(["a", "d", "n", "j", "k"].map((k) => press(k, {}, early))).toEqual([
      null,
      null,
      null,
      "next",
      "previous",
    ]);
  });

  it.each<[string, Record<string, unknown>, Partial<KeyContext>]>([
    ["while composing", { isComposing: true }, {}],
    ["with Ctrl", { ctrlKey: true }, {}],
    ["with Alt", { altKey: true }, {}],
    ["with Shift", { shiftKey: true }, {}],
    ["with Meta", { metaKey: true }, {}],
    ["on repeat", { repeat: true }, {}],
    ["in a text input", { target: input }, {}],
    ["in a text area", { target: document.createElement("textarea") }, {}],
    ["in a select", { target: document.createElement("select") }, {}],
    ["in an editable element", { target: editable }, {}],
    ["while driving a computer", {}, { driving: true }],
    ["while the payment confirmation is open", {}, { payOpen: true }],
    ["while an approval is held", {}, { held: true }],
    ["on a money item", {}, { card: card(money()) }],
    ["while the content check waits", {}, { card: card({ ...commit(), source: "live" }) }],
    ["on an item decided elsewhere", {}, { card: card(commit({ can_decide: false })) }],
    [
      "on a mission card",
      {},
      { card: { kind: "mission", id: "mission:1", card: parseMission({ id: "mission:1", title: "M" })! } },
    ],
  ])("ignores A %s", (_name, event, over) => {
    expect(press("a", event, ctx(over))).toBeNull();
  });

  it("still takes keys in a checkbox; swallows a repeated Enter or Space; Escape and Z follow the hold", () => {
    expect(press("j", { target: checkbox })).toBe("next");
    expect(press("Enter", { repeat: true })).toBe("swallow");
    expect(press(" ", { repeat: true })).toBe("swallow");
    expect(press("Escape", {}, ctx({ held: true }))).toBeNull();
    expect(press("z", {}, ctx({ held: true }))).toBe("undo");
    expect(press("z")).toBeNull();
    expect(press("n", {}, ctx({ card: card(money()) }))).toBe("snooze");
    expect(press("d", {}, ctx({ card: card(money()) }))).toBe("decline");
  });
});
