import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAccountWiring } from "../account/wiring";
import { AGENT, chatKit, type ChatKit } from "../chat/chatTestKit";
import { subscribe } from "../core/bridge";
import { deviceId } from "../core/identity";
import { flushPromises } from "../core/testing";
import { setUiPref } from "../core/uiPrefs";
import { NO_PLACE } from "./place";
import { INVITATION_MS } from "./streamEvents";
import { createToasts } from "./toasts";

// A signed-in frame with Ada's chat open, fed by the bridge's "coord://stream".
function kit(): ChatKit & { push(frame: Record<string, unknown>): void; off(): void } {
  const k = chatKit();
  k.bridge
    .answer("list_rooms", { rooms: [] })
    .answer("list_jobs", { jobs: [] })
    .answer("needs_you_list", { items: [] })
    .answer("mark_inbox_read", null)
    .answer("me_presence", null)
    .answer("list_my_agents", k.store.agents.value);
  const off = subscribe("coord://stream", (e) => k.store.onStreamFrame(e.payload));
  return { ...k, push: (frame) => k.bridge.inject("coord://stream", frame), off };
}

const count = (k: ChatKit, cmd: string) => k.bridge.callsOf(cmd).length;
const closeChat = (k: ChatKit) => (k.store.place.value = NO_PLACE);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("resync", () => {
  it("a stream_seq of 7 after 5 re-reads everything once and is still handled", async () => {
    const k = kit();
    k.push({ type: "job.event", stream_seq: 5 });
    await flushPromises();
    const before = ["list_my_agents", "chat_live_turns", "needs_you_list", "list_jobs"].map((c) =>
      count(k, c),
    );
    k.push({ type: "agent.presence", stream_seq: 7, agent: "ada", online: true, last_seen: 1_700_000_000 });
    await flushPromises();
    const after = ["list_my_agents", "chat_live_turns", "needs_you_list", "list_jobs"].map((c) =>
      count(k, c),
    );
    expect(after.map((n, i) => n - (before[i] as number))).toEqual([1, 1, 1, 1]);
    expect(k.store.agentRoster.presence.value["ada"]).toEqual({ online: true, lastSeen: 1_700_000_000_000 });
    // in sequence again: nothing more is read
    k.push({ type: "agent.presence", stream_seq: 8, agent: "ada", online: false });
    await flushPromises();
    expect(count(k, "list_my_agents")).toBe(after[0]);
  });

  it("a reconnect re-reads and asks for the UI-drive offers, but is not handled as an event", async () => {
    const k = kit();
    const offers = vi.fn();
    const room = vi.fn();
    k.store.events.handle("uiDriveOffers", offers);
    k.store.events.handle("roomResync", room);
    k.push({ type: "coord.reconnected" });
    k.push({ type: "coord.disconnected" });
    await flushPromises();
    expect([offers.mock.calls.length, room.mock.calls.length, count(k, "list_my_agents")]).toEqual([1, 1, 1]);
  });
});

describe("agent.message", () => {
  const reachOut = {
    type: "agent.message",
    id: "e1",
    from_agent: "ada",
    body: "Done with the report",
    ts: 50,
  };

  it("counts on a room unless it is open", () => {
    const k = kit();
    k.push({ type: "agent.message", room_id: "r1", body: "hi" });
    k.store.place.value = { ...NO_PLACE, room: "r2" };
    k.push({ type: "agent.message", room_id: "r2", body: "hi" });
    k.push({ type: "agent.message", room_id: "r1", body: "hi" });
    expect(k.store.roomUnread.value).toEqual({ r1: 2 });
  });

  it("a reach-out joins the agent's thread once; it counts only while the chat is closed", () => {
    const k = kit();
    k.push(reachOut);
    k.push(reachOut);
    expect(k.thread().messages).toEqual([
      { role: "agent", text: "Done with the report", ts: 50, id: "reachout-e1" },
    ]);
    expect(k.store.agentRoster.unread.value).toEqual({});
    closeChat(k);
    k.push({ ...reachOut, id: "e2", body: "And the slides", ts: 60 });
    k.push({ ...reachOut, id: "e3", text: "no body", body: undefined, ts: 70 });
    expect(k.store.agentRoster.unread.value).toEqual({ [AGENT]: 2 });
    expect(k.thread().messages.map((m) => m.id)).toEqual(["reachout-e1", "reachout-e2", "reachout-e3"]);
  });

  it("an in-thread message reloads the thread; open, it is marked read, else it counts", async () => {
    const k = kit();
    const reads = count(k, "agent_timeline");
    k.push({ ...reachOut, in_thread: true });
    await flushPromises();
    expect(count(k, "agent_timeline")).toBe(reads + 1);
    expect(k.bridge.callsOf("mark_inbox_read")).toEqual([{ agent: AGENT }]);
    closeChat(k);
    k.push({ ...reachOut, in_thread: true });
    expect(k.store.agentRoster.unread.value).toEqual({ [AGENT]: 1 });
    expect(k.thread().messages).toEqual([]);
  });

  it.each<[string, boolean, boolean, boolean, boolean]>([
    ["switch on, elsewhere", true, false, false, true],
    ["switch off", false, false, false, false],
    ["the window has the focus", true, true, false, false],
    ["held by the service", true, false, true, false],
  ])("notifies only with the switch on, no focus and nothing held: %s", async (_, on, focus, held, shown) => {
    const k = kit();
    setUiPref("notifyReplyDone", on);
    vi.spyOn(document, "hasFocus").mockReturnValue(focus);
    k.push({ ...reachOut, body: "x".repeat(200), push_held: held });
    await flushPromises(10);
    const notes = k.bridge.callsOf("plugin:notification|notify");
    expect(notes).toEqual(shown ? [{ options: { title: "ada messaged you", body: "x".repeat(140) } }] : []);
  });

  it("needs_input re-reads the needs-you list", async () => {
    const k = kit();
    k.push({ ...reachOut, kind: "needs_input" });
    k.push({ type: "needs_you.changed" });
    await flushPromises();
    expect(count(k, "needs_you_list")).toBe(2);
  });
});

