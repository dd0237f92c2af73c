import { describe, expect, it } from "vitest";
import type { StreamFrame } from "../core/streamTrust";
import { patchRooms } from "./list";
import { expireBidding, expireCaption, reconcileRoom, reduceRoom, type ReduceContext } from "./reduce";
import { EMPTY_ROOM, quietNoteOf, type RoomLiveState } from "./state";

const ROOM = "room_1";
const OPEN: ReduceContext = { now: 1_000, open: true };

type Frame = Record<string, unknown> & { type: string };
const f = (type: string, fields: Record<string, unknown> = {}): StreamFrame => ({
  type,
  room_id: ROOM,
  ...fields,
});

function run(frames: Frame[], state: RoomLiveState = EMPTY_ROOM, ctx: ReduceContext = OPEN): RoomLiveState {
  return frames.reduce((s, frame) => reduceRoom(s, frame, ctx), state);
}

const start = (speaker: string, seq: number, extra: Record<string, unknown> = {}) =>
  f("room.turn.start", {
    speaker_id: speaker,
    turn_seq: seq,
    speaker_display: speaker.toUpperCase(),
    ...extra,
  });
const delta = (speaker: string, seq: number, deltaSeq: number, fields: Record<string, unknown>) =>
  f("room.turn.delta", { speaker_id: speaker, turn_seq: seq, delta_seq: deltaSeq, ...fields });
const say = (speaker: string, seq: number, deltaSeq: number, text: string) =>
  delta(speaker, seq, deltaSeq, { delta: text });
const ENGINE = { framework: "loop", model: "m-1", provider: "p", extra: 1 };

describe("turn deltas", () => {
  it("a text delta not above the text mark changes nothing", () => {
    const s = run([start("ada", 1), say("ada", 1, 3, "Hello")]);
    for (const stale of [
      say("ada", 1, 3, " again"),
      say("ada", 1, 2, " again"),
      delta("ada", 1, 1, { kind: "voice", text: "hi" }),
    ])
      expect(reduceRoom(s, stale, OPEN)).toBe(s);
  });

  it.each([
    {
      name: "text appends, replace replaces",
      frames: [
        say("ada", 1, 0, "Hel"),
        say("ada", 1, 1, "lo"),
        delta("ada", 1, 2, { delta: "Bye", replace: true }),
      ],
      want: { text: "Bye", steps: [], lastTextSeq: 2 },
    },
    {
      name: "status at its own mark repeats no neighbour",
      frames: [
        delta("ada", 1, 2, { kind: "status", text: "Reading" }),
        delta("ada", 1, 2, { kind: "status", text: "Reading" }),
        delta("ada", 1, 1, { kind: "status", text: "Late" }),
        delta("ada", 1, 3, { kind: "status", text: "Writing" }),
      ],
      want: { status: "Writing", steps: ["Reading", "Writing"], lastStatusSeq: 3 },
    },
    {
      name: "voice needs to be above the text and not below its own mark",
      frames: [
        say("ada", 1, 2, "Text"),
        delta("ada", 1, 2, { kind: "voice", text: "ignored: not above the text" }),
        delta("ada", 1, 4, { kind: "voice", text: "Spoken" }),
        delta("ada", 1, 3, { kind: "voice", text: "ignored: below its mark" }),
      ],
      want: { text: "Text", voice: "Spoken", steps: ["💬 Spoken"], lastVoiceSeq: 4 },
    },
    {
      name: "a newer text clears the voice",
      frames: [delta("ada", 1, 1, { kind: "voice", text: "Spoken" }), say("ada", 1, 2, "Written")],
      want: { text: "Written", voice: "", steps: ["💬 Spoken"] },
    },
    {
      name: "progress at its mark, status steps kept",
      frames: [
        delta("ada", 1, 1, { kind: "progress", progress: { done: 1 } }),
        delta("ada", 1, 0, { kind: "progress", progress: { done: 0 } }),
        delta("ada", 1, 1, { kind: "progress", progress: "not an object" }),
      ],
      want: { progress: { done: 1 }, lastProgressSeq: 1 },
    },
    {
      name: "an engine without a framework is not kept",
      frames: [
        delta("ada", 1, 0, { kind: "engine", engine: ENGINE }),
        delta("ada", 1, 0, { kind: "engine", engine: { framework: "", model: "x" } }),
      ],
      want: {
        engine: {
          framework: "loop",
          model: "m-1",
          provider: "p",
          label: null,
          model_ref: null,
          runtime_role: null,
        },
      },
    },
  ])("$name", ({ frames, want }) => {
    const s = run([start("ada", 1), ...frames]);
    expect(s.live["1:ada"]).toMatchObject(want);
    expect(s.speaker).toBe(s.live["1:ada"]);
  });

  it("a delta without a start creates the turn, which becomes the speaker", () => {
    const s = run([start("bo", 2), say("ada", 4, 0, "Hi")]);
    expect(Object.keys(s.live)).toEqual(["2:bo", "4:ada"]);
    expect(s.speaker).toMatchObject({ speakerId: "ada", display: "ada", text: "Hi", lastStatusSeq: -1 });
  });

  it("a turn start clears bidding and quiet; cancel marks the turn stopping", () => {
    const s = run([
      f("room.idle", { reason: "settled" }),
      f("room.bids.start", { candidates: ["ada"] }),
      start("ada", 1, { cancelable: true }),
      f("room.turn.cancel", { speaker_id: "ada", turn_seq: 1 }),
      f("room.turn.cancel", { speaker_id: "ada" }),
    ]);
    expect([s.bidding, s.quiet]).toEqual([null, null]);
    expect(s.live["1:ada"]).toMatchObject({ cancelable: true, stopping: true, display: "ADA" });
    expect(s.speaker?.stopping).toBe(true);
    expect(run([start("ada", 1, { cancelable: "yes" })]).live["1:ada"]).not.toHaveProperty("cancelable");
  });
});

