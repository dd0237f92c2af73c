import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "../core/testing";
import { NO_PLACE } from "../frame/store";
import { AGENT, chatKit, type ChatKit } from "./chatTestKit";
import { createThread } from "./records";

const NOW = new Date("2026-12-01T10:00:00Z").getTime();
const BOB = "https://cell.test/a/bob/";

let k: ChatKit;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  k = chatKit();
  k.store.agents.value = [
    ...k.store.agents.value,
    { name: "bob", displayName: "Bob", url: BOB, online: true, lifecycle: null } as never,
  ];
  k.store.threads.value = [AGENT, BOB];
  k.store.agentRoster.threadState.value = {
    ...k.store.agentRoster.threadState.value,
    [BOB]: { ...createThread(BOB, {}, "Bob"), historyTouched: NOW },
  };
  k.chat.patch(AGENT, () => ({ contextId: "ctx-1" }));
});
afterEach(() => {
  k.stop();
  vi.useRealTimers();
});

// Each report as [agent name, typing].
const reports = () =>
  k.bridge.callsOf("me_typing").map((a) => {
    const { agent, typing } = a as { agent: string; typing: boolean };
    return [agent, typing];
  });

describe("typing reports", () => {
  it("say typing when the text becomes non-blank, again at most every 4 s, and stop when it is blank", () => {
    k.chat.setDraft(AGENT, " ");
    expect(reports()).toEqual([]);
    k.chat.setDraft(AGENT, "h");
    expect(k.bridge.callsOf("me_typing")[0]).toEqual({
      deviceId: expect.any(String),
      agent: "ada",
      typing: true,
      contextId: "ctx-1",
    });
    vi.advanceTimersByTime(3_999);
    k.chat.setDraft(AGENT, "he");
    expect(reports()).toEqual([["ada", true]]);
    vi.advanceTimersByTime(1);
    k.chat.setDraft(AGENT, "hel");
    expect(reports()).toEqual([
      ["ada", true],
      ["ada", true],
    ]);
    k.chat.setDraft(AGENT, "");
    k.chat.setDraft(AGENT, "");
    expect(reports().at(-1)).toEqual(["ada", false]);
    expect(reports()).toHaveLength(3);
    k.chat.setDraft(AGENT, "again");
    expect(reports().at(-1)).toEqual(["ada", true]);
  });

  it("stop when another agent's composer takes over, when the chat closes and on submission", async () => {
    k.chat.setDraft(AGENT, "hello");
    k.chat.setDraft(BOB, "hi bob");
    expect(reports()).toEqual([
      ["ada", true],
      ["ada", false],
      ["bob", true],
    ]);

    k.store.place.value = { ...NO_PLACE, conversation: BOB };
    k.chat.setDraft(BOB, "");
    k.chat.setDraft(AGENT, "");
    k.store.place.value = { ...NO_PLACE, conversation: AGENT };
    k.chat.setDraft(AGENT, "typing here");
    k.store.place.value = NO_PLACE;
    expect(reports().slice(3)).toEqual([
      ["bob", false],
      ["ada", true],
      ["ada", false],
    ]);

    k.store.place.value = { ...NO_PLACE, conversation: AGENT };
    k.bridge.answer("send_message_stream", () => new Promise(() => {}));
    k.chat.setDraft(AGENT, "send this");
    await k.chat.submit(AGENT);
    await flushPromises(10);
    expect(reports().slice(6)).toEqual([
      ["ada", true],
      ["ada", false],
    ]);
  });
});
