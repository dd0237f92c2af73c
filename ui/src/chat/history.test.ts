import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { accountAgentKey, accountScope } from "../core/storage";
import { flushPromises, installMockBridge } from "../core/testing";
import { AGENT, chatKit, SIGNED_IN, type ChatKit } from "./chatTestKit";
import { HELD_PREFIX, DRAFT_PREFIX, type HeldMessage } from "./held";
import { CONTEXT_PREFIX, mirrorOf, readLiveTurns } from "./history";
import { boundTail, boundThread, evictions, mergePage, mergeRows, rowSize, tidy } from "./historyRows";
import { createThread, type ChatEntry, type ChatThread } from "./records";
import { talkCards } from "./talk";
import { readTimelinePage } from "./timeline";

const SCOPE = accountScope(SIGNED_IN.baseUrl, SIGNED_IN.email)!;
const NOW = new Date("2026-12-01T10:00:00Z").getTime();
const heldKey = accountAgentKey(HELD_PREFIX, SCOPE, AGENT);
const held = (): HeldMessage[] => JSON.parse(localStorage.getItem(heldKey) ?? "[]");
const settle = () => flushPromises(30);
const tick = async (ms: number) => {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
};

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

// A chat that reads its history as it opens, with these first answers.
function restoring(first: Record<string, unknown> = {}): ChatKit {
  const bridge = installMockBridge();
  for (const [cmd, value] of Object.entries(first)) bridge.answerOnce(cmd, value);
  return kit({ restore: true, bridge });
}

const page = (extra: Record<string, unknown> = {}) => JSON.stringify({ version: 2, messages: [], ...extra });
const msg = (i: number, extra: Record<string, unknown> = {}) => ({
  id: `m${i}`,
  role: i % 2 ? "agent" : "user",
  text: `message ${i}`,
  ts: NOW / 1000 - 1000 + i,
  cursor: `c${i}`,
  ...extra,
});

