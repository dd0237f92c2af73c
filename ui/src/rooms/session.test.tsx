import { fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SIGNED_IN } from "../chat/chatTestKit";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { fakeVisibility, flushPromises, installMockBridge } from "../core/testing";
import { readStatus, rosterItem, type MyAgent } from "../frame/records";
import { createFrameStore, type FrameStore } from "../frame/store";
import { createToasts, type Toasts } from "../frame/toasts";
import { dropAgent } from "./drop";
import { NewRoomDialog } from "./NewRoomDialog";
import { startRoomLinks } from "./links";
import { RoomList } from "./RoomList";
import { SEEN_KEY_PREFIX } from "./records";
import { PRESENCE_MS, ROOM_POLL_MS, RoomSession } from "./session";

const ROOM = "room_1";
const ME = "user_1";

interface Kit {
  bridge: MockBridge;
  store: FrameStore;
  toasts: Toasts;
  calls(cmd: string): unknown[];
}

const offs: Array<() => void> = [];

function kit(): Kit {
  const bridge = installMockBridge();
  bridge
    .answer("list_rooms", { rooms: [{ id: ROOM, title: "Plans" }] })
    .answer("get_room", {
      room: { id: ROOM, title: "Plans", members: [{ id: ME, kind: "human" }] },
      self_member_id: ME,
      contract: null,
      active_turns: [],
    })
    .answer("get_room_messages", { messages: [], next_before: null, has_more: false })
    .answer("mark_inbox_read", null)
    .answer("room_presence", null)
    .answer("list_my_agents", [])
    .answer("list_jobs", { jobs: [] })
    .answer("needs_you_list", { items: [] })
    .answer("chat_live_turns", { retention_policies: [], turns: [] });
  const toasts = createToasts();
  const store = createFrameStore({ trust: createStreamTrust(), toasts });
  store.setStatus(readStatus(SIGNED_IN)!);
  offs.push(store.roomsLive.start());
  return { bridge, store, toasts, calls: (cmd) => bridge.callsOf(cmd) };
}

async function open(k: Kit): Promise<RoomSession> {
  const session = new RoomSession(k.store, ROOM);
  offs.push(session.start());
  await flushPromises(10);
  return session;
}

const agentMessages = (from: number, count: number) =>
  Array.from({ length: count }, (_, i) => ({
    id: from + i,
    ts: from + i,
    role: "agent",
    from_id: "a1",
    text: `m${from + i}`,
  }));

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});

