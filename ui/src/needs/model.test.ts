import { describe, expect, it } from "vitest";
import {
  countsOf,
  orderItems,
  parseItem,
  parseNeedsList,
  pinOf,
  readsAsSentence,
  tierOf,
  timeMs,
  type NeedsItem,
} from "./model";

const NOW = 1_800_000_000_000;
const base = { id: "x1", kind: "teamwork_decision", title: "Book the room" };
const item = (extra: Record<string, unknown>) => parseItem({ ...base, ...extra });
const validPin = {
  binding_id: "b.1",
  tool: "search",
  provider: "acme_docs",
  effect: "read",
  reads_untrusted: false,
};

describe("decision items", () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ["a known kind with a text id", {}, true],
    ["no id", { id: undefined }, false],
    ["an empty id", { id: "" }, false],
    ["a numeric id", { id: 7 }, false],
    ["an unknown kind", { kind: "capability_help" }, false],
    ["a tool pin with a valid pin", { kind: "tool_pin", pin: validPin }, true],
    ["a tool pin without a pin", { kind: "tool_pin" }, false],
    [
      "a pin whose provider has capitals",
      { kind: "tool_pin", pin: { ...validPin, provider: "Acme" } },
      false,
    ],
    [
      "a pin whose binding id is 161 long",
      { kind: "tool_pin", pin: { ...validPin, binding_id: "b".repeat(161) } },
      false,
    ],
    ["a pin with a negative more", { kind: "tool_pin", pin: { ...validPin, more: -1 } }, false],
    [
      "a pin whose added type is four joined",
      { kind: "tool_pin", pin: { ...validPin, added: [{ name: "q", type: "string|null|number|array" }] } },
      false,
    ],
    [
      "a pin with 101 removed fields",
      { kind: "tool_pin", pin: { ...validPin, removed: Array(101).fill({ name: "q", type: "any" }) } },
      false,
    ],
    [
      "a pin with a hint of another name",
      { kind: "tool_pin", pin: { ...validPin, hints: [{ hint: "openWorldHint", was: null, now: true }] } },
      false,
    ],
  ])("%s: kept %s", (_, extra, kept) => {
    expect(item(extra) !== null).toBe(kept);
  });

  it("reads ids, times, texts and records as the list gives them", () => {
    const read = item({
      id: "run:r-1:ap.2:x",
      kind: "run_approval",
      agent_name: "ada",
      risk_class: "external_write",
      spend_limit_usd: "0",
      can_decide: "true",
      version: "3",
      created_at: "1700000000",
      expires_at: "2027-01-01T00:00:00Z",
      summary: "  lots   of\n space " + "y".repeat(300),
      changes: Array.from({ length: 10 }, (_, i) => `change\n ${i} ` + "z".repeat(1300)),
      call: { to: "+1\u0007555\u200b0100", purpose: "", calling_for: "Acme" },
      reply: { channel: "fax", to: "x", message: "hi" },
      content_verified: true,
    })!;
    expect(read).toMatchObject({
      runId: "r-1",
      approvalId: "ap.2:x",
      agent: "ada",
      canDecide: false,
      version: 3,
      contentVerified: true,
    });
    expect(read.createdAtMs).toBe(1_700_000_000_000);
    expect(read.expiresAtMs).toBe(Date.UTC(2027, 0, 1));
    expect(read.summary).toHaveLength(200);
    expect(read.summary.startsWith("lots of space y")).toBe(true);
    expect(read.summary.endsWith("…")).toBe(true);
    expect(read.changes).toHaveLength(8);
    expect(read.changes[0]).toHaveLength(1200);
    expect(read.changes[0]!.startsWith("change 0 z")).toBe(true);
    // The whole list is shown when it holds more than the cut one.
    expect(read.allChanges).toHaveLength(10);
    expect(read.call).toEqual({
      to: "+15550100",
      purpose: "",
      callingFor: "Acme",
      callback: "",
      teammate: "",
    });
    expect(read.attestation).toBe("callee_consent_v1");
    expect(read.reply).toBeUndefined();
  });

  it("drops a reply whose message is too long, keeps one that fits, and keeps calls only with a number or purpose", () => {
    const reply = { channel: "sms", to: "+1".padEnd(400, "5"), message: "m".repeat(8000) };
    expect(item({ kind: "run_approval", reply })!.reply?.to).toHaveLength(320);
    expect(
      item({ kind: "run_approval", reply: { ...reply, message: "m".repeat(8001) } })!.reply,
    ).toBeUndefined();
    expect(item({ call: { callback: "+1" } })!.call).toBeUndefined();
    expect(item({ call: { callback: "+1" } })!.attestation).toBeUndefined();
    expect(item({ tool_name: "mcp__fleet__place_call", attestation: "other_v2" })!.attestation).toBe(
      "other_v2",
    );
  });

  it("titles a pin after the pin, cleans its provider label, and reads times in every form", () => {
    const pin = pinOf({
      ...validPin,
      provider_label: "Acme\u0000  Docs " + "d".repeat(100),
      title: "Pin it",
    })!;
    expect(pin.providerLabel).toHaveLength(80);
    expect(pin.providerLabel.startsWith("Acme Docs d")).toBe(true);
    expect(item({ kind: "tool_pin", pin: { ...validPin, title: "Pin it" } })!.title).toBe("Pin it");
    expect(item({ title: "", title_localized: "Raum buchen" })!.title).toBe("Raum buchen");
    expect(item({ title: undefined })!.title).toBe("An Agent is asking");
    expect([
      timeMs(12),
      timeMs(" 12.5 "),
      timeMs("1970-01-01T00:00:01Z"),
      timeMs("soon"),
      timeMs(null),
    ]).toEqual([12_000, 12_500, 1_000, undefined, undefined]);
  });
});