describe("reading a timeline page", () => {
  const one = (m: Record<string, unknown>) =>
    readTimelinePage(JSON.stringify({ messages: [m] }))!.messages[0];

  it("maps each member of a message", () => {
    const cases: [string, Record<string, unknown>, Partial<ChatEntry> | undefined][] = [
      ["assistant is the agent", { role: "assistant", text: "hi", ts: 1 }, { role: "agent" }],
      ["anything else is the user", { role: "system", text: "hi", ts: 1 }, { role: "user" }],
      ["no numeric ts: dropped", { role: "user", text: "hi", ts: "1" }, undefined],
      [
        "a numeric origin becomes text, an empty context is left out",
        { role: "user", text: "", ts: 1, origin_message_id: 42, context_id: "" },
        { originMessageId: "42", contextId: undefined },
      ],
      [
        "a failed resumable code is kept",
        { role: "agent", text: "", ts: 1, state: "failed", reason_code: "agent_restart" },
        { error: true, errorCode: "agent_restart" },
      ],
      [
        "a failed moving code is kept",
        { role: "agent", text: "", ts: 1, state: "failed", reason_code: "runtime_draining" },
        { error: true, errorCode: "runtime_draining" },
      ],
      [
        "another failure code is not",
        { role: "agent", text: "", ts: 1, state: "failed", reason_code: "quota" },
        { error: true, errorCode: undefined },
      ],
      [
        "a code without failure is not",
        { role: "agent", text: "", ts: 1, state: "completed", reason_code: "agent_resting" },
        { error: undefined, errorCode: undefined },
      ],
      [
        "engine facts",
        {
          role: "agent",
          text: "",
          ts: 1,
          engine: {
            framework: "fw",
            provider: "p",
            second_answer: true,
            source: "cheap_lane",
            trust_class: "",
          },
        },
        {
          secondAnswer: true,
          lowerCost: true,
          engine: expect.objectContaining({ framework: "fw", model: "" }),
        },
      ],
      [
        "no framework, no engine",
        { role: "agent", text: "", ts: 1, engine: { model: "m" } },
        { engine: undefined },
      ],
      [
        "voice facts",
        {
          role: "user",
          text: "",
          ts: 1,
          metadata: {
            channel: {
              kind: "voice",
              session: "s".repeat(130),
              live_speech: " one \n two ",
              previous_cut: { heard: "a  b" },
              shown_only: true,
            },
          },
        },
        { voice: { session: "s".repeat(120), liveSpeech: "one two", previousCut: "a b", shownOnly: true } },
      ],
      [
        "no voice channel, no voice",
        { role: "user", text: "", ts: 1, metadata: { channel: { kind: "text", session: "x" } } },
        { voice: undefined },
      ],
    ];
    for (const [what, raw, want] of cases) {
      const got = one(raw);
      if (want === undefined) {
        expect(got, what).toBeUndefined();
        continue;
      }
      const absent = Object.keys(want).filter((key) => want[key as keyof ChatEntry] === undefined);
      const present = Object.fromEntries(Object.entries(want).filter(([, v]) => v !== undefined));
      expect(got, what).toMatchObject(present);
      for (const key of absent) expect(got?.[key as keyof ChatEntry], `${what}: ${key}`).toBeUndefined();
    }
  });

  it("reads each artifact kind", () => {
    const steps = Array.from({ length: 70 }, (_, i) => `step ${i}`);
    const got = one({
      role: "agent",
      text: "",
      ts: 1,
      artifacts: [
        { kind: "app_card", card: { slug: "notes", owner: "ada", title: "Old" } },
        { kind: "shared_app_card", card: { slug: "notes", agent: "ada", title: "New" } },
        { kind: "app_card", card: { slug: "todo", owner: "bob" } },
        { kind: "panel_card", card: { action: "weird", window_id: "7", window_title: "W" } },
        { kind: "capability_help", card: { capability_id: "cap.x", agent: "ada" } },
        { kind: "capability_help", card: {} },
        { kind: "model_action", card: { proposal_id: `mpr_${"a".repeat(24)}`, agent: "ada" } },
        { kind: "model_action", card: { proposal_id: `mpr_${"A".repeat(24)}` } },
        { kind: "model_action", card: { proposal_id: `mpr_${"a".repeat(23)}` } },
        { kind: "role_plan", plan: { role: "writer" } },
        {
          kind: "recall",
          refs: [
            { passage_id: "p1", episode_id: "e1" },
            { episode_id: "e2" },
            { passage_id: 3, episode_id: "e3" },
          ],
        },
        { kind: "step_trail", steps: ["", ...steps, 5] },
        { kind: "step_trail", steps: ["second trail"] },
      ],
    })!;
    expect(got.appCards).toEqual([
      expect.objectContaining({ slug: "notes", title: "New" }),
      expect.objectContaining({ slug: "todo" }),
    ]);
    expect(got.panelCards).toEqual([
      { action: "desktop", agent: "", window_id: 0, window_title: "W", slug: "", path: "", note: "" },
    ]);
    expect(got.capabilityHelp).toEqual([
      { capability_id: "cap.x", agent: "ada", origin_context_id: "", origin_message_id: "" },
    ]);
    expect(got.modelActions).toEqual([{ proposal_id: `mpr_${"a".repeat(24)}`, agent: "ada" }]);
    expect(got.rolePlans).toEqual([{ role: "writer" }]);
    expect(got.refs).toEqual([{ passage_id: "p1", episode_id: "e1" }]);
    expect(got.steps).toEqual(steps.slice(0, 60));
  });

  it("reads the page's own members with their fallbacks", () => {
    expect(readTimelinePage("not json")).toBeNull();
    expect(readTimelinePage("[1]")).toBeNull();
    expect(readTimelinePage(JSON.stringify({ version: "2", messages: "x", has_more: 1 }))).toMatchObject({
      version: 1,
      hasMore: false,
      messages: [],
      nextBefore: null,
      latestContextId: null,
    });
    expect(
      readTimelinePage(
        JSON.stringify({ version: 2, latest_session_id: "s1", next_before: 12.5, retention_cutoff: 9 }),
      ),
    ).toMatchObject({
      version: 2,
      latestSessionId: "s1",
      latestContextId: "s1",
      nextBefore: 12.5,
      retentionCutoff: 9,
    });
    expect(
      readTimelinePage(JSON.stringify({ latest_session_id: "s1", latest_context_id: "c1" })),
    ).toMatchObject({
      latestContextId: "c1",
    });
  });
});