afterEach(() => {
  while (offs.length) offs.pop()!();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("opening a Room", () => {
  it("marks it read, reads it and its first page, and reads both again every 30 s", async () => {
    const k = kit();
    k.store.roomUnread.value = { [ROOM]: 4 };
    await open(k);
    expect(k.store.roomUnread.value[ROOM]).toBeUndefined();
    expect(k.calls("mark_inbox_read")).toEqual([{ roomId: ROOM }]);
    const reads = k.calls("get_room").length;
    expect(k.calls("get_room_messages")).toEqual([{ roomId: ROOM }]);
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS);
    expect(k.calls("get_room").length).toBe(reads + 1);
    expect(k.calls("get_room_messages")).toHaveLength(2);
  });

  it("a 404 on get_room closes the Room as deleted", async () => {
    const k = kit();
    k.bridge.reject("get_room", 'HTTP 404 Not Found (get room): {"detail":"Room not found"}');
    k.bridge.answer("list_rooms", { rooms: [] });
    k.store.rooms.value = [{ id: ROOM, title: "Plans" }];
    k.store.openRoom(ROOM);
    await open(k);
    expect(k.store.place.value.room).toBeNull();
    expect(k.store.rooms.value).toEqual([]);
    expect(k.toasts.current.value?.text).toBe("This Room was deleted, or you’re no longer in it.");
  });

  it("reports presence at once and every 5 s while visible, false when hidden and on leaving", async () => {
    const show = fakeVisibility();
    const k = kit();
    const session = new RoomSession(k.store, ROOM);
    const stop = session.start();
    await flushPromises();
    const focused = () => k.calls("room_presence").map((a) => (a as { focused: boolean }).focused);
    expect(focused()).toEqual([true]);
    expect(k.calls("room_presence")[0]).toMatchObject({ roomId: ROOM, deviceId: expect.any(String) });
    await vi.advanceTimersByTimeAsync(PRESENCE_MS * 2);
    expect(focused()).toEqual([true, true, true]);
    show(false);
    await vi.advanceTimersByTimeAsync(PRESENCE_MS * 2);
    expect(focused()).toEqual([true, true, true, false]);
    show(true);
    expect(focused()).toEqual([true, true, true, false, true]);
    stop();
    await vi.advanceTimersByTimeAsync(PRESENCE_MS * 2);
    expect(focused()).toEqual([true, true, true, false, true, false]);
  });
});

describe("the catch-up", () => {
  it.each<[string, string | null, number, number]>([
    ["two unseen messages ask nothing", "10", 2, 0],
    ["three ask once", "10", 3, 1],
    ["without a stored id nothing is asked", null, 5, 0],
  ])("%s", async (_, stored, unseen, asked) => {
    const k = kit();
    if (stored !== null) localStorage.setItem(SEEN_KEY_PREFIX + ROOM, stored);
    k.bridge.answer("get_room_messages", {
      messages: [
        ...agentMessages(9, 2),
        { id: 11, role: "user", from_id: ME, text: "mine" },
        ...agentMessages(12, unseen),
      ],
      next_before: null,
      has_more: false,
    });
    k.bridge.answer("room_catchup", { bullets: ["Ada shipped it"] });
    const session = await open(k);
    await vi.advanceTimersByTimeAsync(ROOM_POLL_MS * 2);
    expect(k.calls("room_catchup")).toEqual(asked ? [{ roomId: ROOM, since: 10 }] : []);
    expect(session.bullets.value).toEqual(asked ? ["Ada shipped it"] : null);
    // the mark stays where it was; the stored id follows what was read
    expect(session.seenAtOpen).toBe(stored === null ? null : 10);
    expect(localStorage.getItem(SEEN_KEY_PREFIX + ROOM)).toBe(String(11 + unseen));
  });

  it("a null answer shows nothing, and the stored id is raised only while visible", async () => {
    const show = fakeVisibility();
    show(false);
    const k = kit();
    localStorage.setItem(SEEN_KEY_PREFIX + ROOM, "1");
    k.bridge.answer("get_room_messages", {
      messages: agentMessages(2, 4),
      next_before: null,
      has_more: false,
    });
    k.bridge.answer("room_catchup", null);
    const session = await open(k);
    expect(k.calls("room_catchup")).toHaveLength(1);
    expect(session.bullets.value).toBeNull();
    expect(localStorage.getItem(SEEN_KEY_PREFIX + ROOM)).toBe("1");
    show(true);
    expect(localStorage.getItem(SEEN_KEY_PREFIX + ROOM)).toBe("5");
  });
});

describe("writes that answer nothing", () => {
  it.each<[string, (s: RoomSession) => Promise<boolean>, string, Record<string, unknown>]>([
    ["rename", (s) => s.rename("New name"), "rename_room", { title: "New name" }],
    ["pause", (s) => s.setPaused(true), "pause_room", {}],
    ["resume", (s) => s.setPaused(false), "unpause_room", {}],
    ["add", (s) => s.addAgent("scout"), "edit_room_members", { add: ["scout"], remove: [] }],
    ["remove", (s) => s.removeMember("scout"), "edit_room_members", { add: [], remove: ["scout"] }],
  ])("%s re-reads get_room and the list", async (_, act, cmd, args) => {
    const k = kit();
    k.bridge.answer(cmd, null);
    const session = await open(k);
    const reads = k.calls("get_room").length;
    const lists = k.calls("list_rooms").length;
    expect(await act(session)).toBe(true);
    await flushPromises();
    expect(k.calls(cmd)).toEqual([{ roomId: ROOM, ...args }]);
    expect(k.calls("get_room").length).toBe(reads + 1);
    expect(k.calls("list_rooms").length).toBe(lists + 1);
    expect(session.room.value?.["title"]).toBe("Plans");
  });

  it("an obligation sends the held version and the waive reason", async () => {
    const k = kit();
    k.bridge.answer("get_room", {
      room: { id: ROOM },
      self_member_id: ME,
      contract: { version: 4, obligations: [] },
    });
    k.bridge.answer("update_room_obligation", null);
    const session = await open(k);
    await session.obligation("ob1", "waive");
    await session.obligation("ob1", "reassign", "a2");
    expect(k.calls("update_room_obligation")).toEqual([
      {
        roomId: ROOM,
        obligationId: "ob1",
        action: "waive",
        expectedVersion: 4,
        reason: "Waived by the Room controller",
        assigneeId: "",
      },
      {
        roomId: ROOM,
        obligationId: "ob1",
        action: "reassign",
        expectedVersion: 4,
        reason: "",
        assigneeId: "a2",
      },
    ]);
  });

  it("a failed write shows its error and changes nothing", async () => {
    const k = kit();
    k.bridge.reject("rename_room", "HTTP 422 Unprocessable Entity (rename room): title too long");
    const session = await open(k);
    expect(await session.rename("x")).toBe(false);
    expect(session.error.value).toMatch(/title too long/);
  });

  it("hard delete closes the view and re-reads the list", async () => {
    const k = kit();
    k.bridge.answer("hard_delete_room", null);
    k.store.openRoom(ROOM);
    const session = await open(k);
    const lists = k.calls("list_rooms").length;
    await session.hardDelete();
    expect(k.store.place.value.room).toBeNull();
    expect(k.calls("list_rooms").length).toBe(lists + 1);
  });

  it("creating a Room closes the dialog and re-reads the list, opening it only when named", async () => {
    const k = kit();
    const agent = rosterItem({ name: "scout", url: "/a/scout/", online: true } as MyAgent);
    k.store.agents.value = [agent.agent];
    for (const [answer, opened] of [
      [null, null],
      [{ room: { id: "room_9" } }, "room_9"],
    ] as const) {
      k.store.place.value = { ...k.store.place.value, room: null };
      const closed = vi.fn();
      const view = render(<NewRoomDialog store={k.store} onClose={closed} />);
      k.bridge.answer("create_room", answer);
      const lists = k.calls("list_rooms").length;
      fireEvent.click(screen.getByRole("checkbox"));
      fireEvent.click(screen.getByRole("button", { name: "Convene" }));
      await flushPromises();
      expect(closed).toHaveBeenCalledTimes(1);
      expect(k.calls("list_rooms").length).toBe(lists + 1);
      expect(k.store.place.value.room).toBe(opened);
      view.unmount();
    }
    expect(k.calls("create_room")).toEqual([
      { title: "", agents: ["scout"] },
      { title: "", agents: ["scout"] },
    ]);
  });
});

describe("dropping an agent", () => {
  const agent = (extra: Partial<MyAgent> = {}) =>
    rosterItem({ name: "scout", displayName: "Scout", url: "/a/scout/", online: true, ...extra } as MyAgent);
  const roomAnswer = (room: Record<string, unknown>) => ({
    room: { id: ROOM, title: "Plans", members: [], ...room },
  });

  it.each<[string, Record<string, unknown>, string]>([
    [
      "external with a host",
      { external: true, host_org: "Acme", archived: true },
      "Plans is hosted by Acme; its host adds Agents.",
    ],
    [
      "external",
      { external: true, status: "closed" },
      "Plans is hosted by another organization; its host adds Agents.",
    ],
    [
      "archived before closed",
      { archived: true, status: "closed" },
      "Plans is archived. Reopen it to add Agents.",
    ],
    ["closed", { status: "closed" }, "Plans is closed. Reopen it to add Agents."],
    [
      "already a member, untitled",
      { title: " ", members: [{ id: "scout", kind: "agent", display: "scout" }] },
      "Scout is already in this Room.",
    ],
  ])("on a Room that is %s is refused", async (_, room, text) => {
    const k = kit();
    k.bridge.answer("get_room", roomAnswer(room));
    await dropAgent(k.store, agent(), `room:${ROOM}`, k.toasts);
    expect(k.toasts.current.value?.text).toBe(text);
    expect(k.calls("edit_room_members")).toEqual([]);
  });

  it("an agent without a computer is refused before any read", async () => {
    const k = kit();
    const homeless = agent({
      lifecycle: { phase: "ready", placement: { hasComputer: false } } as MyAgent["lifecycle"],
    });
    await dropAgent(k.store, homeless, `room:${ROOM}`, k.toasts);
    expect(k.toasts.current.value?.text).toBe(
      "Scout doesn’t have a computer. Choose one before adding them to a Room.",
    );
    expect(k.calls("get_room")).toEqual([]);
  });

  it("adds with add [name] and remove [], and Undo takes it out again", async () => {
    const k = kit();
    k.bridge.answer("get_room", roomAnswer({}));
    k.bridge.answer("edit_room_members", null);
    await dropAgent(k.store, agent(), `room:${ROOM}`, k.toasts);
    expect(k.calls("edit_room_members")).toEqual([{ roomId: ROOM, add: ["scout"], remove: [] }]);
    const toast = k.toasts.current.value!;
    expect(toast.text).toBe("Added Scout to Plans.");
    expect(toast.action?.label).toBe("Undo");
    k.bridge.reject("edit_room_members", "HTTP 500 Internal Server Error (edit room members): down");
    k.toasts.act(toast.id);
    await flushPromises();
    expect(k.calls("edit_room_members")[1]).toEqual({ roomId: ROOM, add: [], remove: ["scout"] });
    expect(k.toasts.current.value?.text).toMatch(/^Couldn’t take Scout out of Plans: /);
  });

  it("offers no Undo to a user known not to be an admin, and says why a read or add failed", async () => {
    const k = kit();
    k.store.role.value = "member";
    k.bridge.answer("get_room", roomAnswer({}));
    k.bridge.answer("edit_room_members", null);
    await dropAgent(k.store, agent(), `room:${ROOM}`, k.toasts);
    expect(k.toasts.current.value?.action).toBeUndefined();
    k.bridge.reject("edit_room_members", "HTTP 403 Forbidden (edit room members): no");
    await dropAgent(k.store, agent(), `room:${ROOM}`, k.toasts);
    expect(k.toasts.current.value?.text).toMatch(/^Couldn’t add Scout to Plans: /);
    k.bridge.reject("get_room", "HTTP 500 Internal Server Error (get room): down");
    await dropAgent(k.store, agent(), `room:${ROOM}`, k.toasts);
    expect(k.toasts.current.value?.text).toMatch(/^Couldn’t add Scout: /);
  });

  it("on the new-room strip starts a Room with only that agent and opens it", async () => {
    const k = kit();
    k.bridge.answer("create_room", { room: { id: "room_5" } });
    await dropAgent(k.store, agent(), "new-room", k.toasts);
    expect(k.calls("create_room")).toEqual([{ title: "", agents: ["scout"] }]);
    expect(k.store.place.value.room).toBe("room_5");
    k.bridge.reject("create_room", "HTTP 500 Internal Server Error (create room): down");
    await dropAgent(k.store, agent(), "new-room", k.toasts);
    expect(k.toasts.current.value?.text).toMatch(/^Couldn’t start a Room with Scout: /);
  });
});

describe("the sidebar's Rooms", () => {
  it("name the person's own agents as the roster does, others as the Room does", () => {
    const k = kit();
    k.store.agents.value = [{ name: "scout", displayName: "Scout Agent", url: "https://cell.test/a/scout/" }];
    k.store.rooms.value = [
      {
        id: ROOM,
        title: "Plans",
        members: [
          { id: "scout", kind: "agent", display: "scout" },
          { id: "zed", kind: "agent", display: "Zed" },
        ],
      },
    ];
    render(<RoomList store={k.store} collapsed={false} />);
    expect(screen.getByText("Scout Agent and Zed")).toBeTruthy();
  });

  it("the archived toggle reads the list with archived Rooms and marks them", async () => {
    const k = kit();
    k.bridge.answer("list_rooms", { rooms: [] });
    k.store.rooms.value = [];
    render(<RoomList store={k.store} collapsed={false} />);
    fireEvent.click(screen.getByRole("button", { name: "Show archived Rooms" }));
    expect(k.calls("list_rooms").at(-1)).toEqual({ includeArchived: true });
    await flushPromises();
    expect(screen.getByText("No archived Rooms.")).toBeTruthy();
    k.store.rooms.value = [
      { id: ROOM, title: "Plans", archived: true, members: [{ id: "a1", kind: "agent", display: "Ada" }] },
      { id: "room_2", title: "Ops", status: "closed" },
    ];
    k.store.roomUnread.value = { [ROOM]: 3, room_2: 2 };
    k.store.openRoom(ROOM);
    await flushPromises();
    const rows = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(rows).toEqual(["Plans (archived)Ada", "Ops (closed)No Agents yet2"]);
    fireEvent.click(screen.getByRole("button", { name: "Hide archived Rooms" }));
    expect(k.calls("list_rooms").at(-1)).toEqual({ includeArchived: false });
  });
});

describe("the Room's record", () => {
  it("a newer read stays when another Room's event wakes the live state", async () => {
    const k = kit();
    k.store.openRoom(ROOM);
    const session = await open(k);
    k.bridge.answer("get_room", { room: { id: ROOM, title: "Renamed" }, self_member_id: ME, contract: null });
    await session.readRoom();
    k.store.onStreamFrame({ type: "room.typing", room_id: "room_2", actor_id: "u9", typing: true });
    await flushPromises();
    expect(session.room.value?.["title"]).toBe("Renamed");
    k.store.onStreamFrame({
      type: "room.updated",
      room_id: ROOM,
      room: { id: ROOM, title: "From the stream" },
    });
    await flushPromises();
    expect(session.room.value?.["title"]).toBe("From the stream");
  });

  it("other windows and pages open a Room and bring the window forward", async () => {
    const k = kit();
    k.bridge.answer("show_main_window", null);
    offs.push(startRoomLinks(k.store));
    await flushPromises();
    k.bridge.inject("desktop-open-room", "room_7");
    expect(k.store.place.value.room).toBe("room_7");
    window.dispatchEvent(new CustomEvent("vantor:open-recording-room", { detail: "room_8" }));
    expect(k.store.place.value.room).toBe("room_8");
    await flushPromises();
    expect(k.bridge.commands().filter((c) => c === "show_main_window")).toHaveLength(2);
  });
});
