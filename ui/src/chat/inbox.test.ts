import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "../core/testing";
import { NO_PLACE } from "../frame/store";
import { AGENT, chatKit, type ChatKit } from "./chatTestKit";
import { readInbox } from "./inbox";

const NOW = new Date("2026-12-01T10:00:00Z").getTime();
const BOB = "https://cell.test/a/bob/";
const settle = () => flushPromises(30);

let k: ChatKit;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  k = chatKit({});
  k.store.agents.value = [
    ...k.store.agents.value,
    { name: "bob", displayName: "Bob", url: BOB, online: true, lifecycle: null } as never,
  ];
});
afterEach(() => {
  k.stop();
  vi.useRealTimers();
});

const entry = (id: string | number, extra: Record<string, unknown> = {}) => ({
  id,
  room_id: null,
  source_agent: "ada",
  body: `note ${id}`,
  created_at: NOW / 1000 - 60,
  read_at: null,
  in_thread: false,
  kind: "message",
  metadata: {},
  ...extra,
});

async function fetched(answer: unknown): Promise<void> {
  k.bridge.answerOnce("fetch_inbox", answer);
  await k.chat.inbox.fetch();
  await settle();
}

const reachOuts = () =>
  k
    .thread()
    .messages.filter((m) => m.id?.startsWith("reachout-"))
    .map((m) => m.id);

describe("reading the inbox", () => {
  it("takes both answer forms", () => {
    const list = [entry(1), entry(2, { room_id: "r1", read_at: 1 })];
    expect(readInbox({ messages: list })).toEqual(readInbox(list));
    expect(readInbox(list).map((m) => [m.id, m.roomId, m.read])).toEqual([
      ["1", null, false],
      ["2", "r1", true],
    ]);
    expect(readInbox({ nothing: true })).toEqual([]);
    expect(readInbox([{ body: "no id" }])).toEqual([]);
  });
});

describe("unread counts", () => {
  it("count by room and by agent name, none for what is open, and known counts win", async () => {
    k.store.place.value = { ...k.store.place.value, room: "r-open" };
    k.store.roomUnread.value = { "r-known": 7 };
    await fetched({
      messages: [
        entry(1, { room_id: "r1" }),
        entry(2, { room_id: "r1" }),
        entry(3, { room_id: "r1", read_at: NOW / 1000 }),
        entry(4, { room_id: "r-open" }),
        entry(5, { room_id: "r-known" }),
        entry(6, { source_agent: "bob" }),
        entry(7, { source_agent: "bob", in_thread: true }),
        entry(8, { source_agent: "ada" }),
        entry(9, { source_agent: "nobody" }),
      ],
    });
    expect(k.store.roomUnread.value).toEqual({ r1: 2, "r-known": 7 });
    expect(k.store.agentRoster.unread.value).toEqual({ [BOB]: 2 });

    k.store.agentRoster.unread.value = { [BOB]: 1 };
    await fetched([entry(10, { source_agent: "bob" }), entry(11, { source_agent: "bob" })]);
    expect(k.store.agentRoster.unread.value).toEqual({ [BOB]: 1 });
  });

  it("drop for a room the rooms screen opens, which tells the service", () => {
    k.store.roomUnread.value = { r1: 3, r2: 1 };
    k.store.markRoomRead("r1");
    expect(k.store.roomUnread.value).toEqual({ r2: 1 });
    expect(k.bridge.callsOf("mark_inbox_read")).toEqual([{ roomId: "r1" }]);
  });
});