describe("the history read guard", () => {
  it("blocks after 410 without calling, 60 s after agent_off, backs off after 5xx, and clears on success", async () => {
    const k = kit();
    const calls = () => k.bridge.callsOf("agent_timeline").length;
    const read = async () => {
      const p = k.chat.history.readPage(AGENT);
      await tick(800);
      return p;
    };

    k.bridge.reject("agent_timeline", 'HTTP 503: {"code":"agent_off"}');
    expect(await read()).toBeNull();
    expect(calls()).toBe(1);
    await tick(58_000);
    expect(await read()).toBeNull();
    expect(calls()).toBe(1);
    await tick(1_000);

    // The n-th failure in a row blocks for 0, 0, 2, 4, 8 … s (two per read: it is retried once).
    k.bridge.reject("agent_timeline", "HTTP 502: bad gateway");
    const before = calls();
    expect(await read()).toBeNull();
    expect(calls() - before).toBe(2);
    expect(await read()).toBeNull();
    expect(calls() - before).toBe(3);
    await tick(2_000);
    k.bridge.answer("agent_timeline", page({ messages: [msg(0)] }));
    expect((await read())?.messages).toHaveLength(1);
    // A success cleared the record: the next failure is tried at once again.
    k.bridge.reject("agent_timeline", "HTTP 404: gone");
    const now = calls();
    await read();
    expect(calls() - now).toBe(2);

    k.bridge.reject("agent_timeline", "HTTP 410: deleted");
    await tick(60_000);
    await read();
    const after = calls();
    await tick(10 * 60_000);
    expect(await read()).toBeNull();
    expect(calls()).toBe(after);
  });
});

