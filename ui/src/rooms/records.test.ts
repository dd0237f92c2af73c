import { describe, expect, it } from "vitest";
import {
  bulletsOf,
  defaultTitle,
  headerStatus,
  listStatus,
  mergeMessages,
  roomMenu,
  unseenOf,
  type Known,
  type RoomMessage,
} from "./records";
import { EMPTY_ROOM, newTurn, type RoomLiveState } from "./state";

const live = (change: Partial<RoomLiveState>): RoomLiveState => ({ ...EMPTY_ROOM, ...change });
const speaking = live({ speaker: { ...newTurn(1, "a1", "Ada") } });

describe("the message merge", () => {
  const page: RoomMessage[] = [
    { id: 1, ts: 10, text: "one" },
    { id: 2, ts: 20, text: "two" },
  ];

  it("keeps the same list when nothing changed", () => {
    expect(mergeMessages(page, [{ id: 2, ts: 20, text: "two again" }, { id: 1 }])).toBe(page);
    expect(mergeMessages(page, [])).toBe(page);
    expect(mergeMessages(page, [null, "x", 3])).toBe(page);
  });

  it("merges two messages without ids but with the same ts and text into one", () => {
    const once = mergeMessages(
      [],
      [
        { ts: 5, text: "hi" },
        { ts: 5, text: "hi" },
      ],
    );
    expect(once).toHaveLength(1);
    expect(mergeMessages(once, [{ ts: 5, text: "hi" }])).toBe(once);
    expect(mergeMessages(once, [{ ts: 6, text: "hi" }])).toHaveLength(2);
  });

  it.each<[string, unknown, boolean]>([
    ["a higher live-transcript version", 3, true],
    ["an equal version", 2, false],
    ["a lower version", 1, false],
    ["no transcript", null, false],
  ])("a kept message with version 2 meeting %s is replaced: %s", (_, version, replaced) => {
    const kept: RoomMessage[] = [
      { id: 7, text: "v2", meta: { live_transcript: { version: 2, segments: [] } } },
    ];
    const incoming = {
      id: 7,
      text: "new",
      meta: version === null ? {} : { live_transcript: { version, segments: [] } },
    };
    const next = mergeMessages(kept, [incoming]);
    expect(next === kept).toBe(!replaced);
    expect(next[0]?.text).toBe(replaced ? "new" : "v2");
  });

  it("a transcript without a version on the kept side gives way to one with a version", () => {
    const next = mergeMessages(
      [{ id: 1, text: "plain" }],
      [{ id: 1, text: "live", meta: { live_transcript: { version: 0, segments: [] } } }],
    );
    expect(next[0]?.text).toBe("live");
  });

  it("sorts by numeric id, numeric texts too, and by ts without ids", () => {
    const next = mergeMessages(page, [
      { id: "0", ts: 30, text: "zero" },
      { id: 10, ts: 1, text: "ten" },
    ]);
    expect(next.map((m) => m.text)).toEqual(["zero", "one", "two", "ten"]);
    const byTs = mergeMessages([{ ts: 9, text: "b" }], [{ ts: 3, text: "a" }]);
    expect(byTs.map((m) => m.text)).toEqual(["a", "b"]);
  });
});

describe("status lines", () => {
  const room = {
    id: "r",
    members: [
      { id: "a1", kind: "agent", display: "Ada" },
      { id: "a2", kind: "agent", display: "Rowan" },
      { id: "u1", kind: "human", display: "Jo" },
    ],
  };

  it.each<[string, Record<string, unknown>, RoomLiveState | null, string]>([
    ["a live turn first", { ...room, external: true }, speaking, "Ada is speaking"],
    ["an external host", { ...room, external: true, host_org: "Acme" }, null, "Hosted by Acme"],
    [
      "an external Room without a host",
      { ...room, external: true, host_org: " " },
      null,
      "Hosted by another organization",
    ],
    ["the agents", room, null, "Ada and Rowan"],
    ["no agents", { id: "r", members: [{ id: "u1", kind: "human" }] }, null, "No Agents yet"],
  ])("the sidebar row says %s", (_, r, state, text) => {
    expect(listStatus(r as never, state)).toBe(text);
  });

  const now = 1_000_000_000;
  it.each<[string, Record<string, unknown>, RoomLiveState | null, number | null | undefined, string]>([
    ["the speaker over a meeting", { ...room, paused: true }, speaking, 0, "Ada is speaking"],
    [
      "a meeting with its minutes",
      { ...room, paused: true },
      null,
      now / 1000 - 150,
      "Meeting in progress · 2 min",
    ],
    ["a meeting without a start", room, null, null, "Meeting in progress"],
    [
      "typers over the pause, the first two",
      { ...room, paused: true },
      live({ typing: { u1: "Jo", u2: "Kim", u3: "Lee" } }),
      undefined,
      "Jo and Kim are typing",
    ],
    ["one typer", room, live({ typing: { u1: "Jo" } }), undefined, "Jo is typing"],
    [
      "paused over archived",
      { ...room, paused: true, archived: true },
      null,
      undefined,
      "Paused · Agents won’t reply until you resume",
    ],
    ["archived over closed", { ...room, archived: true, status: "closed" }, null, undefined, "Archived"],
    ["closed", { ...room, status: "closed" }, null, undefined, "Closed"],
    [
      "members with who is here",
      room,
      live({ presence: { u1: true, u2: false } }),
      undefined,
      "3 members · 1 here",
    ],
    ["members alone", { id: "r", members: [{ id: "u1" }] }, null, undefined, "1 member"],
  ])("the header gives %s", (_, r, state, meeting, text) => {
    expect(
      headerStatus({
        room: r,
        live: state,
        nowMs: now,
        ...(meeting !== undefined ? { meetingStartedAt: meeting } : {}),
      }),
    ).toBe(text);
  });

  it.each<[string[], string]>([
    [[], "based on the Agents you choose"],
    [["Ada"], "Ada Room"],
    [["Ada", "Rowan"], "Ada + Rowan"],
    [["Ada", "Rowan", "June", "Sol"], "Ada, Rowan + 2 more"],
  ])("a new Room of %j is called %s by default", (names, title) => {
    expect(defaultTitle(names)).toBe(title);
  });
});