describe("tier", () => {
  it.each<[string, Record<string, unknown>, string]>([
    ["tool_pin", { risk_tier: "low" }, "commit"],
    ["teamwork_decision", { risk_tier: "money" }, "money"],
    ["run_approval", { risk_tier: "urgent", risk_class: "external_write" }, "commit"],
    ["teamwork_decision", { spend_limit_usd: "5" }, "money"],
    ["access_request", { risk_class: "financial" }, "money"],
    ["handbook_change", { request_kind: "ad_spend" }, "money"],
    ["mission_approval", { request_kind: "budget_increase" }, "money"],
    ["teamwork_decision", {}, "low"],
    ["capability_help", {}, "low"],
    ["persona_proposal", {}, "commit"],
    ["access_request", {}, "commit"],
    ["run_approval", { risk_class: "outbound_call" }, "commit"],
    ["run_approval", { risk_class: "teammate_request" }, "commit"],
    ["run_approval", { risk_class: "own_app_change" }, "money"],
    ["run_approval", {}, "money"],
    ["home_move", {}, "commit"],
  ])("%s with %j is %s", (kind, extra, tier) => {
    expect(tierOf(extra, kind)).toBe(tier);
  });
});

describe("summaries and facts", () => {
  it.each<[string, boolean]>([
    ["The agent wants to send the report.", true],
    ["policy: blocked", false],
    ["policy:blocked_by_rule, tier-2", false],
    ["policy: blocked.", true],
    ["Policy: blocked", true],
    ["   ", false],
  ])("%j reads as a sentence: %s", (text, sentence) => {
    expect(readsAsSentence(text)).toBe(sentence);
  });

  it.each<[string, Record<string, unknown>, string, string]>([
    [
      "proposal summary first",
      { proposal: { summary: " Hire a writer. " }, summary: "Send it.", why_human: "It saves time." },
      "Hire a writer.",
      "It saves time.",
    ],
    [
      "a code-shaped proposal summary falls to the summary",
      { proposal: { summary: "x: y" }, summary: "Send it." },
      "Send it.",
      "",
    ],
    ["why falls back to the summary, dropped when equal", { summary: "Send it." }, "Send it.", ""],
    ["a code-shaped why is dropped", { why_human: "reason: policy", summary: "code: x" }, "", ""],
    [
      "automatic proposals say nothing",
      { origin: "auto", summary: "Send it.", why_human: "Because." },
      "",
      "",
    ],
    [
      "automatic on the proposal too",
      { proposal: { origin: "auto", summary: "Hire." }, why_human: "Because." },
      "",
      "",
    ],
  ])("%s", (_, extra, plain, why) => {
    const read = item(extra)!;
    expect([read.plainSummary, read.why]).toEqual([plain, why]);
  });

  it("takes no summary as the why of a persona proposal, and nothing for pins", () => {
    expect(
      item({ kind: "persona_proposal", summary: "A new voice.", proposal: { summary: "Other." } })!.why,
    ).toBe("");
    const pin = item({ kind: "tool_pin", pin: validPin, summary: "Pin it.", why_human: "Safer." })!;
    expect([pin.plainSummary, pin.why]).toEqual(["", ""]);
  });

  it.each<[Record<string, unknown>, Array<[string, string]>]>([
    [
      { spend_limit_usd: 12.5, risk_class: "financial", data_boundary: "local" },
      [
        ["Up to", "$12.5"],
        ["What it does", "Spends money"],
        ["Data", "Stays on your computers"],
      ],
    ],
    [
      { spend_limit_usd: 40, risk_class: "identity", kind: "run_approval", connector: { id: "c" } },
      [
        ["Up to", "$40"],
        ["Risk", "Acts as you"],
      ],
    ],
    [
      { spend_limit_usd: 0.333, data_boundary: "somewhere" },
      [
        ["Up to", "$0.33"],
        ["Data", "Other"],
      ],
    ],
    [{ risk_class: "unknown_class" }, []],
  ])("facts of %j", (extra, facts) => {
    expect(item(extra)!.facts.map((f) => [f.label, f.value])).toEqual(facts);
  });
});

