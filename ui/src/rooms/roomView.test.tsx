// The open Room as the main pane mounts it, over the real frame store: app cards in its messages,
// members named as the person knows them, an agent's info from its name, and one dialog at a time.
import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appsPlaceOf } from "../apps/place";
import { AGENT, chatKit, type ChatKit } from "../chat/chatTestKit";
import { flushPromises } from "../core/testing";
import { FrameContext } from "../frame/store";
import { RoomView } from "./RoomView";

const ROOM = "room_1";
const ME = "user_7";

const MEMBERS = [
  { id: ME, kind: "human", display: "User 7", org: "customer_42" },
  { id: "ada", kind: "agent", display: "ada", org: "customer_42" },
  { id: "zed", kind: "agent", display: "Zed", org: "Partner Co" },
  { id: "user_9", kind: "human", display: "Sam Lee", org: "customer_42" },
];

const BUILT = {
  id: 1,
  ts: 1_700_000_000,
  role: "agent",
  from_id: "ada",
  from_agent: "ada",
  text: "Here are the apps.",
  parts: [
    { kind: "text", text: "Here are the apps." },
    { kind: "shared_app_card", card: { slug: "board", title: "Board", agent: "bo", owner_agent: "bo" } },
    { kind: "shared_app_card", card: { slug: "secret", title: "Secret", agent: "cy", owner_agent: "cy" } },
  ],
  meta: { apps: [{ kind: "app_card", slug: "notes", title: "Notes", agent: "ada" }] },
};
const FROM_ZED = { id: 2, ts: 1_700_000_010, role: "agent", from_id: "zed", from_agent: "zed", text: "Hi." };

let kits: ChatKit[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  kits.forEach((k) => k.stop());
  kits = [];
  vi.useRealTimers();
});

const settle = () => act(() => flushPromises(20));

async function mount(meetings = false): Promise<ChatKit> {
  const k = chatKit({ agent: { name: "ada", displayName: "Ada" } });
  kits.push(k);
  k.bridge
    .answer("get_room", {
      room: { id: ROOM, title: "Launch", status: "open", members: MEMBERS },
      self_member_id: ME,
      contract: null,
      active_turns: [],
    })
    .answer("get_room_messages", { messages: [BUILT, FROM_ZED], next_before: null, has_more: false })
    .answer("mark_inbox_read", null)
    .answer("room_presence", null)
    .answer("list_room_sessions", { sessions: [] })
    .answer("get_room_session_capabilities", { meeting_sessions: { enabled: meetings } })
    .answer("list_shared_apps", { apps: [{ agent: "bo", slug: "board", title: "Board" }] })
    .answer("workspace_app_token", { url: "https://cell.test/a/bo/apps/board/t/x/", expires_at: 0 });
  k.store.status.value = { ...k.store.status.value!, name: "Demo User" };
  render(
    <FrameContext.Provider value={k.store}>
      <RoomView store={k.store} roomId={ROOM} />
    </FrameContext.Provider>,
  );
  // The messages first, then the shared list their cards asked for.
  await settle();
  await settle();
  return k;
}

const rowOf = (text: string) => screen.getByText(text).closest("li") as HTMLElement;

describe("a Room's messages", () => {
  it("draw the app cards they carry, shared ones only while shared, each opening where its owner says", async () => {
    const k = await mount();
    const row = rowOf("Here are the apps.");
    const cards = Array.from(row.querySelectorAll(".vantor-app-card"), (c) => c.getAttribute("data-slug"));
    expect(cards).toEqual(["board", "notes"]);
    expect(within(row).getByText("Interactive app")).toBeTruthy();
    expect(within(row).getByText("Interactive app · Shared with everyone in your workspace")).toBeTruthy();

    // The person's own agent's app opens in that agent's Apps tool beside its chat.
    const notes = row.querySelector("[data-slug=notes]") as HTMLElement;
    fireEvent.click(within(notes).getByRole("button", { name: "Open app" }));
    await settle();
    expect(k.store.place.value.conversation).toBe(AGENT);
    expect(appsPlaceOf(k.store).request.value).toMatchObject({
      agentId: AGENT,
      target: { slug: "notes", origin: "room", agentId: AGENT },
    });

    // A shared app of another agent opens from the workspace.
    const board = row.querySelector("[data-slug=board]") as HTMLElement;
    fireEvent.click(within(board).getByRole("button", { name: "Open app" }));
    await settle();
    expect(k.bridge.callsOf("workspace_app_token")).toEqual([{ agent: "bo", slug: "board" }]);
  });

  it("name the person's agents by the roster and the person by the account", async () => {
    await mount();
    // Agents first on the stage; the person is not on it.
    const stage = screen.getByRole("list", { name: "Who’s here · click to mention" });
    expect(
      within(stage)
        .getAllByRole("button")
        .map((b) => b.getAttribute("aria-label")),
    ).toEqual(["Mention Ada", "Mention Zed", "Mention Sam Lee"]);
    expect(rowOf("Here are the apps.").querySelector(".vantor-room-author")!.textContent).toBe("Ada");
    fireEvent.click(screen.getByRole("button", { name: "Members · 4" }));
    const dialog = screen.getByRole("dialog", { name: "Members" });
    const names = Array.from(dialog.querySelectorAll(".vantor-room-member-name"), (n) => n.textContent);
    expect(names).toEqual(["Demo User", "Ada", "Zed", "Sam Lee"]);
  });

  it("open the info of the person's own agent from its name; another agent's name is only text", async () => {
    await mount();
    const author = within(rowOf("Here are the apps.")).getByRole("button", { name: "Ada" });
    fireEvent.click(author);
    expect(screen.getByRole("dialog", { name: "About Ada" })).toBeTruthy();
    expect(author.getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(
      within(screen.getByRole("dialog", { name: "About Ada" })).getByRole("button", { name: "Close" }),
    );
    expect(screen.queryByRole("dialog", { name: "About Ada" })).toBeNull();
    expect(within(rowOf("Hi.")).queryByRole("button", { name: "Zed" })).toBeNull();
  });
});

describe("talking with the Room", () => {
  it("opens a voice conversation from its composer", async () => {
    const k = await mount();
    k.bridge.answer("voice_request", { available: false, reason: "private_voice" });
    fireEvent.click(screen.getByRole("button", { name: "Talk with Launch" }));
    for (let i = 0; i < 5; i++) await settle();
    expect(screen.getByRole("region", { name: "Voice conversation" })).toBeTruthy();
  });
});

describe("the Room's dialogs", () => {
  it("stand one at a time, the Room behind them held", async () => {
    await mount(true);
    fireEvent.click(screen.getByRole("button", { name: "Join meeting" }));
    expect(screen.getByRole("dialog", { name: "Bring an Agent into a meeting" })).toBeTruthy();
    const behind = document.querySelector(".vantor-room-behind") as HTMLElement;
    expect(behind.hasAttribute("inert")).toBe(true);
    // Even a click that reaches the Room behind opens no second dialog.
    fireEvent.click(screen.getByRole("button", { name: "Members · 4" }));
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(behind.hasAttribute("inert")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Members · 4" }));
    expect(screen.getByRole("dialog", { name: "Members" })).toBeTruthy();
  });
});
