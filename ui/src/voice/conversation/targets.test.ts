import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatController } from "../../chat/controller";
import type { ChatThread } from "../../chat/records";
import type { MockBridge } from "../../core/mockBridge";
import { installMockBridge } from "../../core/testing";
import type { FrameStore } from "../../frame/store";
import { RoomPoster } from "../../rooms/poster";
import { RoomSession } from "../../rooms/session";
import { chatReplies, chatTarget, roomReplies, roomTarget } from "./targets";

describe("targets", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = installMockBridge();
  });

  it("a chat send goes through sendSpoken with the voice context", async () => {
    const sendSpoken = vi.fn(() => Promise.resolve());
    const target = chatTarget({ sendSpoken } as unknown as ChatController, "agent-1");
    const context = { mode: "conversation" as const, last_heard: "Sure.", interrupted: true };
    await target.send("Hello from the microphone", context);
    expect(sendSpoken).toHaveBeenCalledWith("agent-1", "Hello from the microphone", context);
  });

  it("a live dispatch keeps its origin id and a withdraw removes its queue item", async () => {
    const withdrawn = vi.fn();
    const sendSpoken = vi.fn(
      (_a: string, _t: string, _c: unknown, hooks: { onQueued?: (w: () => void) => void }) => {
        hooks.onQueued?.(withdrawn);
        return Promise.resolve();
      },
    );
    const chat = { sendSpoken, thread: () => ({ contextId: "ctx-9" }) } as unknown as ChatController;
    const target = chatTarget(chat, "agent-1");
    const context = {
      mode: "live" as const,
      last_heard: "" as const,
      talker_said: "" as const,
      interrupted: false as const,
    };
    const onFront = vi.fn();
    await target.sendLive("Hi", context, "0b8f3c1e-2d4a-4f6b-9c7d-1e2f3a4b5c6d", onFront);
    await target.sendLive("Again", context, null);
    expect(sendSpoken.mock.calls[0]![3]).toMatchObject({
      messageId: "0b8f3c1e-2d4a-4f6b-9c7d-1e2f3a4b5c6d",
      onFront,
    });
    expect(sendSpoken.mock.calls[1]![3]).not.toHaveProperty("messageId");
    target.withdraw("0b8f3c1e-2d4a-4f6b-9c7d-1e2f3a4b5c6d");
    target.withdraw("0b8f3c1e-2d4a-4f6b-9c7d-1e2f3a4b5c6d");
    expect(withdrawn).toHaveBeenCalledOnce();
    expect(target.contextId()).toBe("ctx-9");
  });

  it("a Room post carries only the Room and the text", async () => {
    bridge.answer("post_room_message", { messages: [] });
    const poster = new RoomPoster(new RoomSession({} as FrameStore, "room_1"));
    await roomTarget(poster).send(" Hello Room ");
    expect(bridge.callsOf("post_room_message")).toEqual([{ roomId: "room_1", text: "Hello Room" }]);
  });

  it("a streamed reply and its final message are one reply", () => {
    const thread = {
      messages: [
        { role: "agent", text: "Before.", ts: 1 },
        { role: "user", text: "Hi", ts: 100, id: "m1" },
        { role: "agent", text: "Done. All good.", ts: 101, originMessageId: "m1" },
      ],
      streaming: true,
      mirror: null,
      liveText: "Next",
      liveOriginMessageId: "m2",
      liveProgress: { text: "Looking it up" },
    } as unknown as ChatThread;
    expect(chatReplies(thread, 50_000)).toEqual({
      replies: [
        { id: "turn:m1", text: "Done. All good.", final: true, startedAt: 101_000 },
        { id: "turn:m2", text: "Next", final: false },
      ],
      working: true,
      progress: "Looking it up",
    });
  });
});

describe("Room replies", () => {
  it("speak only the chosen Agent's replies since the voice began", () => {
    const messages = [
      { id: 1, ts: 10, role: "agent", from_id: "ada", text: "Earlier." },
      { id: 2, ts: 100, role: "user", from_id: "me", text: "Hi" },
      { id: 3, ts: 101, role: "agent", from_id: "ada", text: "Hello." },
      { id: 4, ts: 102, role: "agent", from_id: "bo", text: "Hi there." },
    ];
    expect(roomReplies(messages, 50_000, "ada")).toEqual([
      { id: "room:3", text: "Hello.", final: true, startedAt: 101_000 },
    ]);
    expect(roomReplies(messages, 50_000, null).map((r) => r.id)).toEqual(["room:3", "room:4"]);
  });
});