describe("restoring a chat", () => {
  const store = (list: HeldMessage[]) => localStorage.setItem(heldKey, JSON.stringify(list));
  const MIN = 60_000;

  it("shows, drops, drafts and queues held messages by their age and status", async () => {
    store([
      { id: "a59", text: "answered lately", at: NOW - 59 * MIN, status: "answered", said: "sure" },
      { id: "a61", text: "answered long ago", at: NOW - 61 * MIN, status: "answered", said: "old" },
      { id: "old", text: "never answered", at: NOW - 2 * 60 * MIN, status: "queued" },
      { id: "q", text: "waiting", at: NOW - 5 * MIN, status: "queued" },
      { id: "s", text: "in the air", at: NOW - 4 * MIN, status: "sending" },
      { id: "done", text: "delivered", at: NOW - 3 * MIN, status: "sending" },
    ]);
    localStorage.setItem(
      accountAgentKey(DRAFT_PREFIX, SCOPE, AGENT),
      JSON.stringify({ text: "draft so far", at: NOW - MIN }),
    );
    const k = restoring({
      agent_timeline: page({
        messages: [{ role: "user", text: "delivered", ts: NOW / 1000 - 180, origin_message_id: "done" }],
      }),
    });
    // The person drives the agent's screen during setup: the queue waits, so it can be seen.
    k.store.drivingScreen.value = true;
    k.store.setupUnderWay.value = true;
    await settle();
    const t = k.thread();
    expect(t.messages.map((m) => [m.role, m.text])).toEqual([
      ["user", "answered lately"],
      ["agent", "sure"],
      ["user", "delivered"],
    ]);
    expect(t.messages[1]!.ts - t.messages[0]!.ts).toBeCloseTo(0.001);
    expect(t.draft).toBe("draft so far\nnever answered");
    expect(JSON.parse(localStorage.getItem(accountAgentKey(DRAFT_PREFIX, SCOPE, AGENT))!).text).toBe(
      "draft so far\nnever answered",
    );
    expect(t.queue).toMatchObject([
      { id: "q", status: "queued", verify: false },
      { id: "s", status: "unconfirmed", verify: true },
    ]);
    expect(held().map((h) => h.id)).toEqual(["a59", "q", "s"]);
    expect(t.historyTouched).toBe(NOW);
  });

  it("drops a queued message and its record when the page's retention cutoff is later", async () => {
    store([{ id: "q", text: "too old now", at: NOW - 10 * MIN, status: "queued" }]);
    const k = restoring({ agent_timeline: page({ retention_cutoff: NOW / 1000 - 60 }) });
    await settle();
    expect(k.thread().queue).toEqual([]);
    expect(held()).toEqual([]);
  });

  it("takes the stored context over the page's and says why", async () => {
    localStorage.setItem(accountAgentKey(CONTEXT_PREFIX, SCOPE, AGENT), "ctx-stored");
    const k = restoring({
      agent_timeline: page({ latest_context_id: "ctx-page" }),
      set_context: "ctx-settled",
    });
    await settle();
    expect(k.bridge.callsOf("set_context")).toEqual([
      { agentId: AGENT, contextId: "ctx-stored", reason: "restore" },
    ]);
    expect(k.thread().contextId).toBe("ctx-settled");
    expect(localStorage.getItem(accountAgentKey(CONTEXT_PREFIX, SCOPE, AGENT))).toBe("ctx-settled");

    localStorage.clear();
    const fresh = restoring();
    await settle();
    expect(fresh.bridge.callsOf("set_context").at(-1)).toEqual({
      agentId: AGENT,
      contextId: null,
      reason: "open",
    });
  });

  it("drops an answer that arrives after the generation was raised", async () => {
    let answer!: (v: unknown) => void;
    const k = restoring({ agent_timeline: () => new Promise((r) => (answer = r)) });
    await settle();
    k.chat.erase(AGENT, NOW / 1000 - 5000, true);
    answer(page({ messages: [msg(0)] }));
    await settle();
    expect(k.thread().messages).toEqual([]);
  });

  it("shows a retry for an evicted chat with a context whose page is unavailable", async () => {
    const k = kit();
    k.bridge.reject("agent_timeline", "HTTP 500: down");
    // Evicted while open: the chat restores itself.
    k.chat.patch(AGENT, () => ({ contextId: "ctx-1", historyEvicted: true, messages: [] }));
    await tick(800);
    expect(k.bridge.callsOf("agent_timeline")).toHaveLength(2);
    expect(k.thread()).toMatchObject({
      historyError: "Couldn’t restore this chat. Please retry.",
      historyRetryDirection: "latest",
    });
  });

  it("mirrors the running turn of another device with its user row", async () => {
    const k = restoring({
      chat_live_turns: {
        retention_policies: [],
        turns: [
          { agent: "ada", seq: 3, state: "completed", done: true, text: "old", updated_ts: 1 },
          {
            agent: "ada",
            seq: 7,
            state: "canceling",
            task_id: "t9",
            text: "partial",
            user_text: "question",
            user_ts: NOW / 1000 - 30,
            origin_message_id: "o9",
            steps: [
              { kind: "voice", text: "hm" },
              { kind: "status", text: "reading" },
            ],
          },
        ],
      },
    });
    await settle();
    const t = k.thread();
    expect(t.mirror).toMatchObject({
      taskId: "t9",
      text: "partial",
      status: "stopping…",
      steps: ["💬 hm", "reading"],
    });
    expect(t.mirrorTaskId).toBe("t9");
    expect(t.messages).toMatchObject([{ role: "user", text: "question", originMessageId: "o9" }]);
  });
});