describe("other rows", () => {
  it("presence of an agent not on the roster re-reads the workspace at most every 5 s", async () => {
    const k = kit();
    for (const at of [0, 1_000, 4_000, 5_000]) {
      vi.setSystemTime(new Date(1_800_000_000_000 + at));
      k.push({ type: "agent.presence", agent: "zed" });
      await flushPromises();
    }
    k.push({ type: "agent.presence", agent: "ada", online: true });
    await flushPromises();
    expect(count(k, "list_my_agents")).toBe(2);
    expect(k.store.agentRoster.presence.value["zed"]).toEqual({ online: false, lastSeen: null });
  });

  it("an invitation shows until 120 s have passed; a newer one starts over", () => {
    const k = kit();
    k.push({ type: "ui.invite", agent: "ada", action: "print" });
    expect(k.store.events.invitation.value).toBeNull();
    k.push({ type: "ui.invite", agent: "ada", action: "desktop", window_title: "Sheet", ts: 9 });
    expect(k.store.events.invitation.value).toEqual({
      agent: "ada",
      action: "desktop",
      windowId: 0,
      windowTitle: "Sheet",
      slug: null,
      path: null,
      note: null,
      ts: 9,
    });
    vi.advanceTimersByTime(INVITATION_MS - 10_000);
    k.push({ type: "ui.invite", agent: "ada", action: "app", slug: "budget" });
    vi.advanceTimersByTime(10_000);
    expect(k.store.events.invitation.value?.slug).toBe("budget");
    vi.advanceTimersByTime(INVITATION_MS - 10_000);
    expect(k.store.events.invitation.value).toBeNull();
  });

  it("a connection setup switches the open chat to the desktop once per attempt, else counts", async () => {
    const k = kit();
    const setup = (extra: Record<string, unknown>) =>
      k.push({ type: "agent.connection", agent: "ada", ...extra });
    setup({ state: "connecting", provider: "slack", attempt_id: "a1" });
    expect(k.store.place.value.tool).toBe("screen");
    k.store.place.value = { ...k.store.place.value, tool: "files" };
    setup({ state: "connecting", provider: "slack", attempt_id: "a1" });
    setup({ state: "connected", provider: "slack", attempt_id: "a2" });
    expect(k.store.place.value.tool).toBe("files");
    setup({ action: "connect", provider: "slack", attempt_id: "a2" });
    expect(k.store.place.value.tool).toBe("screen");
    k.push({ type: "agent.google", agent: "ada", state: "connecting" });
    setup({ state: "connecting", provider: "other" });
    closeChat(k);
    setup({ state: "connecting", provider: "slack", attempt_id: "a1" });
    expect(k.store.agentRoster.unread.value).toEqual({ [AGENT]: 1 });
    await flushPromises(10);
    expect(
      k.bridge.callsOf("plugin:notification|notify").map((c) => (c as { options: unknown }).options),
    ).toEqual([
      ...Array(3).fill({
        title: "Ada is setting up Slack",
        body: "Your Agent will guide you through sign-in on its Desktop.",
      }),
      {
        title: "Ada is setting up Google Workspace",
        body: "Your Agent will guide you through sign-in on its Desktop.",
      },
      {
        title: "Ada is setting up an account",
        body: "Your Agent will guide you through sign-in on its Desktop.",
      },
      { title: "Ada is setting up Slack", body: "Your Agent will guide you through sign-in on its Desktop." },
    ]);
  });

  it("desktop.jump asks the account wiring for the agent's desktop, from the stream", () => {
    const k = kit();
    const wiring = createAccountWiring(k.store, { toasts: createToasts() });
    const stop = wiring.start();
    k.push({ type: "desktop.jump" });
    expect(wiring.pendingDesktop.value).toBeNull();
    k.push({ type: "desktop.jump", agent: "ada" });
    expect(wiring.pendingDesktop.value).toEqual({ agent: "ada", at: Date.now(), source: "stream" });
    stop();
  });

  it("chat.read drops the counts under the agent's name, route name and url; a room's goes to 0", () => {
    const k = kit();
    k.store.roomUnread.value = { r1: 3, r2: 1 };
    k.store.agentRoster.unread.value = { [AGENT]: 2, ada: 1, Ada: 1, bo: 4 };
    k.push({ type: "chat.read", room_id: "r1" });
    k.push({ type: "chat.read", agent: "ada" });
    expect([k.store.roomUnread.value, k.store.agentRoster.unread.value]).toEqual([{ r2: 1 }, { bo: 4 }]);
  });

  it("the thread is re-read on agent.thread.updated unless it streams; an erase is forced", async () => {
    const k = kit();
    const reads = count(k, "agent_timeline");
    k.push({ type: "agent.thread.updated", agent: "ada" });
    k.chat.patch(AGENT, () => ({ streaming: true }));
    k.push({ type: "agent.thread.updated", agent: "ada" });
    await flushPromises();
    expect(count(k, "agent_timeline")).toBe(reads + 1);
    // forced, an erase may move the cutoff back: a turn after the new one shows again
    k.chat.patch(AGENT, () => ({ streaming: false }));
    k.chat.erase(AGENT, 500);
    k.push({ type: "chat.history.erased", agent: "ada", cutoff: 400 });
    k.push({ type: "chat.turn.start", agent: "ada", origin_device: "elsewhere", ts: 450 });
    expect(k.thread().mirror).not.toBeNull();
  });
});

