import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { accountAgentKey, accountScope } from "../core/storage";
import { flushPromises, installMockBridge } from "../core/testing";
import { FrameContext } from "../frame/store";
import { AGENT, chatKit, deferred, SIGNED_IN, type ChatKit } from "./chatTestKit";
import { ChatView } from "./ChatView";
import { CONTEXT_PREFIX, TOPIC_PREFIX } from "./history";
import type { ChatEntry } from "./records";

const SCOPE = accountScope(SIGNED_IN.baseUrl, SIGNED_IN.email)!;
const NOW = new Date("2026-12-01T10:00:00Z").getTime();
const contextKey = accountAgentKey(CONTEXT_PREFIX, SCOPE, AGENT);
const topicKey = accountAgentKey(TOPIC_PREFIX, SCOPE, AGENT);
const settle = () => act(() => flushPromises(30));
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

let kits: ChatKit[] = [];
function kit(options?: Parameters<typeof chatKit>[0]): ChatKit {
  const k = chatKit(options);
  kits.push(k);
  return k;
}
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  localStorage.clear();
});
afterEach(() => {
  kits.forEach((k) => k.stop());
  kits = [];
  vi.useRealTimers();
});

const row = (i: number, extra: Partial<ChatEntry> = {}): ChatEntry => ({
  role: i % 2 ? "agent" : "user",
  text: `row ${i}`,
  ts: NOW / 1000 - 1000 + i,
  id: `r${i}`,
  cursor: `c${i}`,
  originMessageId: `o${Math.floor(i / 2)}`,
  ...extra,
});

// A chat with two rows in context "ctx-old"; the new topic's context is "ctx-new".
function withRows(): ChatKit {
  const k = kit();
  localStorage.setItem(contextKey, "ctx-old");
  k.chat.patch(AGENT, () => ({ messages: [row(0), row(1)], contextId: "ctx-old" }));
  k.bridge.answer("set_context", (args: unknown) =>
    (args as { reason: string }).reason === "new_chat" ? "ctx-new" : "ctx-old",
  );
  return k;
}

const reasons = (k: ChatKit) => k.bridge.callsOf("set_context").map((a) => (a as { reason: string }).reason);

