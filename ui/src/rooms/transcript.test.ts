import { describe, expect, it } from "vitest";
import { membersOfRound, outcomeOf, readDecisions, summaryOf, type DecisionRound } from "./activity";
import { appendMention, insertMention, mentionAt, mentionMatches, moveIndex } from "./mentions";
import { noticeSentence, quietLines } from "./notes";
import type { RoomMember } from "./records";
import { quietNoteOf } from "./state";

const AUDIT = "See Decisions for the durable audit.";

describe("a draft that was not posted", () => {
  it.each([
    ["over_budget", `blocked by the Room’s spend limit. ${AUDIT}`],
    ["errored", `the Agent turn failed. ${AUDIT}`],
    ["redundant_after_share", `a duplicate file-share caption was omitted. ${AUDIT}`],
    ["duplicate_without_human_turn", `an exact autonomous duplicate was omitted. ${AUDIT}`],
    ["empty", `the Agent returned no final text. ${AUDIT}`],
    ["round_ended", `delivery could not be confirmed after the round ended. ${AUDIT}`],
    ["reconnect_unconfirmed", `delivery could not be confirmed after reconnecting. ${AUDIT}`],
    ["agent_canceled", `the reply was stopped. ${AUDIT}`],
    ["model_timed_out", `model timed out. ${AUDIT}`],
    // A reason that happens to name an object member is still an unknown reason.
    ["constructor", `constructor. ${AUDIT}`],
  ])("%s", (reason, sentence) => {
    expect(noticeSentence({ speakerDisplay: "Ada", reason })).toBe(`Ada draft not posted. ${sentence}`);
  });
});

describe("the quiet note", () => {
  const lines = (source: unknown) => quietLines(quietNoteOf(source));
  it.each([
    [{ reason: "settled" }, ["The Agents have said what they had for now."]],
    [{ reason: "no_response" }, ["The conversation paused because an Agent didn't answer in time."]],
    [{ reason: "turn_limit", limit: 1 }, ["The Agents used their 1 turn. Reply to keep them going."]],
    [{ reason: "turn_limit", limit: 12 }, ["The Agents used their 12 turns. Reply to keep them going."]],
    [{ reason: "turn_limit" }, ["The Agents used their turns. Reply to keep them going."]],
    [
      { reason: "autonomy_limit" },
      ["This Room reached today's limit for Agent-only conversation. The Agents still answer your messages."],
    ],
    [{ reason: "stopped" }, ["Someone stopped the Agents. Reply to start them again."]],
    [{ reason: "frozen" }, ["Agent conversation is turned off for this workspace."]],
    [
      { reason: "settled", wrapped_up: true, suggest_archive: { why: "done" } },
      [
        "The Agents have said what they had for now.",
        "The Agent who started the Room posted a wrap-up.",
        "This Room's work looks done.",
      ],
    ],
  ])("%j", (source, want) => {
    expect(lines(source)?.lines).toEqual(want);
  });

  it("offers archiving only when the note suggests it; paused and closed say nothing here", () => {
    expect(lines({ reason: "settled" })?.suggestArchive).toBe(false);
    expect(lines({ suggest_archive: { why: "quiet for a week" } })).toEqual({
      lines: ["This Room's work looks done."],
      suggestArchive: true,
    });
    expect(lines({ reason: "paused" })).toBeNull();
    expect(lines({ reason: "closed" })).toBeNull();
    expect(lines(null)).toBeNull();
  });
});

