import { act } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "../core/testing";
import { AGENT, chatKit, type ChatKit } from "../chat/chatTestKit";
import { MID_TASK_EXTENSION, type ChatEntry } from "../chat/records";
import { VIEW_CONTEXT_V1 } from "../desktop/viewContext";
import { attachedPanelLabel, badgeLabel, desktopLabel, isViewLabelOf, localPanelLabel } from "./labels";
import { startPanelBridge } from "./registry";
import { messageKey, panelMessages, samePanelState, type PanelState } from "./state";
import { panelState } from "./testing";

const LOCAL = localPanelLabel(AGENT);
const ATTACHED = attachedPanelLabel(AGENT, 77);
const settle = () => act(() => flushPromises(20));

let kits: ChatKit[] = [];
let offs: Array<() => void> = [];
function kit(options?: Parameters<typeof chatKit>[0]): ChatKit {
  const k = chatKit(options);
  kits.push(k);
  offs.push(startPanelBridge(k.store));
  return k;
}
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-01T10:00:00Z"));
});
afterEach(() => {
  offs.forEach((off) => off());
  kits.forEach((k) => k.stop());
  offs = [];
  kits = [];
  vi.useRealTimers();
});

const states = (k: ChatKit, label: string) =>
  k.bridge.emitted
    .filter((e) => e.event === "agent-panel:state" && e.target === label)
    .map((e) => e.payload as PanelState);
const sent = (k: ChatKit, label = LOCAL) =>
  k.bridge.emitted.filter((e) => e.event === "agent-panel:sent" && e.target === label).map((e) => e.payload);

function hello(k: ChatKit, label: string, source = label, agentId = AGENT) {
  k.bridge.inject("agent-panel:hello", { agentId, label }, { source });
}
function send(k: ChatKit, body: Record<string, unknown>, source = LOCAL) {
  k.bridge.inject(
    "agent-panel:send",
    { agentId: AGENT, label: LOCAL, requestId: "r-1", ...body },
    { source },
  );
}
function setMessages(k: ChatKit, messages: ChatEntry[]) {
  k.chat.patch(AGENT, () => ({ messages }));
}

const VIEW = {
  context: {
    v: 1,
    anchor: "this-computer",
    target: { kind: "window", app: "Files", title: "Notes", window_id: 4 },
    mode: "watching",
    pointer: { x: 2, y: 0.5 },
    pins: [{ n: 1, x: 0.25, y: 0.25 }],
    frame: "view-frame-abc.jpg",
    frame_missing: null,
  },
  frame: "/run/stage/view-frame-abc.jpg",
  chip: { label: "Notes", pins: 1, frame: true },
};

describe("labels", () => {
  it.each([
    [desktopLabel(AGENT), true],
    [`panel-${desktopLabel(AGENT).slice("desktop-".length)}`, true],
    [LOCAL, true],
    [ATTACHED, true],
    [badgeLabel(AGENT, 5), true],
    ["main", false],
    [localPanelLabel("https://cell.test/a/bob/"), false],
    [`${ATTACHED}x`, false],
    [`badge-${LOCAL.slice("panel-local-".length)}-`, false],
  ])("%s speaks for the agent: %s", (label, ok) => {
    expect(isViewLabelOf(AGENT, label)).toBe(ok);
  });
});

describe("panel state", () => {
  it("keys by id, then origin id, then role, ts and the index in the whole thread", () => {
    expect(messageKey({ role: "user", text: "a", ts: 5, id: "m1", originMessageId: "o1" }, 3)).toBe("m1");
    expect(messageKey({ role: "user", text: "a", ts: 5, originMessageId: "o1" }, 3)).toBe("o1");
    expect(messageKey({ role: "agent", text: "a", ts: Number.NaN }, 3)).toBe("agent-0-3");
    const many: ChatEntry[] = Array.from({ length: 45 }, (_, i) => ({ role: "user", text: `m${i}`, ts: 1 }));
    const window = panelMessages(many);
    expect(window).toHaveLength(40);
    expect(window[0]).toEqual({ key: "user-1-5", role: "user", text: "m5", ts: 1 });
  });

  it("sends error only when true, files only when some, and the chip when there is one", () => {
    const [a, b, c] = panelMessages([
      { role: "agent", text: "x", ts: 1, error: false, files: [] },
      { role: "agent", text: "y", ts: 1, error: true, files: [{} as never, {} as never] },
      { role: "user", text: "z", ts: 1, view: { label: "Notes", pins: 2, frame: true } },
    ]);
    expect(a).toEqual({ key: "agent-1-0", role: "agent", text: "x", ts: 1 });
    expect(b).toMatchObject({ error: true, files: 2 });
    expect(c?.chip).toEqual({ label: "Notes", pins: 2, frame: true });
  });

  it("counts text, error and files as a change but not a timestamp", () => {
    const base = panelState({
      agentId: "a",
      name: "Ada",
      messages: [{ key: "k", role: "agent", text: "hi", ts: 1 }],
    });
    const withMessage = (m: object) => ({ ...base, messages: [{ ...base.messages[0]!, ...m }] });
    expect(samePanelState(base, withMessage({ ts: 99 }))).toBe(true);
    expect(samePanelState(base, withMessage({ text: "hi!" }))).toBe(false);
    expect(samePanelState(base, withMessage({ error: true }))).toBe(false);
    expect(samePanelState(base, withMessage({ files: 1 }))).toBe(false);
    expect(samePanelState(base, { ...base, needs: 1 })).toBe(false);
  });
});