describe("the room menu", () => {
  const labels = (room: Record<string, unknown>, admin: Known, manage: Known = admin) =>
    roomMenu({ room, admin, manage, meetings: false }).map((g) => g.map((i) => i.label.message));

  it("a closed, archived Room offers members, activity, unarchive and delete only", () => {
    expect(labels({ status: "closed", archived: true }, null)).toEqual([
      ["Members", "Room activity"],
      ["Unarchive Room"],
      ["Delete Room"],
    ]);
  });

  it.each<[string, Record<string, unknown>, Known, Known, string[][]]>([
    [
      "an open Room, admin unknown",
      {},
      null,
      null,
      [
        ["Members", "Room activity"],
        ["Bring an Agent into a meeting"],
        ["Pause Agents", "Archive Room", "Close Room"],
        ["Delete Room"],
      ],
    ],
    [
      "a paused Room",
      { paused: true },
      true,
      true,
      [
        ["Members", "Room activity"],
        ["Bring an Agent into a meeting"],
        ["Resume Agents", "Archive Room", "Close Room"],
        ["Delete Room"],
      ],
    ],
    [
      "a convener who is no admin",
      {},
      false,
      true,
      [["Members", "Room activity"], ["Bring an Agent into a meeting"], ["Close Room"]],
    ],
    [
      "neither admin nor convener",
      {},
      false,
      false,
      [["Members", "Room activity"], ["Bring an Agent into a meeting"]],
    ],
  ])("%s", (_, room, admin, manage, groups) => {
    expect(labels(room, admin, manage)).toEqual(groups);
  });

  it("the meeting item waits for meetings", () => {
    const [, together] = roomMenu({ room: {}, admin: true, manage: true, meetings: false });
    expect(together?.[0]?.disabled).toBe(true);
    expect(roomMenu({ room: {}, admin: true, manage: true, meetings: true })[1]?.[0]?.disabled).toBe(false);
  });
});

describe("the catch-up", () => {
  it.each<[string, unknown, string[]]>([
    ["on the answer", { bullets: ["a", { text: "b" }] }, ["a", "b"]],
    ["on its summary", { summary: { bullets: [" c "] } }, ["c"]],
    ["on its catchup member", { catchup: { bullets: [{ text: "d" }] } }, ["d"]],
    ["trimmed, without the empty ones", { bullets: ["  ", { text: "" }, 4, " e "] }, ["e"]],
    ["five at most", { bullets: ["1", "2", "3", "4", "5", "6"] }, ["1", "2", "3", "4", "5"]],
    ["none on null", null, []],
  ])("reads the bullets %s", (_, answer, bullets) => {
    expect(bulletsOf(answer)).toEqual(bullets);
  });

  it("cuts each bullet to 280 characters", () => {
    const [cut] = bulletsOf({ bullets: ["é".repeat(300)] });
    expect([...(cut as string)]).toHaveLength(280);
  });

  it("counts only what is not the user's own", () => {
    const messages: RoomMessage[] = [
      { id: 4, role: "agent", from_id: "a1" },
      { id: 5, role: "user", from_id: "me" },
      { id: 6, from_id: "system" },
      { id: 7, role: "user", from_id: "them" },
      { id: 8, role: "agent", from_id: "a1" },
    ];
    const ids = (self: { memberId: string | null; name: string | null }) =>
      unseenOf(messages, 4, self).map((m) => m.id);
    expect(ids({ memberId: "me", name: null })).toEqual([7, 8]);
    // without a self id, people's messages from this user or nobody are the user's own
    expect(
      unseenOf(
        [
          { id: 9, role: "user", from_agent: "Jo" },
          { id: 10, role: "user" },
        ],
        4,
        { memberId: null, name: "Jo" },
      ),
    ).toEqual([]);
    expect(unseenOf(messages, null, { memberId: "me", name: null })).toEqual([]);
  });
});