describe("reach-outs", () => {
  // Ada's chat is loaded but another place is shown: her messages stay unread.
  beforeEach(() => {
    k.store.place.value = NO_PLACE;
  });

  const approval = (state: string, expires: number) => ({
    kind: "needs_input",
    metadata: { approval_request: { run_id: "run1", approval_id: "a1", state, expires_at: expires } },
  });

  it("go into the chat when pending, settled ones only within the loaded range", async () => {
    const oldest = NOW / 1000 - 600;
    k.chat.patch(AGENT, () => ({
      messages: [{ role: "user", text: "hello", ts: oldest, id: "u1" }],
      timelineHasMore: true,
    }));
    await fetched([
      entry("unread"),
      entry("open-approval", {
        read_at: 1,
        ...approval("requested", NOW / 1000 + 600),
        created_at: oldest - 30,
      }),
      entry("expired-approval", {
        read_at: 1,
        ...approval("requested", NOW / 1000 - 1),
        created_at: NOW / 1000 - 50,
      }),
      entry("settled-old", { read_at: 1, created_at: oldest - 60 }),
      entry("in-room", { room_id: "r1" }),
      entry("in-thread", { in_thread: true }),
      entry("empty", { body: "" }),
    ]);
    expect(reachOuts()).toEqual(["reachout-open-approval", "reachout-unread", "reachout-expired-approval"]);
    const rows = k.thread().messages;
    expect(rows.map((m) => m.ts)).toEqual([...rows.map((m) => m.ts)].sort((a, b) => a - b));
    expect(rows.find((m) => m.id === "reachout-open-approval")?.approval).toEqual({
      run_id: "run1",
      approval_id: "a1",
      state: "requested",
      expires_at: NOW / 1000 + 600,
    });
    expect(rows.find((m) => m.id === "reachout-unread")).toMatchObject({
      role: "agent",
      text: "note unread",
    });

    // Without older history, a settled one older than every row has its place too.
    k.chat.patch(AGENT, (th) => ({ timelineHasMore: false, messages: [...th.messages] }));
    await fetched([entry("settled-older", { read_at: 1, created_at: oldest - 90 })]);
    expect(reachOuts()[0]).toBe("reachout-settled-older");
  });

  it("keep at most 20 pending per agent, take an id once and skip a text the chat already shows", async () => {
    k.chat.patch(AGENT, () => ({
      messages: [{ role: "agent", text: "Your report is ready", ts: 1, id: "a1" }],
    }));
    const many = Array.from({ length: 25 }, (_, i) => entry(i, { created_at: NOW / 1000 - 100 + i }));
    await fetched(many);
    const ids = reachOuts();
    expect(ids).toHaveLength(20);
    expect(ids[0]).toBe("reachout-5");

    await fetched([entry(24, { body: "changed since" }), entry("dup", { body: "Your report is ready" })]);
    expect(
      k
        .thread()
        .messages.filter((m) => m.id === "reachout-24")
        .map((m) => m.text),
    ).toEqual(["note 24"]);
    expect(reachOuts()).not.toContain("reachout-dup");
  });

  it("are not taken twice when the tail beyond the window holds them", async () => {
    k.chat.patch(AGENT, () => ({
      messages: [{ role: "user", text: "older", ts: 1, id: "u1" }],
      historyTail: [{ role: "agent", text: "note 1", ts: NOW / 1000 - 60, id: "reachout-1" }],
      historyHasNewer: true,
    }));
    await fetched([entry(1)]);
    expect(reachOuts()).toEqual([]);
  });

  it("settle once the chat is opened, so an emptied thread does not take them again", async () => {
    k.chat.patch(AGENT, () => ({ messages: [{ role: "user", text: "hi", ts: 1, id: "u1" }] }));
    await fetched([entry("plain"), entry("asks", approval("requested", NOW / 1000 + 600))]);
    expect(reachOuts()).toEqual(["reachout-plain", "reachout-asks"]);
    await k.store.open(AGENT);
    await settle();
    k.chat.patch(AGENT, () => ({ messages: [] }));
    await settle();
    expect(reachOuts()).toEqual(["reachout-asks"]);

    // Arriving while the chat is open, a message is read at once.
    await fetched([entry("while-open", { created_at: NOW / 1000 - 1 })]);
    k.chat.patch(AGENT, () => ({ messages: [] }));
    await settle();
    expect(reachOuts()).toEqual(["reachout-asks"]);
  });

  it("wait for the chat's history to be read", async () => {
    k.chat.patch(AGENT, () => ({ historyTouched: undefined }));
    await fetched([entry(1)]);
    expect(reachOuts()).toEqual([]);
    k.chat.patch(AGENT, () => ({ historyTouched: NOW }));
    await settle();
    expect(reachOuts()).toEqual(["reachout-1"]);
  });
});