describe("merging rows", () => {
  const user: ChatEntry = { role: "user", text: "q", ts: 1, originMessageId: "o1" };
  const broken: ChatEntry = {
    role: "agent",
    text: "cut",
    ts: 2,
    originMessageId: "o1",
    deliveryInterrupted: true,
    error: true,
    steps: ["⚙ read"],
    providerError: { http_status: 429 },
  };
  const whole: ChatEntry = {
    role: "agent",
    text: "answer",
    ts: 3,
    originMessageId: "o1",
    state: "completed",
  };

  it("keeps one row per origin and role, the complete one winning with the interrupted steps", () => {
    for (const order of [
      [broken, whole],
      [whole, broken],
    ]) {
      const rows = mergeRows([user], order);
      expect(rows).toHaveLength(2);
      expect(rows[1]).toMatchObject({ text: "answer", steps: ["⚙ read"] });
      expect(rows[1]!.deliveryInterrupted).toBeUndefined();
      expect(rows[1]!.providerError).toBeUndefined();
    }
    // Against an error without provider error, the interrupted one's provider error stays.
    const failed: ChatEntry = {
      ...whole,
      text: "failed",
      error: true,
      deliveryInterrupted: false,
      state: "failed",
    };
    expect(mergeRows([broken], [failed])[0]!.providerError).toEqual({ http_status: 429 });
    // Rows without origin are one row by id.
    expect(
      mergeRows(
        [{ role: "agent", text: "a", ts: 1, id: "x" }],
        [{ role: "agent", text: "b", ts: 1, id: "x" }],
      ),
    ).toEqual([{ role: "agent", text: "b", ts: 1, id: "x" }]);
  });

  it("drops an interrupted copy beside a complete reply and moves its provider error", () => {
    const thread = {
      ...createThread(AGENT, {}, "Ada"),
      messages: [user, { ...broken, id: "b" }, { ...whole, id: "w" }],
    };
    const change = tidy(thread, undefined)!;
    expect(change.messages).toHaveLength(2);
    expect(change.messages![1]).toMatchObject({ id: "w", providerError: { http_status: 429 } });
  });

  it("keeps of the held rows only live ones newer than the page", () => {
    const pageRows: ChatEntry[] = [{ role: "user", text: "p", ts: 10, cursor: "c1", id: "p" }];
    const heldRows: ChatEntry[] = [
      { role: "user", text: "older live", ts: 5 },
      { role: "user", text: "paged before", ts: 20, cursor: "c0" },
      { role: "user", text: "newer live", ts: 20 },
    ];
    expect(mergePage(pageRows, heldRows).map((m) => m.text)).toEqual(["p", "newer live"]);
  });
});

describe("memory bounds", () => {
  const rowOf = (turn: number, extra: Partial<ChatEntry> = {}): ChatEntry => ({
    role: "agent",
    text: "x",
    ts: turn,
    turnId: `t${turn}`,
    cursor: `c${turn}`,
    ...extra,
  });
  const threadWith = (id: string, messages: ChatEntry[], extra: Partial<ChatThread> = {}): ChatThread => ({
    ...createThread(id, {}, id),
    messages,
    ...extra,
  });

  it("keeps 200 turns from the end being read and never splits a turn", () => {
    const rows = Array.from({ length: 250 }, (_, i) => rowOf(i));
    // Turn 49 has two rows; the window must hold both or neither.
    rows.splice(50, 0, rowOf(49, { text: "second half" }));
    const change = boundThread(threadWith("a", rows))!;
    expect(change.messages).toHaveLength(200);
    expect(change.messages![0]!.turnId).toBe("t50");
    expect(change).toMatchObject({ timelineHasMore: true, historyOlderCursor: "c50" });

    const older = boundThread(threadWith("a", rows, { historyDirection: "older", historyVersion: 2 }))!;
    expect(older.messages).toHaveLength(201);
    expect(older.messages!.at(-1)!.turnId).toBe("t199");
    expect(older).toMatchObject({ historyHasNewer: true, historyNewerCursor: "c199" });
  });

  it("stops before a turn that would pass 8 MiB", () => {
    const big = "y".repeat(1024 * 1024);
    const rows = Array.from({ length: 6 }, (_, i) => rowOf(i, { text: big }));
    const change = boundThread(threadWith("a", rows))!;
    expect(change.messages!.map((m) => m.turnId)).toEqual(["t3", "t4", "t5"]);
  });

  it("keeps 80 tail rows, as many of them as fit in 8 MiB, and never fewer than two", () => {
    const small = Array.from({ length: 100 }, (_, i) => rowOf(i));
    expect(boundTail(small)).toEqual(small.slice(-80));
    const huge = Array.from({ length: 5 }, (_, i) => rowOf(i, { text: "z".repeat(3 * 1024 * 1024) }));
    expect(boundTail(huge)).toEqual(huge.slice(-2));
    const fits = Array.from({ length: 5 }, (_, i) => rowOf(i, { text: "z".repeat(1024 * 1024) }));
    expect(boundTail(fits)).toHaveLength(3);
    expect(rowSize(fits[0]!)).toBe(JSON.stringify(fits[0]).length * 2);
  });

  it("evicts the least recently touched idle threads beyond five, never the open one", () => {
    const threads = Array.from({ length: 7 }, (_, i) =>
      threadWith(`a${i}`, [rowOf(1)], { historyTouched: 1000 + i, streaming: i === 0 }),
    );
    // a0 is the oldest but streams; a6 is the open one.
    expect(evictions(threads, "a6")).toEqual(["a1", "a2"]);
  });

  it("ends the pass when every thread over the limit streams", () => {
    const threads = Array.from({ length: 6 }, (_, i) => threadWith(`a${i}`, [rowOf(1)], { streaming: true }));
    expect(evictions(threads, null)).toEqual([]);
  });

  it("evicts through the controller when a seventh chat fills up", async () => {
    const k = kit();
    const ids = Array.from({ length: 7 }, (_, i) => `https://cell.test/a/n${i}/`);
    k.store.threads.value = [...ids];
    k.store.agentRoster.threadState.value = Object.fromEntries(
      ids.map((id, i) => [id, threadWith(id, [rowOf(1)], { historyTouched: NOW - 10_000 + i })]),
    );
    k.store.place.value = { ...k.store.place.value, conversation: ids[6]! };
    await settle();
    const evicted = ids.filter((id) => k.chat.thread(id)!.historyEvicted);
    expect(evicted).toEqual([ids[0], ids[1]]);
    expect(k.chat.thread(ids[0]!)!.messages).toEqual([]);
  });
});

