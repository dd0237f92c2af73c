import { act, fireEvent, render, screen } from "@testing-library/preact";
import { effect } from "@preact/signals";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameContext } from "../frame/store";
import { accountAgentKey, accountScope } from "../core/storage";
import { flushPromises } from "../core/testing";
import { AGENT, chatKit, deferred, result, SIGNED_IN, type ChatKit } from "./chatTestKit";
import { ChatView } from "./ChatView";
import { HELD_RULE_MS, resendWaitMs, STREAM_EVENT } from "./controller";
import { HELD_PREFIX, type HeldMessage } from "./held";
import type { ChatEntry } from "./records";

const SCOPE = accountScope(SIGNED_IN.baseUrl, SIGNED_IN.email)!;
const held = (): HeldMessage[] =>
  JSON.parse(localStorage.getItem(accountAgentKey(HELD_PREFIX, SCOPE, AGENT)) ?? "[]");
const settle = () => act(() => flushPromises(20));
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

let kits: ChatKit[] = [];
function kit(options?: Parameters<typeof chatKit>[0]): ChatKit {
  const k = chatKit(options);
  kits.push(k);
  return k;
}
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-01T10:00:00Z"));
});
afterEach(() => {
  kits.forEach((k) => k.stop());
  kits = [];
});

function stream(
  k: ChatKit,
  origin: string,
  msg: Record<string, unknown>,
  taskId: string | undefined = "task-1",
  agentId = AGENT,
) {
  k.bridge.inject(STREAM_EVENT, { agentId, originMessageId: origin, ...(taskId ? { taskId } : {}), msg });
}

// Starts a typed turn whose answer the test gives later; answers the origin id.
async function startTurn(k: ChatKit, text = "hi", command = "send_message_stream") {
  const answer = deferred();
  k.bridge.answerOnce(command, () => answer.promise);
  k.chat.setDraft(AGENT, text);
  await k.chat.submit(AGENT);
  await settle();
  const call = k.bridge.callsOf(command).at(-1) as Record<string, unknown>;
  return { origin: call["originMessageId"] as string, answer, call };
}

const agentRows = (k: ChatKit) => k.thread().messages.filter((m) => m.role === "agent");

