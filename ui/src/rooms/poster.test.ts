import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../core/bridge";
import { createCellWakeGate } from "../core/cellWake";
import type { MockBridge } from "../core/mockBridge";
import { reportSignal } from "../core/reports";
import { flushPromises, installMockBridge } from "../core/testing";
import type { FrameStore } from "../frame/store";
import { POST_FAILED, RoomPoster, TYPING_IDLE_MS } from "./poster";
import { RoomSession } from "./session";

vi.mock("../core/reports", async (original) => ({
  ...(await original<typeof import("../core/reports")>()),
  reportSignal: vi.fn(),
}));

const ROOM = "room_1";
const MINE = { id: 7, ts: 100, role: "user", from_id: "user_1", text: "Hello Room" };
const TAKING_LONG =
  "An Agent in this Room is taking longer than usual to wake up, so your message wasn’t posted. It’s back in the composer; try again in a moment.";
const UNCONFIRMED =
  "An Agent in this Room was waking up when you posted, and Vantor couldn’t confirm your message went through. Check the Room before you post it again.";
const waking = (body: Record<string, unknown>) => `HTTP 503 (post room message): ${JSON.stringify(body)}`;

let bridge: MockBridge;
let session: RoomSession;
let poster: RoomPoster;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  bridge
    .answer("room_typing", null)
    .answer("get_room_messages", { messages: [MINE], next_before: null, has_more: false });
  // The post needs nothing of the frame.
  session = new RoomSession({} as FrameStore, ROOM);
  poster = new RoomPoster(
    session,
    createCellWakeGate(() => invoke("wake_cell")),
  );
  vi.mocked(reportSignal).mockClear();
});

afterEach(() => {
  vi.useRealTimers();
});

const posts = () => bridge.callsOf("post_room_message");
const typing = () => bridge.callsOf("room_typing").map((a) => (a as { typing: boolean }).typing);

// Starts a post and lets it reach its first call; `sent` ends with it.
async function post(text = "  Hello Room  "): Promise<{ sent: Promise<void> }> {
  poster.edit(text);
  const sent = poster.send();
  await flushPromises();
  return { sent };
}

describe("typing reports", () => {
  it("reports the first keystroke, then stops 3 s after the last one", async () => {
    poster.edit("h");
    await vi.advanceTimersByTimeAsync(2_000);
    poster.edit("he");
    await vi.advanceTimersByTimeAsync(TYPING_IDLE_MS - 1);
    expect(typing()).toEqual([true]);
    await vi.advanceTimersByTimeAsync(1);
    expect(typing()).toEqual([true, false]);
    poster.edit("hel");
    expect(typing()).toEqual([true, false, true]);
    expect(bridge.callsOf("room_typing")[0]).toMatchObject({ roomId: ROOM, typing: true });
  });

  it("stops at once when the draft is cleared, sent or the Room left", async () => {
    poster.edit("hi");
    poster.edit("   ");
    expect(typing()).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(TYPING_IDLE_MS);
    expect(typing()).toEqual([true, false]);

    bridge.answer("post_room_message", { messages: [MINE] });
    await post();
    expect(typing()).toEqual([true, false, true, false]);

    poster.edit("again");
    poster.stop();
    poster.edit("after");
    expect(typing()).toEqual([true, false, true, false, true, false]);
  });
});