describe("room messages", () => {
  const two = [start("ada", 1), say("ada", 1, 0, "a"), start("bo", 2), say("bo", 2, 0, "b")];
  const notice = (key: string) => ({ key, turnSeq: 0, speakerId: "x", speakerDisplay: "X", reason: "empty" });

  it.each([
    {
      name: "by turn and author",
      frames: two,
      msg: { from_id: "ada", meta: { turn_seq: 1 } },
      left: ["2:bo"],
    },
    {
      name: "by author when the turn differs",
      frames: two,
      msg: { from_id: "bo", meta: { turn_seq: 9 } },
      left: ["1:ada"],
    },
    {
      name: "an unknown author ends nothing",
      frames: two.slice(0, 2),
      msg: { from_id: "pat" },
      left: ["1:ada"],
    },
    { name: "no author, two live: nothing ends", frames: two, msg: {}, left: ["1:ada", "2:bo"] },
    { name: "no author, one live: it ends", frames: two.slice(0, 2), msg: {}, left: [] },
  ])("ends the live turn $name", ({ frames, msg, left }) => {
    const s = run([...frames, f("room.message", { id: 7, text: "done", ...msg })]);
    expect(Object.keys(s.live)).toEqual(left);
    expect(s.speaker).toBe(left.length ? s.live[left[left.length - 1] as string] : null);
    expect(s.finals).toHaveLength(1);
  });

  it("the final inherits the turn's engine and steps, its notices go and a person's message ends the quiet", () => {
    const before = run([
      start("ada", 3),
      delta("ada", 3, 0, { kind: "engine", engine: ENGINE }),
      delta("ada", 3, 1, { kind: "status", text: "Searching" }),
      f("room.recall", { speaker_id: "ada", refs: [{ id: "r1" }] }),
    ]);
    const s0: RoomLiveState = {
      ...before,
      notices: [notice("3:ada"), notice("5:bo")],
      quiet: { reason: "settled", wrapped_up: false, suggest_archive: null },
    };
    const s = reduceRoom(
      s0,
      f("room.message", { id: 7, text: "Found it", role: "agent", from_agent: "ada" }),
      OPEN,
    );
    expect(s.finals[0]).toMatchObject({
      id: 7,
      conversation_id: ROOM,
      type: "room.message",
      text: "Found it",
      from_id: null,
      refs: [{ id: "r1" }],
      meta: { steps: ["Searching"] },
      engine: { framework: "loop" },
    });
    expect(s.notices.map((n) => n.key)).toEqual(["5:bo"]);
    expect(s.quiet).not.toBeNull();
    expect(s.recalled).toEqual({});
    const own = reduceRoom(
      s,
      f("room.message", { id: 8, text: "Thanks", role: "user", from_id: "u1" }),
      OPEN,
    );
    expect([own.quiet, own.finals[1]?.refs]).toEqual([null, []]);
    // the message's own steps and engine win
    const kept = reduceRoom(
      before,
      f("room.message", { from_id: "ada", meta: { steps: ["Own"], engine: { framework: "other" } } }),
      OPEN,
    );
    expect([kept.finals[0]?.meta["steps"], kept.finals[0]?.engine?.framework]).toEqual([["Own"], "other"]);
  });

  it("only the open room keeps finals; a live transcript marks the protocol", () => {
    const closed = run([f("room.message", { id: 1, text: "x" })], EMPTY_ROOM, { now: 0, open: false });
    expect([closed.finals, closed.transcriptProtocol]).toEqual([[], false]);
    const live = { live_transcript: { version: 2, segments: [] } };
    expect(run([f("room.message", { meta: live })]).transcriptProtocol).toBe(true);
    expect(
      run([f("room.message", { meta: { live_transcript: { version: 1.5, segments: [] } } })])
        .transcriptProtocol,
    ).toBe(false);
    expect(run([f("room.transcript.segment")]).transcriptProtocol).toBe(true);
  });
});