describe("the activity view's outcomes", () => {
  const round = (d: Record<string, unknown>): DecisionRound => readDecisions({ decisions: [d] })![0]!;
  const names: Record<string, string> = { a: "Ada", b: "Bo" };
  const nameOf = (id: string) => names[id] ?? id;
  const delivery = (x: Record<string, unknown>) => ({ delivery: [{ id: "a", ...x }] });

  it.each([
    [delivery({ completed: false, reason: "agent_canceled" }), "Response stopped · draft kept"],
    [delivery({ completed: false, delivered: true }), "Response did not finish · draft kept"],
    [delivery({ delivered: true, completed: true }), "Posted a reply"],
    [delivery({ reason: "runtime_not_admitted" }), "Could not start · check the Agent’s AI setup"],
    [delivery({ reason: "nothing_to_add" }), "Finished without another reply"],
    [delivery({ reason: "completed_without_reply" }), "Finished without another reply"],
    [delivery({ reason: "over_budget" }), "Could not reply · spending limit reached"],
    [delivery({ reason: "redundant_after_share" }), "Repeated message left out"],
    [delivery({ reason: "duplicate_without_human_turn" }), "Repeated message left out"],
    [delivery({ reason: "lost" }), "Reply not confirmed · check progress before retrying"],
    [{ floor: ["a"], trace: [{ id: "a", outcome: "deduped", agreed_with: "b" }] }, "Left room for Bo"],
    [{ floor: ["a"], trace: [{ id: "a", outcome: "deduped" }] }, "Left room for another teammate"],
    [{ floor: ["a"], trace: [{ id: "a", outcome: "errored" }] }, "Participation check unavailable"],
    [{ floor: ["a"], trace: [{ id: "a", outcome: "speak" }] }, "Asked to reply · delivery not yet confirmed"],
    [
      { floor: ["a"], trace: [{ id: "a", outcome: "promoted_min1" }] },
      "Asked to reply · delivery not yet confirmed",
    ],
    [
      { floor: ["a"], trace: [{ id: "a", outcome: "required_all" }] },
      "Asked to reply · delivery not yet confirmed",
    ],
    [{ bids: { a: { want: false } } }, "Chose to leave room for others"],
    [{ bids: { a: {} }, trace: [{ id: "a", outcome: "defer" }] }, "Chose to leave room for others"],
    [{ bids: { a: {} }, trace: [{ id: "a", outcome: "held_over" }] }, "Chose to leave room for others"],
    [{ bids: { a: { want: true } } }, "No participation decision received"],
  ])("%j", (d, want) => {
    expect(outcomeOf(round(d), "a", nameOf)).toBe(want);
  });

  it("names each member once, from bids, floor and delivery, and sums up the round", () => {
    const r = round({
      id: "r1",
      ts: 1_700_000_000,
      by_human: true,
      required_participation: true,
      bids: { a: { want: true }, b: { want: false } },
      floor: ["a", "c"],
      delivery: [
        { id: "a", delivered: true, completed: true },
        { id: "c", delivered: false, completed: true, reason: "over_budget" },
      ],
    });
    expect(membersOfRound(r)).toEqual(["a", "b", "c"]);
    const summary = summaryOf(r, true).split(" · ");
    expect(summary[0]).toBe("Latest");
    expect(summary.slice(2)).toEqual(["Your message", "Everyone asked to reply", "1 posted", "1 not posted"]);
    expect(summaryOf(round({ delivery: [] }), false)).toBe("Team follow-up · 0 posted · 0 not posted");
  });

  it("keeps the newest round first", () => {
    const rounds = readDecisions({ decisions: [{ id: "old", ts: 1 }, { id: "new", ts: 9 }, "junk"] });
    expect(rounds?.map((r) => r.id)).toEqual(["new", "old"]);
    expect(readDecisions({})).toBeNull();
  });
});

describe("mentions", () => {
  const member = (id: string, display: string, kind = "agent"): RoomMember => ({
    id,
    kind,
    display,
    org: "",
  });
  const members = [
    member("me", "Zoë Self", "human"),
    member("p1", "Renée Dupont", "human"),
    member("a1", "Research Desk"),
    member("a2", "René"),
    member("a3", "Writer"),
  ];

  it("opens at an @ after the start or a blank, not inside a word", () => {
    expect(mentionAt("@re", 3, members)?.query).toBe("re");
    expect(mentionAt("hi @Re", 6, members)).toMatchObject({ start: 3, query: "Re" });
    expect(mentionAt("mail@re", 7, members)).toBeNull();
    expect(mentionAt("hi @", 4, members)?.query).toBe("");
  });

  it("takes 40 characters without blanks, or 80 with blanks while a name starts with them", () => {
    const word = "x".repeat(40);
    expect(mentionAt(`@${word}`, 41, members)?.query).toBe(word);
    expect(mentionAt(`@${word}x`, 42, members)).toBeNull();
    expect(mentionAt("@research   d", 13, members)?.query).toBe("research   d");
    expect(mentionAt("@research x", 11, members)).toBeNull();
    const long = member("a9", `Long ${"n".repeat(90)}`);
    const typed = `Long ${"n".repeat(75)}`;
    expect(mentionAt(`@${typed}`, typed.length + 1, [long])?.query).toBe(typed);
    const longer = `Long ${"n".repeat(76)}`;
    expect(mentionAt(`@${longer}`, longer.length + 1, [long])).toBeNull();
  });

  it("matches without accents or case, exact first, then agents, never the user", () => {
    const ids = (q: string) => mentionMatches(q, members, "me").map((m) => m.id);
    expect(ids("rene")).toEqual(["a2", "p1"]);
    expect(ids("RENÉE")).toEqual(["p1"]);
    expect(ids("desk")).toEqual(["a1"]);
    expect(ids("research  desk")).toEqual(["a1"]);
    expect(ids("dupont x")).toEqual([]);
    expect(ids("zoe")).toEqual([]);
    expect(ids("")).toEqual(["a1", "a2", "a3", "p1"]);
    const many = Array.from({ length: 9 }, (_, i) => member(`x${i}`, `Ann ${i}`));
    expect(mentionMatches("ann", many, null)).toHaveLength(6);
  });

  it("replaces the query by the name and a blank, and wraps the arrows", () => {
    const at = mentionAt("ask @ren now", 8, members)!;
    expect(insertMention("ask @ren now", at, members[3]!)).toEqual({ draft: "ask @René  now", caret: 10 });
    expect(appendMention("hello", members[2]!)).toBe("hello @Research Desk ");
    expect(appendMention("", members[2]!)).toBe("@Research Desk ");
    expect([moveIndex(0, -1, 3), moveIndex(2, 1, 3), moveIndex(1, 1, 3)]).toEqual([2, 0, 2]);
  });
});