describe("the list", () => {
  const d = (id: string, extra: Partial<NeedsItem> = {}) => ({ ...item({ id })!, ...extra });

  it("drops duplicates and expired items, then sorts by expiry, tier, created time and id", () => {
    const items = [
      d("b", { expiresAtMs: NOW + 10, tier: "low", createdAtMs: 5 }),
      d("a", { expiresAtMs: NOW + 10, tier: "low", createdAtMs: 5 }),
      d("a", { title: "second a" }),
      d("c", { expiresAtMs: NOW + 10, tier: "low", createdAtMs: 1 }),
      d("m", { expiresAtMs: NOW + 10, tier: "money" }),
      d("k", { expiresAtMs: NOW + 10, tier: "commit" }),
      d("soon", { expiresAtMs: NOW + 5 }),
      d("never"),
      d("gone", { expiresAtMs: NOW }),
    ];
    const ordered = orderItems(items, NOW);
    expect(ordered.map((i) => i.id)).toEqual(["soon", "m", "k", "c", "a", "b", "never"]);
    expect(ordered.find((i) => i.id === "a")!.title).toBe("Book the room");
  });

  it("caps cards at 20, checks their ids, and keeps future snoozes of the first 500", () => {
    const missions = [
      { id: "job:1", title: "Not a mission" },
      { id: "mission:untitled" },
      ...Array.from({ length: 25 }, (_, i) => ({ id: `mission:${i}`, title: `M${i}` })),
    ];
    const stuck = [
      { id: "run:9" },
      {
        id: "unsettled:1",
        count: 1,
        runs: [
          { run_id: "r1", sequence: 2 },
          { run_id: "r2", sequence: 0 },
          { sequence: 1 },
          { run_id: "r3", sequence: 4 },
        ],
      },
    ];
    const snoozed = [
      ...Array.from({ length: 500 }, (_, i) => ({
        id: `s${i}`,
        until: i === 1 ? NOW / 1000 - 1 : NOW / 1000 + 60,
      })),
      { id: "late", until: NOW / 1000 + 60 },
    ];
    const lists = parseNeedsList(
      {
        items: [{ id: "mission:x", kind: "mission" }],
        waiting_missions: missions,
        unsettled: stuck,
        snoozed,
      },
      NOW,
    );
    expect(lists.items).toEqual([]);
    expect(lists.missions).toHaveLength(20);
    expect(lists.missions[0]!.id).toBe("mission:0");
    expect(lists.stuck).toHaveLength(1);
    expect(lists.stuck[0]).toMatchObject({
      count: 2,
      runs: [
        { runId: "r1", sequence: 2 },
        { runId: "r3", sequence: 4 },
      ],
    });
    expect(lists.snoozed.size).toBe(499);
    expect([lists.snoozed.has("s1"), lists.snoozed.has("late"), lists.snoozed.get("s0")]).toEqual([
      false,
      false,
      NOW + 60_000,
    ]);
    expect(parseNeedsList("nonsense", NOW).items).toEqual([]);
  });

  it("reads a mission card's also, version and review", () => {
    const lists = parseNeedsList(
      {
        waiting_missions: [
          {
            id: "mission:a",
            title: "T".repeat(250),
            capability_id: "Google-Workspace",
            also: [
              { id: "mission:b", title: "B" },
              { id: "mission:c", title: "C" },
            ],
            version: 4,
            review: { title: "Draft", text: "one\r\ntwo\rthree" },
          },
          {
            id: "mission:d",
            title: "D",
            also: [{ id: "mission:e", title: "E" }, "F"],
            version: 0,
            review: { title: "x", text: "y" },
          },
        ],
      },
      NOW,
    );
    const [a, dCard] = lists.missions;
    expect(a).toMatchObject({
      capabilityId: "google-workspace",
      also: ["B", "C"],
      alsoIds: ["mission:b", "mission:c"],
      version: 4,
      review: { title: "Draft", text: "one\ntwo\nthree" },
    });
    expect(a!.title).toHaveLength(200);
    expect(dCard).toMatchObject({ also: ["E", "F"] });
    expect(dCard!.alsoIds).toBeUndefined();
    expect(dCard!.version).toBeUndefined();
    expect(dCard!.review).toBeUndefined();
  });

  it("counts decidable, unexpired, unsnoozed items plus unsnoozed missions and stuck cards", () => {
    const lists = parseNeedsList(
      {
        items: [
          { ...base, id: "ok", can_decide: true },
          { ...base, id: "others", can_decide: false },
          { ...base, id: "snoozed", can_decide: true },
          { ...base, id: "local", can_decide: true },
        ],
        waiting_missions: [
          { id: "mission:1", title: "M" },
          { id: "mission:2", title: "N" },
        ],
        unsettled: [{ id: "unsettled:1", runs: [] }],
        snoozed: [
          { id: "snoozed", until: NOW / 1000 + 10 },
          { id: "mission:2", until: NOW / 1000 + 10 },
        ],
      },
      NOW,
    );
    expect(countsOf(lists, NOW, new Map([["local", NOW + 1]]))).toEqual({
      items: 1,
      waitingMissions: 1,
      stuckRuns: 1,
    });
    // A snooze that has run out counts again.
    expect(countsOf(lists, NOW + 20_000)).toEqual({ items: 3, waitingMissions: 2, stuckRuns: 1 });
  });
});
