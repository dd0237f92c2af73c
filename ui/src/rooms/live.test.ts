import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SIGNED_IN } from "../chat/chatTestKit";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { flushPromises, installMockBridge } from "../core/testing";
import { readStatus } from "../frame/records";
import { createFrameStore, type FrameStore } from "../frame/store";
import { createToasts, type Toasts } from "../frame/toasts";
import { CAPTION_MS, STOP_FAILED, TRANSCRIPT_EVENT } from "./live";

const ROOM = "room_1";
const GONE = "This Room was deleted, or you’re no longer in it.";

interface Kit {
  bridge: MockBridge;
  store: FrameStore;
  toasts: Toasts;
  push(type: string, fields?: Record<string, unknown>): void;
  state(): ReturnType<FrameStore["roomsLive"]["state"]>;
  count(cmd: string): number;
}

let off: () => void = () => {};

function kit(): Kit {
  const bridge = installMockBridge();
  bridge
    .answer("list_rooms", { rooms: [{ id: ROOM, title: "Plans" }] })
    .answer("get_room", { room: { id: ROOM }, contract: null, active_turns: [] })
    .answer("cancel_room_turn", null)
    .answer("report_ui_signal", null)
    .answer("list_my_agents", [])
    .answer("list_jobs", { jobs: [] })
    .answer("needs_you_list", { items: [] })
    .answer("chat_live_turns", { retention_policies: [], turns: [] });
  const toasts = createToasts();
  const store = createFrameStore({ trust: createStreamTrust(), toasts });
  store.setStatus(readStatus(SIGNED_IN)!);
  store.rooms.value = [
    { id: ROOM, title: "Plans" },
    { id: "room_2", title: "Other" },
  ];
  off = store.roomsLive.start();
  return {
    bridge,
    store,
    toasts,
    push: (type, fields = {}) => store.onStreamFrame({ type, room_id: ROOM, ...fields }),
    state: () => store.roomsLive.state(ROOM),
    count: (cmd) => bridge.callsOf(cmd).length,
  };
}

async function opened(k: Kit, room = ROOM): Promise<void> {
  k.store.openRoom(room);
  await flushPromises();
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  off();
  vi.useRealTimers();
});

describe("expiry", () => {
  it("a caption goes 8 s after its last revision", () => {
    const k = kit();
    const caption = (revision: number, text: string) =>
      k.push("room.session.caption", { session_id: "s", participant_id: "p", text, revision });
    caption(1, "Hello");
    vi.advanceTimersByTime(5_000);
    caption(2, "Hello there");
    vi.advanceTimersByTime(CAPTION_MS - 5_000);
    expect(k.state().captions["s:p"]?.text).toBe("Hello there");
    vi.advanceTimersByTime(5_000);
    expect(k.state().captions).toEqual({});
  });

  it("a bidding round goes after max(wait, 5) + 15 s unless a newer one began", () => {
    const k = kit();
    k.push("room.bids.start", { candidates: ["ada"], wait_s: 2 });
    vi.advanceTimersByTime(19_999);
    expect(k.state().bidding).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(k.state().bidding).toBeNull();

    k.push("room.bids.start", { candidates: ["ada"], wait_s: 2 });
    vi.advanceTimersByTime(10_000);
    k.push("room.bids.start", { candidates: ["bo"], wait_s: 30 });
    vi.advanceTimersByTime(10_000);
    expect(k.state().bidding?.candidates).toEqual([{ id: "bo", display: "bo" }]);
    vi.advanceTimersByTime(35_000);
    expect(k.state().bidding).toBeNull();
  });
});

describe("the open room", () => {
  it("opening re-reads the room's turns and starts its finals anew", async () => {
    const k = kit();
    k.bridge.answer("get_room", {
      contract: { version: 4 },
      active_turns: [{ turn_seq: 2, speaker_id: "ada", text: "Half", delta_seq: 3, cancelable: true }],
    });
    await opened(k);
    expect(k.bridge.callsOf("get_room")).toEqual([{ roomId: ROOM }]);
    expect([k.state().speaker?.text, k.state().contract]).toEqual(["Half", { version: 4 }]);
    k.push("room.message", { id: 1, text: "One", from_id: "ada", meta: { turn_seq: 2 } });
    expect(k.state().finals.map((m) => m.text)).toEqual(["One"]);
    k.store.openNow();
    expect(k.state().finals).toEqual([]);
  });

  it("a turn start without its cancelable flag re-reads the open room once the service is known to send one", async () => {
    const k = kit();
    await opened(k);
    k.push("room.turn.start", { speaker_id: "ada", turn_seq: 1 });
    await flushPromises();
    expect(k.count("get_room")).toBe(1);

    k.bridge.answer("get_room", { active_turns: [{ turn_seq: 1, speaker_id: "ada", cancelable: true }] });
    k.push("stream.resync");
    await flushPromises();
    const before = k.count("get_room");
    k.push("room.turn.start", { speaker_id: "ada", turn_seq: 2, cancelable: false });
    k.push("room.turn.start", { speaker_id: "bo", turn_seq: 3, room_id: "room_2" });
    await flushPromises();
    expect(k.count("get_room")).toBe(before);
    k.push("room.turn.start", { speaker_id: "ada", turn_seq: 4 });
    await flushPromises();
    expect(k.count("get_room")).toBe(before + 1);
  });

  it("a resync re-reads the open room and turns what ended unseen into notices", async () => {
    const k = kit();
    await opened(k);
    k.push("room.turn.start", { speaker_id: "ada", turn_seq: 1 });
    k.push("room.turn.delta", { speaker_id: "ada", turn_seq: 1, delta_seq: 0, delta: "Draft" });
    k.push("agent.presence", { agent: "x", stream_seq: 3 });
    k.push("agent.presence", { agent: "x", stream_seq: 5 });
    await flushPromises();
    expect(k.bridge.callsOf("get_room")).toEqual([{ roomId: ROOM }, { roomId: ROOM }]);
    expect(k.state().notices.map((n) => n.reason)).toEqual(["reconnect_unconfirmed"]);
    expect(k.state().live).toEqual({});
  });

  it("messages count on a room unless it is open, and reach the page as transcript events", async () => {
    const k = kit();
    const seen: unknown[] = [];
    const listen = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener(TRANSCRIPT_EVENT, listen);
    await opened(k);
    k.push("room.message", { id: 1, text: "here" });
    k.push("room.message", { id: 2, text: "there", room_id: "room_2" });
    k.push("room.transcript.segment", { segment: 1 });
    window.removeEventListener(TRANSCRIPT_EVENT, listen);
    expect(k.store.roomUnread.value).toEqual({ room_2: 1 });
    expect(seen.map((d) => (d as { type: string }).type)).toEqual([
      "room.message",
      "room.message",
      "room.transcript.segment",
    ]);
  });
});