describe("paging", () => {
  const args = (k: ChatKit) => {
    const calls = k.bridge.callsOf("agent_timeline") as Record<string, unknown>[];
    const { agentId: _a, limit: _l, ...rest } = calls.at(-1)!;
    return rest;
  };

  it("asks for the right page in each case", async () => {
    const k = kit();
    const cases: [string, Partial<ChatThread>, "older" | "newer" | "latest", Record<string, unknown>][] = [
      [
        "older from the first row's cursor",
        { messages: [msg(4) as ChatEntry], timelineHasMore: true, historyVersion: 2 },
        "older",
        { cursor: "c4", direction: "older", version: 2 },
      ],
      [
        "older without cursors reads before the timeline cursor",
        {
          messages: [{ role: "user", text: "a", ts: 5 }],
          timelineHasMore: true,
          timelineCursor: 123.5,
          historyVersion: 1,
        },
        "older",
        { before: 123.5, version: 1 },
      ],
      [
        "older on version 2 anchors on the origin",
        {
          messages: [{ role: "user", text: "a", ts: 5, originMessageId: "o5" }],
          timelineHasMore: true,
          historyVersion: 2,
        },
        "older",
        { anchorId: "o5", direction: "older", version: 2 },
      ],
      [
        "newer from the thread's newer cursor",
        { messages: [{ role: "user", text: "a", ts: 5 }], historyNewerCursor: "n1", historyVersion: 2 },
        "newer",
        { cursor: "n1", direction: "newer", version: 2 },
      ],
      [
        "newer without cursor or anchor resets",
        { messages: [{ role: "user", text: "a", ts: 5 }], historyVersion: 1 },
        "newer",
        { version: 2 },
      ],
      ["latest resets", { messages: [msg(4) as ChatEntry] }, "latest", { version: 2 }],
    ];
    for (const [what, state, direction, want] of cases) {
      k.chat.patch(AGENT, () => ({
        historyOlderCursor: null,
        historyNewerCursor: null,
        timelineCursor: null,
        historyIndexing: false,
        ...state,
      }));
      await k.chat.loadHistory(AGENT, direction);
      expect(args(k), what).toEqual(want);
    }
    k.chat.patch(AGENT, () => ({ messages: [msg(4) as ChatEntry] }));
    await k.chat.loadHistory(AGENT, "newer", { cursor: "hit-1" });
    expect(args(k)).toEqual({ cursor: "hit-1", direction: "around", version: 2 });
  });

  it("does nothing without older history, and puts the older page first", async () => {
    const k = kit();
    k.chat.patch(AGENT, () => ({ messages: [msg(4) as ChatEntry, msg(5) as ChatEntry] }));
    await k.chat.loadHistory(AGENT, "older");
    expect(k.bridge.callsOf("agent_timeline")).toEqual([]);
    k.chat.patch(AGENT, () => ({ timelineHasMore: true }));
    k.bridge.answer(
      "agent_timeline",
      page({ messages: [msg(2), msg(3), msg(4)], has_more: false, older_cursor: null }),
    );
    await k.chat.loadHistory(AGENT, "older");
    expect(k.thread().messages.map((m) => m.id)).toEqual(["m2", "m3", "m4", "m5"]);
    expect(k.thread()).toMatchObject({
      timelineHasMore: false,
      historyDirection: "older",
      loadingOlder: false,
    });
  });

  it("shows the unavailable and indexing errors, and Retry reads the noted direction", async () => {
    const k = kit();
    k.chat.patch(AGENT, () => ({ messages: [msg(4) as ChatEntry], timelineHasMore: true }));
    k.bridge.reject("agent_timeline", "HTTP 503: busy");
    const loading = k.chat.loadHistory(AGENT, "older");
    await tick(800);
    await loading;
    expect(k.thread()).toMatchObject({
      historyError: "Couldn’t load these messages. Please retry.",
      historyRetryDirection: "older",
    });
    k.bridge.answer("agent_timeline", page({ indexing: true }));
    k.chat.retryHistory(AGENT);
    await settle();
    expect(k.thread().historyError).toBe("Preparing older history. Please retry shortly.");
    // While the history is being indexed, the retry reads the window afresh.
    k.bridge.answer("agent_timeline", page({ messages: [msg(3)] }));
    k.chat.retryHistory(AGENT);
    await settle();
    expect(k.thread().historyError).toBeNull();
    expect(k.bridge.callsOf("agent_timeline").at(-1)).toEqual({ agentId: AGENT, limit: 40, version: 2 });
    expect(k.thread().messages.map((m) => m.id)).toEqual(["m3"]);
  });
});