describe("the composer", () => {
  function renderChat(k: ChatKit) {
    render(
      <FrameContext.Provider value={k.store}>
        <ChatView agentId={AGENT} />
      </FrameContext.Provider>,
    );
    return screen.getByLabelText("Message Ada") as HTMLTextAreaElement;
  }

  it("sends on Enter, not on Shift+Enter nor while an input method composes", async () => {
    const k = kit();
    k.bridge.answer("send_message_stream", () => new Promise(() => {}));
    const area = renderChat(k);
    fireEvent.input(area, { target: { value: "line one" } });
    fireEvent.keyDown(area, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(area, { key: "Enter", isComposing: true });
    fireEvent.keyDown(area, { key: "Enter", keyCode: 229 });
    await settle();
    expect(k.bridge.callsOf("send_message_stream")).toHaveLength(0);
    fireEvent.keyDown(area, { key: "Enter" });
    await settle();
    const [call] = k.bridge.callsOf("send_message_stream") as Array<Record<string, unknown>>;
    expect(call).toMatchObject({ agentId: AGENT, text: "line one", attachments: [], voiceContext: null });
    expect(typeof call?.["contextId"]).toBe("string");
    expect(area.value).toBe("");
    // While the reply runs the composer offers queue-or-interrupt and a stop.
    expect(screen.getByLabelText("Send, queue, or interrupt")).toBeTruthy();
    expect(screen.getByLabelText("Stop Ada’s reply")).toBeTruthy();
    expect(area.placeholder).toBe("Add a message");
  });

  it("keeps the send button off without text or attachment and for a computer without AI", async () => {
    const k = kit();
    renderChat(k);
    expect((screen.getByLabelText("Send message to Ada") as HTMLButtonElement).disabled).toBe(true);
    const noAi = kit({ agent: { purpose: "computer", aiChosen: false, canChooseAi: true } });
    cleanupRender();
    const area = renderChat(noAi);
    expect(area.disabled).toBe(true);
    expect(area.placeholder).toBe("Choose how it thinks to chat");
  });

  it("stores the draft as it is typed and gives it back to an empty composer", async () => {
    const k = kit();
    const area = renderChat(k);
    fireEvent.input(area, { target: { value: "not done yet" } });
    const key = accountAgentKey("a2a.chat.draft.v1:", SCOPE, AGENT);
    expect(JSON.parse(localStorage.getItem(key)!)).toMatchObject({ text: "not done yet" });
    k.chat.setDraft(AGENT, "");
    expect(localStorage.getItem(key)).toBeNull();
  });
});

function cleanupRender() {
  document.body.innerHTML = "";
}

describe("submission with the held-locally rule", () => {
  function restingReply(k: ChatKit, minutesAgo: number) {
    const ts = (Date.now() - minutesAgo * 60_000) / 1000;
    k.chat.patch(AGENT, () => ({
      messages: [
        { role: "user", text: "earlier", ts, originMessageId: "o-1" },
        {
          role: "agent",
          text: "resting",
          ts,
          originMessageId: "o-1",
          error: true,
          errorCode: "agent_resting",
          deliveryInterrupted: true,
        },
      ] satisfies ChatEntry[],
    }));
  }

  it("holds a message written 20 minutes after a resting failure, and sends it once the rule lapses", async () => {
    const k = kit();
    k.bridge.answer("send_message_stream", () => new Promise(() => {}));
    restingReply(k, 20);
    k.chat.setDraft(AGENT, "are you back?");
    await k.chat.submit(AGENT);
    await settle();
    expect(k.bridge.callsOf("send_message_stream")).toHaveLength(0);
    expect(k.thread().queue).toMatchObject([
      { text: "are you back?", status: "queued", reason: "held locally" },
    ]);
    expect(held()).toMatchObject([{ text: "are you back?", status: "queued" }]);
    await tick(10 * 60_000 + 20);
    expect(k.bridge.callsOf("send_message_stream")).toMatchObject([
      { text: "are you back?", originMessageId: k.thread().messages.at(-1)?.originMessageId },
    ]);
    expect(held()).toEqual([]);
  });

  it("sends at once when the failure is older than 30 minutes or the message carries files", async () => {
    const k = kit();
    k.bridge.answer("send_message_stream", () => new Promise(() => {}));
    restingReply(k, HELD_RULE_MS / 60_000 + 1);
    k.chat.setDraft(AGENT, "now?");
    await k.chat.submit(AGENT);
    await settle();
    expect(k.bridge.callsOf("send_message_stream")).toHaveLength(1);
  });
});

describe("stream merge", () => {
  it("coalesces chunks 10 ms apart into one update of the live text", async () => {
    const k = kit();
    const { origin } = await startTurn(k);
    const seen: string[] = [];
    const off = effect(() => void seen.push(k.store.agentRoster.threadState.value[AGENT]?.liveText ?? ""));
    stream(k, origin, { type: "chunk", text: "Hel" });
    await tick(10);
    stream(k, origin, { type: "chunk", text: "lo" });
    expect(k.thread().liveText).toBe("");
    await tick(50);
    off();
    expect(k.thread().liveText).toBe("Hello");
    expect([...new Set(seen)]).toEqual(["", "Hello"]);
    expect(k.thread().activeTaskId).toBe("task-1");
    expect(k.thread().routeState).toBe("connected");
  });

  it("adds a repeated status once, and ignores events of unknown origin, other agents and other accounts", async () => {
    const k = kit();
    const { origin } = await startTurn(k);
    stream(k, origin, { type: "status", text: "Reading" });
    stream(k, origin, { type: "status", text: "Reading" });
    stream(k, origin, { type: "voice", text: "On it" });
    expect(k.thread().liveSteps).toEqual(["Reading", "💬 On it"]);
    const before = k.thread();
    stream(k, "someone-else", { type: "status", text: "x" });
    stream(k, origin, { type: "status", text: "x" }, "task-1", "https://cell.test/a/bo/");
    stream(k, origin, { type: "status", text: "y" }, "task-other");
    k.store.status.value = { ...k.store.status.value!, email: "sam@example.com" };
    stream(k, origin, { type: "status", text: "z" });
    expect(k.thread()).toBe(before);
  });

  it("replace_text drops waiting chunks; an interrupting disposition restarts the live turn for the new task", async () => {
    const k = kit();
    const { origin } = await startTurn(k);
    stream(k, origin, { type: "chunk", text: "draft" });
    stream(k, origin, { type: "replace_text", text: "Final" });
    await tick(60);
    expect(k.thread().liveText).toBe("Final");
    k.chat.patch(AGENT, (th) => ({
      queue: [
        {
          id: "m-2",
          text: "also",
          submittedAt: 0,
          status: "pending_disposition",
          reason: "",
          view: null,
          voiceContext: null,
          verify: false,
          verifyAfter: 0,
        },
        ...th.queue,
      ],
    }));
    stream(k, origin, { type: "status", text: "old" });
    stream(
      k,
      origin,
      { type: "disposition", info: { decision: "interrupt", client_msg_id: "m-2" } },
      "task-2",
    );
    expect(k.thread()).toMatchObject({
      activeTaskId: "task-2",
      liveOriginMessageId: "m-2",
      liveText: "",
      liveSteps: [],
      streaming: true,
      queue: [],
    });
    expect(k.chat.ownTaskIds.has("task-2")).toBe(true);
  });
});

describe("result merge", () => {
  it("appends the reply with the turn's extras and switches to the recovery context", async () => {
    const k = kit();
    const { origin, answer } = await startTurn(k);
    stream(k, origin, { type: "status", text: "Looking" });
    stream(k, origin, {
      type: "engine",
      model: "m1",
      source: "cheap_lane",
      trust_class: "",
      provider_label: "Lab",
    });
    stream(k, origin, { type: "recall", refs: [{ episode_id: "e1" }, { episode_id: "e1" }] });
    answer.resolve(result({ recovery_context_id: "ctx-new", files: [{ name: "a.txt", uri: "file://a" }] }));
    await settle();
    const reply = agentRows(k)[0]!;
    expect(reply).toMatchObject({
      text: "Hello Pat",
      state: "completed",
      originMessageId: origin,
      steps: ["Looking"],
      refs: [{ episode_id: "e1" }],
      lowerCost: true,
    });
    expect(reply.engine).toMatchObject({ model: "m1", provider_label: "Lab" });
    expect(reply.engine).not.toHaveProperty("trust_class");
    expect(k.thread()).toMatchObject({
      streaming: false,
      contextId: "ctx-new",
      liveText: "",
      activeTaskId: null,
    });
    expect(localStorage.getItem(accountAgentKey("a2a.chat.ctx.v2:", SCOPE, AGENT))).toBe("ctx-new");
    expect(k.thread().messages.filter((m) => m.role === "user")).toHaveLength(1);
  });

  it("says an empty unfinished reply didn’t finish, and reports it once per context and message", async () => {
    const k = kit();
    for (let i = 0; i < 2; i++) {
      const { answer } = await startTurn(k, "same words");
      answer.resolve(result({ text: "", state: "failed", context_id: null }));
      await settle();
    }
    expect(agentRows(k).map((r) => r.text)).toEqual([
      "This reply didn’t finish. Try sending your message again.",
      "This reply didn’t finish. Try sending your message again.",
    ]);
    expect(agentRows(k)[0]!.error).toBe(true);
    const reports = k.bridge.callsOf("submit_report") as Array<{ payload: Record<string, unknown> }>;
    expect(reports).toHaveLength(1);
    expect(reports[0]!.payload).toMatchObject({
      source: "client_auto",
      agent: "ada",
      agent_url: AGENT,
      is_error: true,
    });
    expect(JSON.stringify(reports[0])).not.toContain("same words");
  });

  it.each([
    ["a resting code", "agent_resting", { errorCode: "agent_resting", deliveryInterrupted: true }],
    ["an updating agent", "agent_updating", { errorCode: "agent_updating", deliveryInterrupted: true }],
    ["a moving code on a message with files", "runtime_draining", { errorCode: "runtime_draining_resend" }],
  ])("marks a reply that failed with %s", async (_, code, expected) => {
    const k = kit();
    const answer = deferred();
    k.bridge.answerOnce("send_message_stream", () => answer.promise);
    k.chat.patch(AGENT, () => ({
      draft: "hi",
      attachments: code === "runtime_draining" ? ["/home/pat/a.txt"] : [],
    }));
    await k.chat.submit(AGENT);
    answer.resolve(result({ text: "", state: "failed", reason_code: code }));
    await settle();
    expect(agentRows(k)[0]).toMatchObject(expected);
    expect(k.thread().queue).toEqual([]);
  });

  it("registers a resume candidate for an interrupted reply when the card resumes turns", async () => {
    const k = kit({ card: { resume: true } });
    const { origin, answer } = await startTurn(k);
    answer.resolve(
      result({
        text: "",
        state: "failed",
        reason_code: "connection_interrupted",
        delivery_interrupted: true,
        error: "Connection interrupted before the agent reported a final result.",
      }),
    );
    await settle();
    expect(k.chat.candidate(AGENT)).toMatchObject({ origin });
    expect(agentRows(k)[0]).toMatchObject({ deliveryInterrupted: true, errorCode: "delivery_interrupted" });
    expect(k.chat.ownTaskIds.has("task-1")).toBe(false);
  });

  it("keeps the live turn when an interrupting message has taken over", async () => {
    const k = kit();
    const { origin, answer } = await startTurn(k);
    stream(
      k,
      origin,
      { type: "disposition", info: { decision: "interrupt", client_msg_id: "m-2" } },
      "task-2",
    );
    answer.resolve(result({ task_id: "task-1", state: "canceled", text: "" }));
    await settle();
    expect(k.thread()).toMatchObject({ streaming: true, activeTaskId: "task-2" });
  });

  it("notifies a reply when the window has no focus, and counts it unread when another chat is open", async () => {
    const k = kit({ chat: { hasFocus: () => false } });
    k.bridge
      .answer("plugin:notification|is_permission_granted", false)
      .answer("plugin:notification|request_permission", "granted");
    const { answer } = await startTurn(k);
    k.store.place.value = { ...k.store.place.value, conversation: null };
    answer.resolve(result({ text: "x".repeat(200) }));
    await settle();
    const [note] = k.bridge.callsOf("plugin:notification|notify") as Array<{
      options: { title: string; body: string };
    }>;
    expect(note?.options.title).toBe("Ada replied");
    expect([...note!.options.body]).toHaveLength(140);
    expect(k.store.agentRoster.unread.value[AGENT]).toBe(1);
  });
});

describe("the failure road and the waking retry", () => {
  it("shows the error as the reply row and checks the route", async () => {
    const k = kit();
    const answer = deferred();
    k.bridge.answerOnce("send_message_stream", () => answer.promise);
    k.chat.setDraft(AGENT, "hi");
    await k.chat.submit(AGENT);
    answer.reject("agent.not_connected: Not connected to x.");
    await settle();
    expect(agentRows(k)[0]).toMatchObject({ error: true });
    expect(agentRows(k)[0]!.text).not.toBe("");
    expect(k.thread().streaming).toBe(false);
    expect(k.bridge.callsOf("submit_report")).toHaveLength(1);
  });

  it("uses send_message for a card without streaming and shows the waking line while it retries", async () => {
    const k = kit({ card: { streaming: false } });
    k.bridge.rejectOnce(
      "send_message",
      'HTTP 503 [agent-waking retry-safe retry-after=4]: {"error":"agent_waking"}',
    );
    k.bridge.answerOnce("send_message", result({ text: "Morning" }));
    k.chat.setDraft(AGENT, "wake up");
    void k.chat.submit(AGENT);
    await settle();
    expect(k.thread().liveVoice).toBe("Waking Ada…");
    await tick(3_900);
    expect(k.bridge.callsOf("send_message")).toHaveLength(1);
    await tick(200);
    await settle();
    expect(k.bridge.callsOf("send_message")).toHaveLength(2);
    expect(k.thread().liveVoice).toBe("");
    expect(agentRows(k)[0]?.text).toBe("Morning");
  });

  it("gives up the waking retry as soon as the person stops", async () => {
    const k = kit();
    k.bridge.reject(
      "send_message_stream",
      'HTTP 503 [agent-waking retry-safe retry-after=10]: {"error":"agent_waking","wake_state":"restarting"}',
    );
    k.chat.setDraft(AGENT, "hi");
    void k.chat.submit(AGENT);
    await settle();
    expect(k.thread().liveVoice).toBe(
      "Ada is restarting. Your message will send automatically when they’re back.",
    );
    k.chat.stop(AGENT);
    await tick(300);
    expect(k.bridge.callsOf("send_message_stream")).toHaveLength(1);
    expect(k.thread().streaming).toBe(false);
  });
});

describe("stop", () => {
  it("calls stop_chat_turn with the turn's origin, then cancel_task, and disables itself", async () => {
    const k = kit();
    const { origin, call } = await startTurn(k);
    k.chat.stop(AGENT);
    k.chat.stop(AGENT);
    expect(k.thread().stopping).toBe(true);
    const calls = k.bridge.commands().filter((c) => c === "stop_chat_turn" || c === "cancel_task");
    expect(calls).toEqual(["stop_chat_turn", "cancel_task"]);
    expect(k.bridge.callsOf("stop_chat_turn")[0]).toEqual({
      agent: "ada",
      contextId: call["contextId"],
      messageId: origin,
    });
    expect(k.bridge.callsOf("cancel_task")[0]).toEqual({ agentId: AGENT });
    expect(k.chat.isStopped(origin)).toBe(true);
  });

  it("does not resend a stopped turn that ended with a moving code", async () => {
    const k = kit();
    const { answer } = await startTurn(k);
    k.chat.stop(AGENT);
    answer.resolve(result({ text: "", state: "failed", reason_code: "agent_moving" }));
    await settle();
    expect(k.thread().queue).toEqual([]);
    expect(agentRows(k)[0]?.errorCode).toBe("agent_moving_resend");
  });
});

describe("automatic resend and the queue drain", () => {
  it("resends after 15, 30, 60 then 120 s, and after two hours puts the text in the draft", async () => {
    expect([1, 2, 3, 4, 5, 9].map(resendWaitMs)).toEqual([15_000, 30_000, 60_000, 120_000, 120_000, 120_000]);
    const k = kit();
    const moving = result({ text: "", state: "failed", reason_code: "agent_moving" });
    k.bridge.answer("send_message_stream", moving);
    k.chat.setDraft(AGENT, "move along");
    await k.chat.submit(AGENT);
    await settle();
    const origin = (k.bridge.callsOf("send_message_stream")[0] as Record<string, unknown>)["originMessageId"];
    expect(k.thread().queue).toMatchObject([{ id: origin, status: "queued", verify: true }]);
    expect(held()).toMatchObject([{ id: origin, status: "queued" }]);
    const sends = () => k.bridge.callsOf("send_message_stream").length;
    await tick(14_900);
    expect(sends()).toBe(1);
    await tick(200);
    expect(sends()).toBe(2);
    expect((k.bridge.callsOf("send_message_stream")[1] as Record<string, unknown>)["originMessageId"]).toBe(
      origin,
    );
    // One user row for the message, whatever the number of tries.
    expect(k.thread().messages.filter((m) => m.role === "user")).toHaveLength(1);
    await tick(30_100);
    expect(sends()).toBe(3);
    await tick(60_100);
    expect(sends()).toBe(4);
    await tick(120_100);
    expect(sends()).toBe(5);
    await tick(2 * 60 * 60_000);
    const total = sends();
    expect(total).toBeLessThan(5 + 62);
    expect(k.thread().queue).toEqual([]);
    expect(k.thread().draft).toBe("move along");
    await tick(10 * 60_000);
    expect(sends()).toBe(total);
  });

  it("re-reads the history before resending, and tries again 30 s later when that read fails", async () => {
    const latestHistory = vi
      .fn<(id: string) => Promise<readonly ChatEntry[]>>()
      .mockRejectedValueOnce("HTTP 502: bad gateway");
    const k = kit({ chat: { latestHistory } });
    k.bridge.answerOnce(
      "send_message_stream",
      result({ text: "", state: "failed", reason_code: "runtime_draining" }),
    );
    k.bridge.answer("send_message_stream", () => new Promise(() => {}));
    k.chat.setDraft(AGENT, "hello?");
    await k.chat.submit(AGENT);
    await settle();
    const origin = k.thread().queue[0]!.id;
    await tick(15_020);
    expect(latestHistory).toHaveBeenCalledTimes(1);
    expect(k.bridge.callsOf("send_message_stream")).toHaveLength(1);
    expect(k.thread().queue[0]!.verifyAfter).toBeGreaterThan(Date.now() + 29_000);
    // The second read shows the message answered elsewhere: nothing is sent again.
    latestHistory.mockResolvedValueOnce([
      { role: "user", text: "hello?", ts: 1, originMessageId: origin },
      { role: "agent", text: "got it", ts: 2, originMessageId: origin },
    ]);
    await tick(30_020);
    expect(latestHistory).toHaveBeenCalledTimes(2);
    expect(k.bridge.callsOf("send_message_stream")).toHaveLength(1);
    expect(k.thread().queue).toEqual([]);
    expect(held()).toEqual([]);
  });

  it("removes a queue item and its held record with its x", async () => {
    const k = kit({ card: { midTask: false } });
    await startTurn(k);
    await k.chat.sendMidTask(AGENT, "later please", {});
    const item = k.thread().queue[0]!;
    expect(held()).toMatchObject([{ id: item.id }]);
    k.chat.removeQueued(AGENT, item.id);
    expect(k.thread().queue).toEqual([]);
    expect(held()).toEqual([]);
  });
});

describe("mid-task messages", () => {
  async function midTask(k: ChatKit, receipt: unknown) {
    const { origin } = await startTurn(k);
    stream(k, origin, { type: "status", text: "working" });
    if (receipt instanceof Error) k.bridge.rejectOnce("send_message_during_task", receipt.message);
    else k.bridge.answerOnce("send_message_during_task", receipt);
    k.chat.setDraft(AGENT, "one more thing");
    await k.chat.submit(AGENT);
    await settle();
  }

  it("holds the message locally when the card has no mid-task support", async () => {
    const k = kit({ card: { midTask: false } });
    await midTask(k, null);
    expect(k.bridge.callsOf("send_message_during_task")).toHaveLength(0);
    expect(k.thread().queue).toMatchObject([
      { status: "queued", reason: "held locally (agent has no mid-task support)" },
    ]);
    expect(held()).toMatchObject([{ text: "one more thing", status: "queued" }]);
  });

  it("adds exactly the user's and the agent's rows for an accepted message", async () => {
    const k = kit();
    await midTask(k, {
      outcome: "accepted",
      new_task_id: null,
      state: "completed",
      text: "Noted",
      files: [],
      disposition: { decision: "queue" },
      receipt: null,
      client_msg_id: "x",
    });
    const [call] = k.bridge.callsOf("send_message_during_task") as Array<Record<string, unknown>>;
    expect(call).toMatchObject({ agentId: AGENT, text: "one more thing", activeTaskId: "task-1" });
    const rows = k.thread().messages;
    expect(rows.slice(-2)).toMatchObject([
      { role: "user", text: "one more thing", originMessageId: call!["clientMsgId"] },
      { role: "agent", text: "Noted", state: "completed" },
    ]);
    expect(rows).toHaveLength(3);
    expect(k.thread().queue).toEqual([]);
    expect(k.thread().streaming).toBe(true);
    expect(held()).toMatchObject([{ status: "answered", said: "Noted" }]);
  });

  it.each([
    [
      "queued by the agent",
      { outcome: "queued", reason: "after this step", client_msg_id: "x" },
      { status: "queued", reason: "after this step" },
    ],
    [
      "not acknowledged",
      { outcome: "queued_timeout", client_msg_id: "x" },
      { status: "unconfirmed", reason: "no acknowledgement from agent" },
    ],
    ["failed before any task", new Error("HTTP 500: boom"), { status: "unconfirmed" }],
  ])("marks a message %s", async (_, receipt, expected) => {
    const k = kit();
    await midTask(k, receipt);
    expect(k.thread().queue).toMatchObject([expected]);
    expect(k.thread().messages.filter((m) => m.role === "user")).toHaveLength(1);
  });

  it("drops attachments of a mid-task message with a toast", async () => {
    const k = kit();
    await startTurn(k);
    k.bridge.answerOnce("send_message_during_task", { outcome: "queued", reason: "", client_msg_id: "x" });
    k.chat.patch(AGENT, () => ({ draft: "see this", attachments: ["/home/pat/a.png"] }));
    await k.chat.submit(AGENT);
    expect(k.toasts.current.value?.text).toBe(
      "Files can't be attached to a mid-task message — dropping them.",
    );
    expect(k.thread().attachments).toEqual([]);
  });
});

describe("second answer", () => {
  it.each([
    ["stronger_busy", "This reply is already being answered again."],
    ["other", "This reply can’t be answered again."],
  ])("a rejected second answer (%s) resets the turn and says why", async (reason, text) => {
    const k = kit();
    k.chat.patch(AGENT, () => ({ contextId: "ctx-1" }));
    k.bridge.answerOnce("send_message_stream", result({ state: "rejected", reason_code: reason, text: "" }));
    k.chat.askSecondAnswer(AGENT, "msg-9");
    await settle();
    expect(k.bridge.callsOf("send_message_stream")[0]).toMatchObject({
      text: "",
      strongerAnswerOfMessageId: "msg-9",
    });
    expect(k.thread().messages).toEqual([]);
    expect(k.thread().streaming).toBe(false);
    expect(k.toasts.current.value?.text).toBe(text);
  });
});

describe("the secret dialog", () => {
  it("stores the secret, shows only a reference line, and keeps no value anywhere", async () => {
    const k = kit();
    k.bridge
      .answerOnce("vault_store_secret", '{"ok":false,"error":""}')
      .answerOnce("vault_store_secret", "nonsense")
      .answerOnce("vault_store_secret", '{"ok":true}');
    render(
      <FrameContext.Provider value={k.store}>
        <ChatView agentId={AGENT} />
      </FrameContext.Provider>,
    );
    fireEvent.click(screen.getByText("Store a secret"));
    fireEvent.input(screen.getByPlaceholderText("e.g. home server password"), {
      target: { value: " router " },
    });
    const value = screen.getByPlaceholderText("the value to store") as HTMLInputElement;
    expect(value.type).toBe("password");
    expect(value.getAttribute("autocomplete")).toBe("off");
    fireEvent.input(value, { target: { value: "hunter2" } });
    for (const text of ["the vault couldn't store that secret", "the vault gave an unexpected response"]) {
      fireEvent.click(screen.getByText("Store in vault"));
      await settle();
      expect(screen.getByRole("alert").textContent).toBe(text);
    }
    fireEvent.click(screen.getByText("Store in vault"));
    await settle();
    expect(screen.queryByPlaceholderText("the value to store")).toBeNull();
    expect(k.bridge.callsOf("vault_store_secret").at(-1)).toEqual({
      agentId: AGENT,
      label: "router",
      value: "hunter2",
    });
    expect(k.thread().messages).toMatchObject([
      { role: "user", text: "(stored secret: router)", notice: true, secretNotice: true },
    ]);
    expect(JSON.stringify(k.thread())).not.toContain("hunter2");
    expect(JSON.stringify({ ...localStorage })).not.toContain("hunter2");
    fireEvent.click(screen.getByText("Store a secret"));
    expect((screen.getByPlaceholderText("the value to store") as HTMLInputElement).value).toBe("");
  });
});

describe("resuming an interrupted turn", () => {
  it("asks the service, marks its stopped ids, and resumes the listed turn with an empty text", async () => {
    const k = kit({ card: { resume: true } });
    const sentAt = Date.now() / 1000 - 60;
    k.chat.patch(AGENT, () => ({
      contextId: "ctx-1",
      messages: [
        { role: "user", text: "long job", ts: sentAt, originMessageId: "o-9" },
        {
          role: "agent",
          text: "cut off",
          ts: sentAt + 5,
          originMessageId: "o-9",
          error: true,
          deliveryInterrupted: true,
        },
      ] satisfies ChatEntry[],
    }));
    k.bridge.answer("chat_resumable", {
      turns: [{ context_id: "ctx-1", message_id: "o-9", sent_at: sentAt }],
      stopped: ["o-3"],
    });
    k.bridge.answerOnce("send_message_stream", result({ text: "Done after all" }));
    await k.chat.checkResumable(AGENT);
    await settle();
    expect(k.bridge.callsOf("chat_resumable")).toEqual([{ agent: "ada" }]);
    expect(k.chat.isStopped("o-3")).toBe(true);
    expect(k.bridge.callsOf("send_message_stream")).toMatchObject([
      { text: "", originMessageId: "o-9", resumeOfMessageId: "o-9" },
    ]);
    // The interrupted reply gives way to the resumed one; no second user row.
    expect(k.thread().messages.map((m) => [m.role, m.text])).toEqual([
      ["user", "long job"],
      ["agent", "Done after all"],
    ]);
    // Asked again within 30 s: not asked.
    await k.chat.checkResumable(AGENT);
    expect(k.bridge.callsOf("chat_resumable")).toHaveLength(1);
  });

  it.each([
    [
      "a resting reason keeps the candidate",
      { state: "failed", text: "", reason_code: "agent_resting" },
      true,
    ],
    [
      "a rejection with a retry-on-reject code keeps it",
      { state: "rejected", text: "", reason_code: "self_fence" },
      true,
    ],
    ["any other rejection drops it", { state: "rejected", text: "", reason_code: "nope" }, false],
  ])("%s", async (_, answer, kept) => {
    const k = kit({ card: { resume: true } });
    const { origin, answer: first } = await startTurn(k);
    first.resolve(
      result({
        text: "",
        state: "failed",
        reason_code: "connection_interrupted",
        delivery_interrupted: true,
        error: "Connection interrupted before the agent reported a final result.",
      }),
    );
    await settle();
    const rowsBefore = k.thread().messages.length;
    k.bridge.answerOnce("send_message_stream", result(answer));
    await tick(1_010);
    expect(k.bridge.callsOf("send_message_stream").at(-1)).toMatchObject({ resumeOfMessageId: origin });
    expect(k.thread().messages).toHaveLength(rowsBefore);
    expect(k.thread().streaming).toBe(false);
    expect(k.chat.candidate(AGENT) !== null).toBe(kept);
  });
});

describe("spoken messages", () => {
  it("keeps a vetoed spoken text in the composer and says so", async () => {
    const k = kit({ chat: { setupAllows: async () => false } });
    k.chat.setDraft(AGENT, "typed");
    await expect(k.chat.sendSpoken(AGENT, "spoken", { source: "mic" })).rejects.toThrow(
      "Your message couldn’t be sent. If you’re still in this conversation, it’s kept in the composer. Try again when setup is ready.",
    );
    expect(k.thread().draft).toBe("typed spoken");
    await expect(k.chat.sendSpoken(AGENT, "  ", {})).rejects.toThrow("Your message couldn’t be sent.");
  });

  it("goes the mid-task road while a turn runs, without a held record", async () => {
    const k = kit();
    const { origin } = await startTurn(k);
    stream(k, origin, { type: "status", text: "busy" });
    k.bridge.answerOnce("send_message_during_task", {
      outcome: "queued",
      reason: "later",
      client_msg_id: "x",
    });
    const pending: boolean[] = [];
    await k.chat.sendSpoken(AGENT, "and this", { source: "mic" }, { onPending: (p) => pending.push(p) });
    expect(k.bridge.callsOf("send_message_during_task")[0]).toMatchObject({
      voiceContext: { source: "mic" },
    });
    expect(pending).toEqual([true, true]);
    // Voice items are never stored as held messages.
    expect(held()).toEqual([]);
  });

  it("sends as a turn when idle, under the voice surface's id, and hands it the front events", async () => {
    const k = kit();
    k.bridge.answer("send_message_stream", () => new Promise(() => {}));
    const fronts: unknown[] = [];
    void k.chat.sendSpoken(
      AGENT,
      "hello",
      { source: "mic" },
      { messageId: "v-1", onFront: (f) => fronts.push(f) },
    );
    await settle();
    expect(k.bridge.callsOf("send_message_stream")[0]).toMatchObject({
      originMessageId: "v-1",
      voiceContext: { source: "mic" },
    });
    expect(k.thread().messages[0]).toMatchObject({ role: "user", spoken: true });
    stream(k, "v-1", { type: "front", route: "voice", ack_only: true, farewell: false });
    expect(fronts).toEqual([{ type: "front", route: "voice", ack_only: true, farewell: false }]);
  });
});

describe("interrupting and abandoned sends", () => {
  it("an accepted interrupting message takes the live steps, resets the live turn and returns to the earlier task", async () => {
    const k = kit();
    const { origin } = await startTurn(k);
    stream(k, origin, { type: "status", text: "step one" });
    const receipt = deferred();
    k.bridge.answerOnce("send_message_during_task", () => receipt.promise);
    k.chat.setDraft(AGENT, "stop that, do this");
    await k.chat.submit(AGENT);
    await settle();
    const id = (k.bridge.callsOf("send_message_during_task")[0] as Record<string, unknown>)[
      "clientMsgId"
    ] as string;
    stream(k, id, { type: "disposition", info: { decision: "interrupt", client_msg_id: id } }, "task-2");
    receipt.resolve({
      outcome: "accepted",
      new_task_id: "task-2",
      state: "completed",
      text: "Switched",
      files: [],
      disposition: { decision: "interrupt" },
      receipt: null,
      client_msg_id: id,
    });
    await settle();
    expect(k.thread().messages.at(-1)).toMatchObject({ role: "agent", text: "Switched" });
    expect(k.thread()).toMatchObject({ streaming: false, liveText: "", activeTaskId: "task-1" });
  });

  it("a failure after the interrupt gave the message a task adds its rows and drops the held record", async () => {
    const k = kit();
    const { origin } = await startTurn(k);
    stream(k, origin, { type: "status", text: "busy" });
    const receipt = deferred();
    k.bridge.answerOnce("send_message_during_task", () => receipt.promise);
    k.chat.setDraft(AGENT, "new plan");
    await k.chat.submit(AGENT);
    await settle();
    const id = (k.bridge.callsOf("send_message_during_task")[0] as Record<string, unknown>)[
      "clientMsgId"
    ] as string;
    stream(k, id, { type: "disposition", info: { decision: "interrupt", client_msg_id: id } }, "task-2");
    receipt.reject("HTTP 500: broken");
    await settle();
    expect(k.thread().messages.slice(-2)).toMatchObject([
      { role: "user", text: "new plan" },
      { role: "agent", error: true },
    ]);
    expect(k.thread().queue).toEqual([]);
    expect(held()).toEqual([]);
  });

  it("a send whose history was erased meanwhile leaves no row and no running turn", async () => {
    const k = kit();
    const { origin, answer } = await startTurn(k);
    k.chat.setEraseCutoff(AGENT, Date.now() / 1000 + 1);
    stream(k, origin, { type: "status", text: "ignored" });
    expect(k.thread().liveSteps).toEqual([]);
    answer.resolve(result());
    await settle();
    expect(agentRows(k)).toEqual([]);
    expect(k.thread().streaming).toBe(false);
  });

  it("a spoken message waits up to 8 s for the running task before it is held", async () => {
    const k = kit();
    await startTurn(k);
    const sent = k.chat.sendSpoken(AGENT, "quick one", { source: "mic" });
    await tick(7_000);
    expect(k.thread().queue).toMatchObject([{ status: "pending_disposition" }]);
    await tick(1_100);
    await sent;
    expect(k.thread().queue).toMatchObject([{ status: "queued", reason: "held locally" }]);
    expect(k.bridge.callsOf("send_message_during_task")).toHaveLength(0);
  });
});