describe("fan-out", () => {
  it("sends every change to each panel that said hello, nothing to one that said bye", async () => {
    const k = kit();
    setMessages(k, [{ role: "user", text: "hello", ts: 1, id: "m1" }]);
    hello(k, LOCAL);
    hello(k, ATTACHED);
    await settle();
    expect(states(k, LOCAL)).toHaveLength(1);
    expect(states(k, LOCAL)[0]).toMatchObject({
      agentId: AGENT,
      name: "Ada",
      messages: [{ key: "m1", role: "user", text: "hello" }],
      streaming: false,
      seesView: false,
    });
    expect(states(k, ATTACHED)).toHaveLength(1);

    setMessages(k, [{ role: "user", text: "hello", ts: 2, id: "m1" }]);
    await settle();
    expect(states(k, LOCAL)).toHaveLength(1);

    setMessages(k, [{ role: "user", text: "hello there", ts: 2, id: "m1" }]);
    await settle();
    expect(states(k, LOCAL)).toHaveLength(2);
    expect(states(k, ATTACHED)).toHaveLength(2);

    k.bridge.inject("agent-panel:bye", { agentId: AGENT, label: ATTACHED }, { source: ATTACHED });
    setMessages(k, [{ role: "user", text: "bye now", ts: 2, id: "m1" }]);
    await settle();
    expect(states(k, LOCAL)).toHaveLength(3);
    expect(states(k, ATTACHED)).toHaveLength(2);

    // A second hello forgets what was sent, so the panel gets the state again.
    hello(k, LOCAL);
    await settle();
    expect(states(k, LOCAL)).toHaveLength(4);
  });

  it("counts the agent's needs and its waiting missions", async () => {
    const k = kit();
    k.store.agentRoster.waiting.value = { [AGENT]: 2 };
    const fleet = k.store.roster.value[0]!.fleetName;
    k.store.needsQueue.missions.value = [
      { id: "m1", agent: fleet, title: "", waitingFor: "", also: [] },
      { id: "m2", agent: "someone-else", title: "", waitingFor: "", also: [] },
    ];
    hello(k, LOCAL);
    await settle();
    expect(states(k, LOCAL).at(-1)?.needs).toBe(3);
  });

  it("says nothing for an agent without an open conversation", async () => {
    const k = kit();
    k.store.threads.value = [];
    hello(k, LOCAL);
    await settle();
    expect(states(k, LOCAL)).toEqual([]);
  });
});