describe("erase", () => {
  it("only raises the cutoff unless forced, and drops what started before it", async () => {
    const k = kit();
    const base = NOW / 1000;
    k.chat.patch(AGENT, () => ({
      messages: [
        { role: "user", text: "old", ts: base - 100, originMessageId: "o-old" },
        { role: "user", text: "new", ts: base - 10 },
      ],
      mirror: { taskId: "t" },
    }));
    k.chat.erase(AGENT, base - 50);
    expect(k.thread()).toMatchObject({ mirror: null, historyEvicted: true });
    await settle();
    expect(k.thread().messages.map((m) => m.text)).toEqual(["new"]);
    // The open chat was restored at once.
    expect(k.bridge.callsOf("agent_timeline")).toHaveLength(1);
    expect(k.thread().historyEvicted).toBe(false);
    expect(k.chat.history.erased.has("o-old")).toBe(true);
    const generation = k.chat.history.generation(AGENT);
    k.chat.erase(AGENT, base - 80);
    expect(k.chat.history.generation(AGENT)).toBe(generation);
    k.chat.erase(AGENT, base - 80, true);
    expect(k.chat.history.generation(AGENT)).toBe(generation + 1);
    k.chat.erase(AGENT, 0, true);
    expect(k.chat.history.generation(AGENT)).toBe(generation + 1);
  });
});