describe("silent turns and idle rooms", () => {
  it.each([
    { name: "with live text", frames: [say("ada", 1, 0, "draft")], silent: {}, reasons: ["empty"] },
    {
      name: "had_text and a reason",
      frames: [start("ada", 1)],
      silent: { had_text: true, reason: "over_budget" },
      reasons: ["over_budget"],
    },
    { name: "no text", frames: [start("ada", 1)], silent: {}, reasons: [] },
    {
      name: "a notice already there",
      frames: [
        say("ada", 1, 0, "x"),
        f("room.turn.silent", { speaker_id: "ada", turn_seq: 1, reason: "errored" }),
      ],
      silent: {},
      reasons: ["errored"],
    },
  ])("a silent turn leaves a notice: $name", ({ frames, silent, reasons }) => {
    const s = run([
      start("bo", 0),
      ...frames,
      f("room.turn.silent", { speaker_id: "ada", turn_seq: 1, ...silent }),
    ]);
    expect(s.notices.map((n) => n.reason)).toEqual(reasons);
    expect(Object.keys(s.live)).toEqual(["0:bo"]);
    expect(s.speaker?.speakerId).toBe("bo");
  });

  it("idle turns every texted live turn into a round_ended notice and clears speaker and bidding", () => {
    const s = run([
      start("ada", 1),
      say("ada", 1, 0, "one"),
      start("bo", 2),
      say("bo", 2, 0, "two"),
      start("cy", 3),
      f("room.bids.start", { candidates: ["ada"] }),
      f("room.idle", { reason: "turn_limit", limit: 4, wrapped_up: true }),
    ]);
    expect(s.notices.map((n) => [n.key, n.reason, n.speakerDisplay])).toEqual([
      ["1:ada", "round_ended", "ADA"],
      ["2:bo", "round_ended", "BO"],
    ]);
    expect([s.live, s.speaker, s.bidding]).toEqual([{}, null, null]);
    expect(s.quiet).toEqual({ reason: "turn_limit", limit: 4, wrapped_up: true, suggest_archive: null });
  });

  it.each([
    [{ reason: "settled" }, { reason: "settled", wrapped_up: false, suggest_archive: null }],
    [
      { reason: "sleepy", suggest_archive: { why: "Work done" } },
      { reason: null, wrapped_up: false, suggest_archive: { why: "Work done" } },
    ],
    [{ reason: "sleepy" }, null],
    [{ suggest_archive: { why: "" } }, null],
    [{ suggest_archive: "yes" }, null],
  ])("the quiet note of %j", (source, want) => {
    expect(quietNoteOf(source)).toEqual(want);
  });

  it("an idle event without a note keeps the quiet one", () => {
    const s = run([f("room.idle", { reason: "stopped" }), f("room.idle", { reason: "odd" })]);
    expect(s.quiet?.reason).toBe("stopped");
  });
});

