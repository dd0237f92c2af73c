import { describe, expect, it } from "vitest";
import { deviceId } from "../core/identity";
import { flushPromises } from "../core/testing";
import { AGENT, chatKit, type ChatKit } from "./chatTestKit";
import type { ChatEntry } from "./records";

const FOREIGN = { agent: "ada", origin_device: "other-device", origin_message_id: "m-1", task_id: "t-1" };

function frames(k: ChatKit, ...list: Array<Record<string, unknown>>): void {
  for (const f of list) k.store.onStreamFrame({ ...FOREIGN, ...f });
}

const start = { type: "chat.turn.start", ts: 100 };
const delta = (seq: number, extra: Record<string, unknown>) => ({ type: "chat.turn.delta", seq, ...extra });

describe("mirroring another device's turn", () => {
  it("draws the turn as it runs and settles it into one reply", () => {
    const k = chatKit();
    frames(
      k,
      { type: "chat.message", body: "How was March?", ts: 99 },
      start,
      delta(1, { delta: "Looking" }),
      delta(2, { delta: " at March" }),
      delta(1, { kind: "status", text: "Reading the sheet" }),
      delta(3, { kind: "voice", text: "One moment" }),
      delta(2, { kind: "progress", progress: { done: 1, total: 3 } }),
    );
    expect(k.thread().mirror).toMatchObject({
      taskId: "t-1",
      text: "Looking at March",
      steps: ["Reading the sheet", "💬 One moment"],
      progress: { done: 1, total: 3 },
    });
    expect(k.thread().mirrorTaskId).toBe("t-1");
    expect(k.store.replying.value.has(AGENT)).toBe(true);

    frames(k, { type: "chat.turn.final", text: "Up 4%.", state: "completed", ts: 110, receipt: { cost: 1 } });
    expect(k.thread().mirror).toBeNull();
    expect(k.thread().messages).toEqual([
      { role: "user", text: "How was March?", ts: 99, originMessageId: "m-1" },
      {
        role: "agent",
        text: "Up 4%.",
        ts: 110,
        state: "completed",
        originMessageId: "m-1",
        receipt: { cost: 1 },
      },
    ]);
    // the same final again, or one for an origin already answered, adds nothing
    frames(k, start, { type: "chat.turn.final", text: "Up 4% again.", ts: 111 });
    expect(k.thread().messages).toHaveLength(2);
    expect(k.thread().mirror).toBeNull();
  });

  it("keeps each kind's high-water mark, and replaces text when asked", () => {
    const k = chatKit();
    frames(
      k,
      start,
      delta(2, { delta: "abc" }),
      delta(2, { delta: "again" }),
      delta(1, { delta: "older" }),
      delta(3, { delta: "" }),
      delta(5, { kind: "status", text: "five" }),
      delta(4, { kind: "status", text: "four" }),
      delta(5, { kind: "status", text: "five again" }),
      delta(6, { kind: "progress" }),
      delta(4, { delta: "fresh", replace: true }),
    );
    expect(k.thread().mirror).toMatchObject({ text: "fresh", steps: ["five", "five again"], progress: null });
  });

  it("a cancel shows the mirror stopping; a failed final is marked failed, a cancelled one not", () => {
    const k = chatKit();
    frames(k, start, delta(1, { delta: "partial" }), { type: "chat.turn.cancel" });
    expect(k.thread().mirror?.status).toBe("stopping…");
    frames(k, { type: "chat.turn.final", text: "gave up", state: "failed", ts: 120 });
    expect(k.thread().messages.at(-1)).toMatchObject({ text: "gave up", state: "failed", error: true });
    frames(k, start, {
      type: "chat.turn.final",
      origin_message_id: "m-2",
      text: "stopped",
      state: "canceled",
    });
    expect(k.thread().messages.at(-1)?.error).toBeUndefined();
  });

  it.each<[string, Record<string, unknown>, (k: ChatKit) => void, boolean]>([
    ["a foreign device's turn", {}, () => {}, true],
    [
      "this window's own message",
      {},
      (k) => k.chat.sendTurn({ agentId: AGENT, text: "hi", originMessageId: "m-1" }),
      false,
    ],
    [
      "this device, task known here",
      { origin_device: deviceId() },
      (k) => k.chat.ownTaskIds.add("t-1"),
      false,
    ],
    ["this device, no task", { origin_device: deviceId(), task_id: "" }, () => {}, false],
    ["this device, a task of another window", { origin_device: deviceId() }, () => {}, true],
    ["another agent", { agent: "bo" }, () => {}, false],
    ["older than the erase cutoff", { ts: 50 }, (k) => k.chat.erase(AGENT, 60), false],
  ])("%s: mirrored %s", (_, extra, before, mirrored) => {
    const k = chatKit();
    k.bridge.answer("send_message_stream", new Promise(() => {}));
    before(k);
    // A send of this window makes the thread stream; that alone would hide the rest.
    k.chat.patch(AGENT, () => ({ streaming: false }));
    frames(k, { ...start, ...extra }, { ...delta(1, { delta: "text" }), ...extra });
    expect(k.thread().mirror !== null).toBe(mirrored);
  });

  it("leaves a thread that streams its own turn alone", () => {
    const k = chatKit();
    k.chat.patch(AGENT, () => ({ streaming: true }));
    frames(k, start, { type: "chat.message", body: "from afar" }, { type: "chat.turn.final", text: "done" });
    expect(k.thread().mirror).toBeNull();
    expect(k.thread().messages).toEqual([]);
  });

  it("stops a mirrored turn: the service hears which message, the task is cancelled", async () => {
    const k = chatKit();
    k.bridge.answer("cancel_remote_task", null);
    k.chat.patch(AGENT, () => ({ contextId: "ctx-1" }));
    frames(k, { type: "chat.message", body: "Tell me", ts: 10 }, start, delta(1, { delta: "Sure" }));
    k.chat.stop(AGENT);
    await flushPromises();
    expect(k.bridge.callsOf("stop_chat_turn")).toEqual([
      { agent: "ada", contextId: "ctx-1", messageId: "m-1" },
    ]);
    expect(k.bridge.callsOf("cancel_remote_task")).toEqual([{ agentId: AGENT, taskId: "t-1" }]);
    expect(k.thread().mirror?.status).toBe("stopping…");
    expect(k.chat.isStopped("m-1")).toBe(true);
    // the turn ends the way the other device reports it
    frames(k, { type: "chat.turn.final", text: "Stopped here.", state: "canceled", ts: 12 });
    expect(k.thread().messages.map((m: ChatEntry) => [m.role, m.text])).toEqual([
      ["user", "Tell me"],
      ["agent", "Stopped here."],
    ]);
  });
});