describe("sends from a panel", () => {
  it("answers ok for a blank text and sends nothing", async () => {
    const k = kit();
    send(k, { text: "   " });
    await settle();
    expect(sent(k)).toEqual([{ requestId: "r-1", ok: true }]);
    expect(k.bridge.callsOf("send_message_stream")).toEqual([]);
  });

  it("asks for the conversation to be opened first", async () => {
    const k = kit();
    k.store.agentRoster.threadState.value = {};
    send(k, { text: "hi" });
    await settle();
    expect(sent(k)).toEqual([{ requestId: "r-1", ok: false, error: "Open Ada in Vantor Chat first." }]);
  });

  it("refuses for an agent that cannot take a message", async () => {
    const k = kit({ agent: { purpose: "computer", aiChosen: false } });
    expect(k.chat.canSend(AGENT)).toBe(false);
    send(k, { text: "hi" });
    await settle();
    expect(sent(k)).toEqual([
      { requestId: "r-1", ok: false, error: "Ada can’t take a message right now. Vantor Chat says why." },
    ]);
    expect(k.bridge.callsOf("send_message_stream")).toEqual([]);
  });

  it("sends normally with the view's context, and its staged frame among the attachments", async () => {
    const k = kit();
    k.bridge.answer("send_message_stream", () => new Promise(() => {}));
    k.chat.patch(AGENT, (th) => ({
      card: { ...th.card, capabilities: { streaming: true, extensions: [{ uri: VIEW_CONTEXT_V1 }] } },
    }));
    send(k, { text: "what is this?", view: VIEW });
    await settle();
    expect(sent(k)).toEqual([{ requestId: "r-1", ok: true }]);
    const [call] = k.bridge.callsOf("send_message_stream") as Array<Record<string, unknown>>;
    expect(call).toMatchObject({
      text: "what is this?",
      attachments: ["/run/stage/view-frame-abc.jpg"],
      viewContext: { anchor: "this-computer", pointer: { x: 1, y: 0.5 }, frame: "view-frame-abc.jpg" },
    });
    expect(k.thread().messages.at(-1)).toMatchObject({ role: "user", view: { label: "Notes", pins: 1 } });
  });

  it.each([
    ["a view the agent cannot read", [], VIEW.frame, { attachments: [] }],
    [
      "a frame path that is not a staged frame",
      [{ uri: VIEW_CONTEXT_V1 }],
      "/home/pat/.ssh/id",
      { attachments: [], viewContext: { frame: null } },
    ],
  ])("drops %s", async (_, extensions, frame, expected) => {
    const k = kit();
    k.bridge.answer("send_message_stream", () => new Promise(() => {}));
    k.chat.patch(AGENT, (th) => ({ card: { ...th.card, capabilities: { streaming: true, extensions } } }));
    send(k, { text: "plain", view: { ...VIEW, frame } });
    await settle();
    const [call] = k.bridge.callsOf("send_message_stream") as Array<Record<string, unknown>>;
    expect(call).toMatchObject(expected);
    if (!extensions.length) expect(call?.["viewContext"]).toBeUndefined();
  });

  it("sends during a running task as a mid-task message with the view", async () => {
    const k = kit();
    k.bridge.answer("send_message_during_task", { disposition: "queued" });
    k.chat.patch(AGENT, (th) => ({
      card: {
        ...th.card,
        capabilities: {
          streaming: true,
          extensions: [{ uri: MID_TASK_EXTENSION }, { uri: VIEW_CONTEXT_V1 }],
        },
      },
      streaming: true,
      activeTaskId: "task-1",
    }));
    send(k, { text: "also this", view: VIEW });
    await settle();
    expect(sent(k)).toEqual([{ requestId: "r-1", ok: true }]);
    expect(k.bridge.callsOf("send_message_during_task")).toMatchObject([
      {
        text: "also this",
        activeTaskId: "task-1",
        viewContext: { anchor: "this-computer" },
        viewFrame: "/run/stage/view-frame-abc.jpg",
      },
    ]);
  });

  it("queues the message when the conversation is held locally", async () => {
    const k = kit();
    k.bridge.answer("send_message_stream", () => new Promise(() => {}));
    const ts = Date.now() / 1000 - 20 * 60;
    setMessages(k, [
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
    ]);
    send(k, { text: "are you back?" });
    await settle();
    expect(sent(k)).toEqual([{ requestId: "r-1", ok: true }]);
    expect(k.bridge.callsOf("send_message_stream")).toEqual([]);
    expect(k.thread().queue).toMatchObject([
      { text: "are you back?", status: "queued", reason: "held locally" },
    ]);
  });
});

describe("forged events", () => {
  it.each([
    ["main itself", "main", LOCAL],
    [
      "another agent's panel",
      localPanelLabel("https://cell.test/a/bob/"),
      localPanelLabel("https://cell.test/a/bob/"),
    ],
    ["a label unlike the sender", ATTACHED, LOCAL],
  ])("from %s change nothing and get no answer", async (_, source, label) => {
    const k = kit();
    k.bridge.answer("send_message_stream", () => new Promise(() => {}));
    k.bridge.answer("show_main_window", null);
    k.chat.patch(AGENT, () => ({ streaming: true, activeTaskId: "task-1", liveOriginMessageId: null }));
    const body = { agentId: AGENT, label };
    k.bridge.inject("agent-panel:hello", body, { source });
    k.bridge.inject("agent-panel:send", { ...body, requestId: "r-1", text: "hi" }, { source });
    k.bridge.inject(
      "agent-panel:stop",
      { agentId: AGENT },
      { source: source === ATTACHED ? "main" : source },
    );
    k.bridge.inject(
      "agent-panel:open-main",
      { agentId: AGENT },
      { source: source === ATTACHED ? "main" : source },
    );
    await settle();
    expect(k.bridge.emitted).toEqual([]);
    expect(
      k.bridge.commands().filter((c) => /send_message|cancel_task|show_main_window|stop_chat_turn/.test(c)),
    ).toEqual([]);
    expect(k.thread().stopping).toBe(false);
  });
});