describe("resync", () => {
  it("mirrors a newer unfinished turn, and settles a finished one into a row", async () => {
    const k = kit();
    k.store.agents.value = [{ ...k.store.agents.value[0]!, fleetName: "ada" } as never];
    const live = (turns: unknown[]) => k.bridge.answer("chat_live_turns", { retention_policies: [], turns });
    live([{ agent: "ada", seq: 4, state: "working", task_id: "t1", text: "so far" }]);
    await k.chat.resync();
    expect(k.thread().mirror).toMatchObject({ taskId: "t1", text: "so far", seq: 4 });
    // A mirror at or beyond the turn's seq stays as it is.
    k.chat.patch(AGENT, (th) => ({ mirror: { ...th.mirror!, text: "newer", seq: 9 } }));
    await k.chat.resync();
    expect(k.thread().mirror).toMatchObject({ text: "newer" });

    live([
      {
        agent: "ada",
        seq: 10,
        state: "failed",
        done: true,
        text: "it broke",
        updated_ts: 77,
        origin_message_id: "o1",
      },
    ]);
    await k.chat.resync();
    expect(k.thread().mirror).toBeNull();
    expect(k.thread().messages.at(-1)).toMatchObject({
      role: "agent",
      text: "it broke",
      ts: 77,
      error: true,
      originMessageId: "o1",
    });

    // A streaming thread is left alone.
    live([{ agent: "ada", seq: 11, state: "working", text: "x" }]);
    k.chat.patch(AGENT, () => ({ streaming: true }));
    await k.chat.resync();
    expect(k.thread().mirror).toBeNull();
  });

  it("reads live turns with their defaults", () => {
    const read = readLiveTurns({ turns: [{ agent: "a", steps: [{ kind: "voice", text: "hi" }, 3] }] });
    expect(mirrorOf(read.turns[0]!)).toMatchObject({ taskId: null, steps: ["💬 hi"], seq: 0 });
    expect(readLiveTurns(null)).toEqual({ policies: [], turns: [] });
  });
});

describe("talk cards", () => {
  const voiced = (ts: number, role: "user" | "agent", session = ""): ChatEntry => ({
    role,
    text: `${role} at ${ts}`,
    ts,
    voice: { session, liveSpeech: "", previousCut: "", shownOnly: false },
  });

  it("splits rows without sessions more than 10 minutes apart, and never spans the tail", () => {
    const rows = [voiced(0, "user"), voiced(660, "user")];
    expect(talkCards(rows).map((c) => [c.start, c.end])).toEqual([
      [0, 0],
      [1, 1],
    ]);
    const close = [voiced(0, "user"), voiced(30, "agent"), voiced(60, "user")];
    expect(talkCards(close).map((c) => [c.start, c.end])).toEqual([[0, 2]]);
    expect(talkCards(close, 2).map((c) => [c.start, c.end])).toEqual([
      [0, 1],
      [2, 2],
    ]);
  });

  it("keeps a plain agent row inside its session and sums up the requests", () => {
    const rows: ChatEntry[] = [
      { ...voiced(0, "user", "s1"), text: "**Book** a table\nfor two", originMessageId: "o1" },
      { role: "agent", text: "Done.", ts: 5, originMessageId: "o1" },
      { ...voiced(100, "user", "s1"), text: "thanks" },
      voiced(200, "user", "s2"),
    ];
    const cards = talkCards(rows);
    expect(cards.map((c) => [c.start, c.end])).toEqual([
      [0, 2],
      [3, 3],
    ]);
    expect(cards[0]).toMatchObject({
      summary: "Book a table",
      summaryFrom: "request",
      moreRequests: 1,
      shown: [0, 1],
    });
    // A live conversation that started right after the newest card keeps it ungrouped.
    expect(talkCards(rows, rows.length, 230)).toHaveLength(1);
  });
});

describe("an account change", () => {
  it("clears the erase cutoffs, sends in flight, due re-reads and erased ids", async () => {
    const k = kit();
    k.chat.patch(AGENT, () => ({ messages: [{ role: "user", text: "x", ts: 1, originMessageId: "o" }] }));
    k.chat.erase(AGENT, NOW / 1000);
    k.chat.inFlight.set("o2", {
      agentId: AGENT,
      startedAt: 1,
      scope: SCOPE,
      resume: false,
      contextId: null,
      taskId: null,
    });
    k.bridge.reject("agent_timeline", "HTTP 500: down");
    void k.chat.reReadLatest(AGENT);
    await tick(800);
    expect(k.chat.history.isDue(AGENT)).toBe(true);
    k.store.dropOpenAccountState();
    expect(k.chat.history.isDue(AGENT)).toBe(false);
    expect(k.chat.history.erased.size).toBe(0);
    expect(k.chat.inFlight.size).toBe(0);
  });
});