describe("the rooms list", () => {
  it("each patch shows at once and is followed by one re-read", async () => {
    // the archive lands two re-reads in: 2 s later
    vi.setSystemTime(1_700_000_000_500);
    const k = kit();
    k.bridge.delay("list_rooms", 1_000);
    const patches: Array<[string, Record<string, unknown>, Record<string, unknown>]> = [
      ["room.updated", { title: "Renamed" }, { title: "Renamed" }],
      ["room.status", { status: "closed", paused: true }, { status: "closed", paused: true }],
      ["room.archived", {}, { archived: true, archived_at: 1_700_000_002 }],
      ["room.unarchived", {}, { archived: false, archived_at: null }],
    ];
    for (const [type, fields, want] of patches) {
      const reads = k.count("list_rooms");
      k.push(type, fields);
      expect(k.store.rooms.value[0]).toMatchObject(want);
      await vi.advanceTimersByTimeAsync(1_000);
      expect([type, k.count("list_rooms") - reads]).toEqual([type, 1]);
    }
    expect(k.count("get_room")).toBe(0);
  });

  it("deleting the open room closes it with a notice; another room just leaves the list", async () => {
    const k = kit();
    await opened(k);
    k.push("room.presence", { user_id: "u1", present: true });
    k.push("room.deleted", { room_id: "room_2" });
    expect([k.store.place.value.room, k.toasts.current.value]).toEqual([ROOM, null]);
    k.push("room.deleted");
    expect(k.store.place.value.room).toBeNull();
    expect(k.toasts.current.value?.text).toBe(GONE);
    expect(k.store.rooms.value).toEqual([]);
    expect(k.store.roomsLive.states.value).toEqual({});
    await flushPromises();
    expect(k.count("list_rooms")).toBe(2);
  });
});

describe("stopping a turn", () => {
  it("marks the turn stopping; a failure restores the mark, is reported and comes back", async () => {
    const k = kit();
    await opened(k);
    k.push("room.turn.start", { speaker_id: "ada", turn_seq: 3, cancelable: true });
    await k.store.roomsLive.stopTurn(ROOM, { turnSeq: 3, speakerId: "ada" });
    expect(k.bridge.callsOf("cancel_room_turn")).toEqual([{ roomId: ROOM, turnSeq: 3, speakerId: "ada" }]);
    expect(k.state().speaker?.stopping).toBe(true);

    k.push("room.turn.start", { speaker_id: "bo", turn_seq: 4, cancelable: true });
    k.bridge.delay("cancel_room_turn", 100).rejectOnce("cancel_room_turn", "HTTP 409: turn already ended");
    const stop = k.store.roomsLive.stopTurn(ROOM, { turnSeq: 4, speakerId: "bo" });
    expect(k.state().live["4:bo"]?.stopping).toBe(true);
    const failed = expect(stop).rejects.toBe("HTTP 409: turn already ended");
    await vi.advanceTimersByTimeAsync(100);
    await failed;
    expect([k.state().live["4:bo"]?.stopping, k.state().live["3:ada"]?.stopping]).toEqual([false, true]);
    expect(k.bridge.callsOf("report_ui_signal")).toEqual([
      { code: STOP_FAILED, severity: "error", errorClass: null, frames: null, attrs: null },
    ]);
  });
});

describe("the account", () => {
  it("sign-out clears every room, and a re-read that lands later changes nothing", async () => {
    const k = kit();
    k.bridge.delay("get_room", 500).answer("get_room", { active_turns: [{ speaker_id: "ada", text: "x" }] });
    k.store.openRoom(ROOM);
    k.push("room.session.caption", { session_id: "s", participant_id: "p", text: "Hi" });
    k.push("room.bids.start", { candidates: ["ada"] });
    k.push("room.typing", { room_id: "room_2", actor_id: "u1", typing: true });
    k.store.setStatus(readStatus({ ...SIGNED_IN, signedIn: false })!);
    expect(k.store.roomsLive.states.value).toEqual({});
    await vi.advanceTimersByTimeAsync(60_000);
    expect(k.store.roomsLive.states.value).toEqual({});
  });

  it("another account drops the rooms' state too", () => {
    const k = kit();
    k.push("room.presence", { user_id: "u1", present: true });
    k.store.dropOpenAccountState();
    expect(k.store.roomsLive.states.value).toEqual({});
  });
});