describe("presence heartbeat", () => {
  it.each<
    [string, Partial<typeof NO_PLACE>, { agent: string | null; view: string; contextId: string | null }]
  >([
    ["the chat", { conversation: AGENT }, { agent: "ada", view: "chat", contextId: "ctx-1" }],
    [
      "a room over the chat",
      { conversation: AGENT, room: "r1" },
      { agent: null, view: "room", contextId: null },
    ],
    ["no chat", {}, { agent: null, view: "chat", contextId: null }],
    // the workbench tabs by the service's names; the agenda and work tabs count as the chat
    ...(
      [
        ["screen", "desktop"],
        ["files", "files"],
        ["apps", "apps"],
        ["agenda", "chat"],
        ["work", "chat"],
        ["terminal", "terminal"],
      ] as const
    ).map(
      ([tool, view]) =>
        [`the ${tool} tab`, { conversation: AGENT, tool }, { agent: "ada", view, contextId: "ctx-1" }] as [
          string,
          Partial<typeof NO_PLACE>,
          { agent: string | null; view: string; contextId: string | null },
        ],
    ),
  ])("reports %s", (_, place, want) => {
    const k = kit();
    k.chat.patch(AGENT, () => ({ contextId: "ctx-1" }));
    k.store.place.value = { ...NO_PLACE, ...place };
    k.store.platform.value = { ...k.store.platform.value, os: "linux" };
    expect(k.store.events.mePresence(true)).toEqual({
      deviceId: deviceId(),
      focused: true,
      platform: "linux",
      setup: null,
      ...want,
    });
  });

  it("runs while signed in: at once, every 5 s, on focus and on a setup change", async () => {
    const k = kit();
    const stop = k.store.events.start();
    const setup = vi.fn(() => ({ provider: "slack" }));
    k.store.events.handle("setupPresence", setup);
    expect(count(k, "me_presence")).toBe(1);
    vi.advanceTimersByTime(10_000);
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("vantor:setup-presence"));
    expect(count(k, "me_presence")).toBe(5);
    expect(k.bridge.callsOf("me_presence").at(-1)).toMatchObject({
      agent: "ada",
      setup: { provider: "slack" },
    });
    expect(setup).toHaveBeenLastCalledWith("ada", null);
    k.store.setStatus({ ...k.store.status.value!, signedIn: false });
    vi.advanceTimersByTime(20_000);
    expect(count(k, "me_presence")).toBe(5);
    stop();
    await flushPromises();
  });
});