describe("presence, typing, bidding and captions", () => {
  it("a person who leaves loses the typing mark; typing counts only people", () => {
    const s = run([
      f("room.typing", { actor_id: "u1", typing: true, display: "Pat" }),
      f("room.typing", { actor_id: "u2", typing: true }),
      f("room.typing", { actor_id: "a1", typing: true, kind: "agent" }),
      f("room.presence", { user_id: "u1", present: true }),
      f("room.presence", { user_id: "u2", present: false }),
    ]);
    expect([s.presence, s.typing]).toEqual([{ u1: true, u2: false }, { u1: "Pat" }]);
    expect(reduceRoom(s, f("room.typing", { actor_id: "u1", typing: false }), OPEN).typing).toEqual({});
  });

  it("a bidding round keeps unique candidates and expires only while current", () => {
    const s = run([
      f("room.bids.start", {
        candidates: [{ id: "ada", display: "Ada" }, "bo", { id: "ada" }, { id: "" }],
        wait_s: -3,
        by_human: true,
      }),
    ]);
    const round = s.bidding!;
    expect(round).toEqual({
      candidates: [
        { id: "ada", display: "Ada" },
        { id: "bo", display: "bo" },
      ],
      waitS: 0,
      byHuman: true,
      startedAt: 1_000,
    });
    const newer = run([f("room.bids.start", { candidates: ["cy"], wait_s: 10 })], s);
    expect(expireBidding(newer, round)).toBe(newer);
    expect(expireBidding(s, round).bidding).toBeNull();
    expect(run([f("room.bids")], s).bidding).toBeNull();
  });

  it("a caption expires only with its revision unchanged", () => {
    const s = run([f("room.session.caption", { session_id: "s", participant_id: "p", text: "Hi" })]);
    expect(s.captions["s:p"]).toEqual({
      sessionId: "s",
      participantId: "p",
      display: "Participant",
      text: "Hi",
      revision: 1,
    });
    const revised = run(
      [f("room.session.caption", { session_id: "s", participant_id: "p", text: "Hi all", revision: 2 })],
      s,
    );
    expect(expireCaption(revised, "s:p", 1)).toBe(revised);
    expect(expireCaption(revised, "s:p", 2).captions).toEqual({});
    expect(
      run([f("room.session.caption", { session_id: "s", participant_id: "p", text: "x", room_id: "" })]),
    ).toBe(EMPTY_ROOM);
  });

  it("contract events replace the contract; room.updated keeps the record; a removed member's turns go", () => {
    const s = run([
      f("room.contract.created", { contract: { version: 1 } }),
      f("room.lead.transferred", { contract: { version: 2 } }),
      f("room.lead.blocked", {}),
      f("room.updated", { room: { id: ROOM, title: "Plans" } }),
      start("ada", 1),
      start("bo", 2),
      f("room.member.removed", { member_id: "bo" }),
    ]);
    expect([s.contract, s.room, Object.keys(s.live), s.speaker?.speakerId]).toEqual([
      { version: 2 },
      { id: ROOM, title: "Plans" },
      ["1:ada"],
      "ada",
    ]);
  });
});