describe("posting", () => {
  it("sends the trimmed draft, clears it and merges the answer", async () => {
    bridge.answer("post_room_message", { messages: [MINE] });
    await post();
    expect(posts()).toEqual([{ roomId: ROOM, text: "Hello Room" }]);
    expect(poster.draft.value).toBe("");
    expect(session.messages.value).toEqual([MINE]);
    expect(bridge.callsOf("get_room_messages")).toHaveLength(0);
  });

  it("re-reads the first page when the post answers nothing", async () => {
    bridge.answer("post_room_message", null);
    await post();
    expect(bridge.callsOf("get_room_messages")).toEqual([{ roomId: ROOM }]);
    expect(session.messages.value).toEqual([MINE]);
  });

  it.each([
    [
      "the body's retry_after_seconds 30, clamped",
      waking({ code: "agent_waking", retry_safe: true, retry_after_seconds: 30 }),
      15_000,
    ],
    ["the hints", "HTTP 503 (post room message) [agent-waking retry-after=4 retry-safe]: asleep", 4_000],
  ])("waits for a waking Agent as %s say", async (_, error, waitMs) => {
    bridge.rejectOnce("post_room_message", error).answer("post_room_message", { messages: [MINE] });
    const { sent } = await post();
    expect(poster.waking.value).toBe(true);
    await vi.advanceTimersByTimeAsync(waitMs - 1);
    expect(posts()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await sent;
    expect(posts()).toHaveLength(2);
    expect(session.messages.value).toEqual([MINE]);
    expect([poster.waking.value, poster.error.value]).toEqual([false, null]);
    expect(reportSignal).not.toHaveBeenCalled();
  });

  it("gives up after 180 s and puts the text back into an empty composer only", async () => {
    const asleep = waking({ code: "agent_waking", retry_safe: true, retry_after_seconds: 15 });
    bridge.reject("post_room_message", asleep);
    let { sent } = await post();
    await vi.advanceTimersByTimeAsync(181_000);
    await sent;
    expect(posts()).toHaveLength(13);
    expect(poster.error.value).toBe(TAKING_LONG);
    expect(poster.draft.value).toBe("Hello Room");
    expect(reportSignal).toHaveBeenCalledWith(POST_FAILED, "error");

    // Something typed meanwhile is kept.
    ({ sent } = await post("Second try"));
    poster.edit("a new thought");
    await vi.advanceTimersByTimeAsync(181_000);
    await sent;
    expect(poster.draft.value).toBe("a new thought");
  });

  it.each([
    ["ready", 2],
    ["timeout", 1],
  ])("wakes an unavailable cell once and retries only when it is %s", async (wake, count) => {
    bridge
      .answer("wake_cell", wake)
      .rejectOnce("post_room_message", "HTTP 503 (post room message): ")
      .rejectOnce("post_room_message", "HTTP 503 (post room message): ")
      .answer("post_room_message", { messages: [MINE] });
    await (
      await post()
    ).sent;
    expect(bridge.callsOf("wake_cell")).toHaveLength(1);
    expect(posts()).toHaveLength(count);
    expect(poster.error.value === null).toBe(false);
    expect(reportSignal).toHaveBeenCalledWith(POST_FAILED, "error");
  });

  it.each([
    ["after the send", waking({ code: "agent_waking_after_send", retry_safe: true }), UNCONFIRMED],
    ["without retry-safe", waking({ code: "agent_waking", retry_after_seconds: 2 }), TAKING_LONG],
    ["hinted without retry-safe", "HTTP 503 (post room message) [agent-waking]: asleep", TAKING_LONG],
  ])("never sends again a post that may be in the Room: waking %s", async (_, error, sentence) => {
    bridge.answer("wake_cell", "ready").reject("post_room_message", error);
    const { sent } = await post();
    await vi.advanceTimersByTimeAsync(200_000);
    await sent;
    expect(posts()).toHaveLength(1);
    expect(bridge.callsOf("wake_cell")).toHaveLength(0);
    expect(poster.error.value).toBe(sentence);
    expect(poster.draft.value).toBe("");
    expect(reportSignal).toHaveBeenCalledExactlyOnceWith(POST_FAILED, "error");
  });

  it("shows any other error's message", async () => {
    bridge.reject("post_room_message", 'HTTP 422 (post room message): {"detail": "text too long"}');
    await (
      await post()
    ).sent;
    expect(poster.error.value).toContain("text too long");
    expect(reportSignal).toHaveBeenCalledWith(POST_FAILED, "error");
  });
});