describe("starting a new topic", () => {
  it("is refused while the agent answers, locally or on another device", async () => {
    for (const answering of [{ streaming: true }, { mirror: { taskId: "t1" } }]) {
      const k = withRows();
      k.chat.patch(AGENT, () => answering);
      await k.chat.startNewTopic(AGENT);
      expect(k.toasts.current.value?.text).toBe("Ada is still answering, so a new topic wasn’t started.");
      expect(reasons(k)).toEqual([]);
      expect(k.thread().messages).toHaveLength(2);
      k.stop();
    }
  });

  it("goes back to the old context when a message went out meanwhile", async () => {
    const k = withRows();
    const newChat = deferred();
    k.bridge.answerOnce("set_context", () => newChat.promise);
    k.bridge.answer("send_message_stream", () => new Promise(() => {}));
    const starting = k.chat.startNewTopic(AGENT);
    void k.chat.sendTurn({ agentId: AGENT, text: "one more thing" });
    await settle();
    newChat.resolve("ctx-new");
    await starting;
    await settle();
    expect(k.toasts.current.value?.text).toBe(
      "Your message went into this topic, so a new one wasn’t started.",
    );
    expect(k.bridge.callsOf("set_context")).toEqual([
      { agentId: AGENT, contextId: null, reason: "new_chat" },
      { agentId: AGENT, contextId: "ctx-old", reason: "restore" },
    ]);
    expect(k.thread().messages.map((m) => m.text)).toContain("row 0");
    expect(localStorage.getItem(topicKey)).toBeNull();
  });

  it("empties the thread into the new context, and Undo 5 s later brings the rows back", async () => {
    const k = withRows();
    k.chat.patch(AGENT, () => ({ attachments: ["/tmp/a.txt"], timelineHasMore: true }));
    await k.chat.startNewTopic(AGENT);
    const thread = k.thread();
    expect(thread.messages).toEqual([]);
    expect(thread.attachments).toEqual([]);
    expect(thread.contextId).toBe("ctx-new");
    expect(thread.topicEarlier).toBe(true);
    expect(thread.timelineHasMore).toBe(false);
    expect(localStorage.getItem(contextKey)).toBe("ctx-new");
    expect(JSON.parse(localStorage.getItem(topicKey)!)).toBe(NOW / 1000);
    const toast = k.toasts.current.value!;
    expect(toast.text).toBe("Started a new topic");
    expect(toast.action?.label).toBe("Undo");

    // The agent reaches out in the new topic meanwhile: that row stays after Undo.
    k.chat.patch(AGENT, () => ({
      messages: [{ role: "agent", text: "by the way", ts: NOW / 1000 + 2, id: "x" }],
    }));
    await advance(5_000);
    const reads = k.bridge.callsOf("agent_timeline").length;
    k.toasts.act(toast.id);
    await settle();
    expect(k.thread().messages.map((m) => m.text)).toEqual(["row 0", "row 1", "by the way"]);
    expect(k.thread().contextId).toBe("ctx-old");
    expect(k.thread().timelineHasMore).toBe(true);
    expect(reasons(k)).toEqual(["new_chat", "restore"]);
    expect(k.bridge.callsOf("set_context")[1]).toEqual({
      agentId: AGENT,
      contextId: "ctx-old",
      reason: "restore",
    });
    expect(k.bridge.callsOf("agent_timeline").length).toBe(reads + 1);
    expect(localStorage.getItem(contextKey)).toBe("ctx-old");
    expect(localStorage.getItem(topicKey)).toBeNull();
  });

  it("stays once the new topic was used", async () => {
    const uses: [string, (k: ChatKit) => void][] = [
      [
        "a user row",
        (k) => k.chat.patch(AGENT, () => ({ messages: [{ role: "user", text: "new", ts: NOW / 1000 + 1 }] })),
      ],
      [
        "a queued message",
        (k) =>
          k.chat.patch(AGENT, () => ({
            queue: [
              {
                id: "q1",
                text: "later",
                submittedAt: NOW / 1000,
                status: "queued",
                reason: "",
                view: null,
                voiceContext: null,
                verify: false,
                verifyAfter: 0,
              },
            ],
          })),
      ],
      ["a reply streaming", (k) => k.chat.patch(AGENT, () => ({ streaming: true }))],
    ];
    for (const [what, use] of uses) {
      const k = withRows();
      await k.chat.startNewTopic(AGENT);
      const toast = k.toasts.current.value!;
      use(k);
      k.toasts.act(toast.id);
      await settle();
      expect(k.toasts.current.value?.text, what).toBe(
        "A message was already sent in the new topic, so it stays.",
      );
      expect(k.thread().contextId, what).toBe("ctx-new");
      expect(reasons(k), what).toEqual(["new_chat"]);
      k.stop();
    }
  });

  it("says so, with the details, when the service refuses", async () => {
    const k = withRows();
    k.bridge.rejectOnce("set_context", "HTTP 500 (set context): upstream gone away");
    await k.chat.startNewTopic(AGENT);
    const toast = k.toasts.current.value!;
    expect(toast.text.startsWith("Couldn’t start a new topic.")).toBe(true);
    expect(toast.action?.label).toBe("Details");
    expect(k.thread().messages).toHaveLength(2);
    expect(localStorage.getItem(contextKey)).toBe("ctx-old");
  });

  it("is what the palette's entry starts", async () => {
    const k = withRows();
    k.store.hooks.startNewTopic(AGENT);
    await settle();
    expect(k.thread().contextId).toBe("ctx-new");
  });
});

describe("a stored topic start", () => {
  it("newer than all history shows only the way to the earlier messages, which brings them back", async () => {
    localStorage.setItem(topicKey, JSON.stringify(NOW / 1000 + 60));
    const bridge = installMockBridge();
    bridge.answerOnce(
      "agent_timeline",
      JSON.stringify({ version: 2, messages: [row(0), row(1)].map((r) => ({ ...r, context_id: "ctx-0" })) }),
    );
    const k = kit({ restore: true, bridge });
    render(
      <FrameContext.Provider value={k.store}>
        <ChatView agentId={AGENT} />
      </FrameContext.Provider>,
    );
    await settle();
    expect(k.thread().messages).toEqual([]);
    expect(screen.queryByText("row 0")).toBeNull();
    const earlier = screen.getByRole("button", { name: "New topic · Show earlier messages" });
    fireEvent.click(earlier);
    await settle();
    expect(screen.getByText("row 0")).toBeTruthy();
    expect(screen.getByText("row 1")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "New topic · Show earlier messages" })).toBeNull();
    expect(localStorage.getItem(topicKey)).toBeNull();
  });
});