describe("reconciliation", () => {
  const local = run([
    start("ada", 1, { cancelable: true }),
    say("ada", 1, 5, "local text"),
    start("bo", 2),
    say("bo", 2, 1, "b"),
  ]);
  const answer = {
    contract: { version: 3 },
    active_turns: [
      { turn_seq: 1, speaker_id: "ada", text: "older", delta_seq: 5 },
      {
        turn_seq: 3,
        speaker_id: "cy",
        speaker_display: "Cy",
        text: "new",
        delta_seq: 2,
        steps: ["a", "a", "b"],
        cancelable: false,
        cancel_requested: true,
        engine: ENGINE,
      },
    ],
  };

  it("keeps a local turn at or above the service's delta_seq and takes the service's newer ones", () => {
    const { state, cancelable } = reconcileRoom(local, answer, false);
    expect(state.live["1:ada"]).toBe(local.live["1:ada"]);
    expect(state.live["3:cy"]).toMatchObject({
      display: "Cy",
      text: "new",
      steps: ["a", "b"],
      stopping: true,
      cancelable: false,
      lastTextSeq: 2,
    });
    expect([Object.keys(state.live), state.contract, state.notices, cancelable]).toEqual([
      ["1:ada", "3:cy"],
      { version: 3 },
      [],
      true,
    ]);
    const behind = reconcileRoom(
      local,
      { active_turns: [{ turn_seq: 1, speaker_id: "ada", text: "service", delta_seq: 6 }] },
      false,
    );
    expect(behind.state.live["1:ada"]).toMatchObject({ text: "service", lastTextSeq: 6, cancelable: true });
    expect(behind.cancelable).toBe(false);
  });

  it("on a resync only, unlisted local turns become reconnect_unconfirmed notices and bidding clears", () => {
    const bidding = run([f("room.bids.start", { candidates: ["cy"] })], local);
    const opened = reconcileRoom(bidding, answer, false).state;
    expect([opened.notices, opened.bidding === bidding.bidding]).toEqual([[], true]);
    const resync = reconcileRoom(bidding, answer, true).state;
    expect(resync.notices.map((n) => [n.key, n.reason])).toEqual([["2:bo", "reconnect_unconfirmed"]]);
    expect(resync.bidding).toBeNull();
    expect(reconcileRoom(bidding, { active_turns: [] }, true).cancelable).toBeNull();
  });
});

describe("rooms list patches", () => {
  const rooms = [
    { id: ROOM, title: "Plans", status: "open", members: [] },
    { id: "room_2", title: "Other" },
  ];
  it.each([
    {
      frame: f("room.updated", { title: "Renamed" }),
      want: { id: ROOM, title: "Renamed", status: "open", members: [] },
    },
    { frame: f("room.updated", { room: { id: ROOM, title: "Whole" } }), want: { id: ROOM, title: "Whole" } },
    {
      frame: f("room.member.added", { members: [{ id: "ada" }] }),
      want: { id: ROOM, title: "Plans", status: "open", members: [{ id: "ada" }] },
    },
    {
      frame: f("room.status", { status: "closed", paused: true }),
      want: { id: ROOM, title: "Plans", status: "closed", paused: true, members: [] },
    },
    { frame: f("room.status", { paused: "no" }), want: rooms[0] },
    { frame: f("room.archived", { archived_at: 5 }), want: { ...rooms[0], archived: true, archived_at: 5 } },
    { frame: f("room.archived"), want: { ...rooms[0], archived: true, archived_at: 77 } },
    { frame: f("room.unarchived"), want: { ...rooms[0], archived: false, archived_at: null } },
  ])("$frame.type patches the row (%#)", ({ frame, want }) => {
    const next = patchRooms(rooms, ROOM, frame, 77);
    expect(next).toEqual([want, rooms[1]]);
    expect(next[1]).toBe(rooms[1]);
  });

  it("a room not in the list is added only with its whole record", () => {
    expect(patchRooms(rooms, "room_9", f("room.updated", { room_id: "room_9", title: "New" }), 0)).toBe(
      rooms,
    );
    expect(
      patchRooms(rooms, "room_9", f("room.updated", { room_id: "room_9", room: { id: "room_9" } }), 0),
    ).toEqual([...rooms, { id: "room_9" }]);
    expect(patchRooms(rooms, ROOM, f("room.status"), 0)).toBe(rooms);
  });
});
