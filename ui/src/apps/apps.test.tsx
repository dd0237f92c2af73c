import { signal } from "@preact/signals";
import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DialogHost } from "../app/dialogs";
import { AGENT, chatKit, type ChatKit } from "../chat/chatTestKit";
import { flushPromises } from "../core/testing";
import { rosterItem, type RosterItem } from "../frame/records";
import { FrameContext } from "../frame/store";
import { ChatAppCards } from "./AppCards";
import { AppsPage } from "./AppsPage";
import { WorkbenchApps } from "./AppsTool";
import { appsPlaceOf, roomRoute } from "./place";
import { readAppCards, readSharedApps, type AppCard } from "./rules";
import { SharedApps } from "./shared";

let kits: ChatKit[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-01T10:00:00Z"));
});
afterEach(() => {
  kits.forEach((k) => k.stop());
  kits = [];
});

const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const settle = () => act(() => flushPromises(20));
const LIST = (apps: unknown[], disabled = false) => JSON.stringify({ apps, disabled });
const NOTES = {
  slug: "notes",
  title: "Notes",
  description: "Team notes",
  private: true,
  accepts_files: true,
};

function kit(setup: (k: ChatKit) => void = () => {}): ChatKit {
  const k = chatKit({ agent: { name: "ada" } });
  kits.push(k);
  k.bridge.answer("list_shared_apps", { apps: [] });
  setup(k);
  return k;
}

function mount(k: ChatKit, node: preact.ComponentChildren) {
  render(
    <FrameContext.Provider value={k.store}>
      {node}
      <DialogHost />
    </FrameContext.Provider>,
  );
}

describe("reading", () => {
  it("drops shared entries whose slug or owner would not name one app, and clips the texts", () => {
    const entry = (agent: unknown, slug: unknown) => ({ agent, slug, title: `  ${"t".repeat(130)} ` });
    const apps = readSharedApps({
      apps: [
        entry("alice", "notes-2"),
        entry("alice", "Notes"),
        entry("alice", "my_app"),
        entry("alice", ""),
        entry("alice", "a".repeat(49)),
        entry(".", "notes"),
        entry("..", "notes"),
        entry("a/b", "notes"),
        entry("b".repeat(129), "notes"),
        entry("Bob.Smith_2", "a".repeat(48)),
        "junk",
      ],
    })!;
    expect(apps.map((a) => `${a.agent}/${a.slug}`)).toEqual([
      "alice/notes-2",
      `Bob.Smith_2/${"a".repeat(48)}`,
    ]);
    expect(apps[0]!.title).toBe("t".repeat(120));
    expect(readSharedApps({ nothing: true })).toBeNull();
  });

  it("keeps one card per owner and slug, the later one in the earlier one's place", () => {
    const cards = readAppCards([
      { kind: "app_card", card: { slug: "notes", title: "Old notes", agent: "ada", owner_agent: "Alice" } },
      { kind: "app_card", slug: "tasks", title: "Tasks", agent: "ada" },
      { kind: "app_card", card: { slug: "notes", title: "New notes", agent: "ada", owner_agent: "alice" } },
      { kind: "shared_app_card", card: { slug: "board", title: "Board" } },
      { kind: "app_card", card: { slug: "Bad_Slug", title: "Bad" } },
    ]);
    expect(cards.map((c) => [c.slug, c.title, c.owner])).toEqual([
      ["notes", "New notes", "alice"],
      ["tasks", "Tasks", null],
    ]);
  });
});

describe("app cards in a chat", () => {
  it("show an owner's app only while it is shared, and open the app in the agent's Apps tool", async () => {
    const k = kit((k) =>
      k.bridge.answer("list_shared_apps", { apps: [{ agent: "alice", slug: "board", title: "Board" }] }),
    );
    mount(
      k,
      <ChatAppCards
        agentId={AGENT}
        cards={[
          { kind: "app_card", card: { slug: "notes", agent: "ada" } },
          { kind: "shared_app_card", card: { slug: "board", title: "Board", owner_agent: "alice" } },
          { kind: "shared_app_card", card: { slug: "hidden", title: "Hidden", owner_agent: "alice" } },
        ]}
      />,
    );
    await settle();
    const cards = [...document.querySelectorAll(".vantor-app-card")] as HTMLElement[];
    expect(cards.map((c) => c.dataset["slug"])).toEqual(["notes", "board"]);
    within(cards[0]!).getByText("Shared app");
    within(cards[0]!).getByText("Interactive app");
    within(cards[1]!).getByText("Interactive app · Shared with everyone in your workspace");
    fireEvent.click(within(cards[1]!).getByRole("button", { name: "Open app" }));
    expect(k.store.place.value.tool).toBe("apps");
    expect(appsPlaceOf(k.store).request.value).toEqual({
      agentId: AGENT,
      target: { slug: "board", title: "Board", origin: "chat", owner: "alice", agentId: null },
    });
  });
});

describe("from a Room", () => {
  const own: RosterItem[] = [rosterItem({ name: "ada", url: AGENT, online: true })];
  const mine = (name: string) => own.find((r) => r.fleetName.toLowerCase() === name.toLowerCase()) ?? null;
  const shared = new Set(["bob/notes", "ada/notes"]);
  const card = (agent: string, owner: string | null, slug = "notes"): AppCard => ({
    slug,
    title: "Notes",
    agent,
    owner,
    shared: owner !== null,
  });
  it.each([
    ["a shared app of another's agent", card("bob", "bob"), { kind: "workspace", owner: "bob" }],
    ["a shared app of one's own agent", card("ada", "Ada"), { kind: "workspace", owner: "Ada" }],
    ["an app of an agent not one's own", card("carol", null), { kind: "workspace", owner: "carol" }],
    [
      "an unshared app owned by an agent not one's own",
      card("ada", "dee"),
      { kind: "workspace", owner: "dee" },
    ],
    ["an unshared app owned by one's own agent", card("bob", "ada", "tasks"), { kind: "refused" }],
    ["one's own agent's app", card("ADA", null, "tasks"), { kind: "agent", agentId: AGENT }],
  ])("%s", (_, c, route) => {
    expect(roomRoute(c, shared, mine)).toEqual(route);
  });
});

describe("an agent's Apps tool", () => {
  async function tool(k: ChatKit) {
    mount(k, <WorkbenchApps store={k.store} agentId={AGENT} name="Ada" />);
    await settle();
  }

  it("lists the agent's apps with their badges and the apps others shared", async () => {
    const k = kit((k) => {
      k.bridge.answer("list_apps", LIST([NOTES, { slug: "tasks" }, { slug: "Bad" }]));
      k.bridge.answer("list_shared_apps", {
        apps: [
          { agent: "ada", slug: "notes", title: "Notes" },
          { agent: "bob", slug: "board", title: "Board", agent_display_name: "Bobby" },
        ],
      });
    });
    await tool(k);
    screen.getByText("Ada’s apps");
    const rows = [...document.querySelectorAll(".vantor-apps-row")] as HTMLElement[];
    expect(rows.map((r) => r.dataset["slug"])).toEqual(["notes", "tasks", "board"]);
    const notes = rows[0]!;
    const hint =
      "Requests this app marks private are answered by an AI model on your own computers. Other work with the app can still use Vantor’s AI services.";
    const privateBadge = within(notes).getByTitle(hint);
    expect(privateBadge.textContent).toBe(`Private data: ${hint}`);
    expect(privateBadge.querySelector(".vantor-sr-only")?.textContent).toBe(`: ${hint}`);
    within(notes).getByText("Takes files");
    const everyone = within(notes).getByTitle("Shared with everyone in your workspace");
    expect(everyone.querySelector(".vantor-sr-only")?.textContent).toBe(
      ": shared with everyone in your workspace",
    );
    expect(within(rows[1]!).queryByText("Takes files")).toBeNull();
    within(rows[2]!).getByRole("button", { name: "Open Board, by Bobby" });
    // Sharing is offered only to admins.
    expect(screen.queryByRole("button", { name: "Share tasks" })).toBeNull();
    act(() => void (k.store.workspaceAdmin.value = true));
    k.bridge.answer("open_console_sheet", null);
    fireEvent.click(screen.getByRole("button", { name: "Share tasks" }));
    await settle();
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/agents/ada?profile=apps&share=tasks", place: "browser" },
    ]);
  });

  it.each([
    [
      "disabled",
      (k: ChatKit) => k.bridge.answer("list_apps", LIST([NOTES], true)),
      "Apps are turned off for this Agent.",
    ],
    [
      "empty",
      (k: ChatKit) => k.bridge.answer("list_apps", LIST([])),
      "No apps yet. Ask them to build one and share it here.",
    ],
    [
      "401",
      (k: ChatKit) => k.bridge.reject("list_apps", "HTTP 401 (apps): "),
      "Sign in again to see this Agent’s apps.",
    ],
    [
      "403",
      (k: ChatKit) => k.bridge.reject("list_apps", "HTTP 403 (apps): "),
      "You don’t have access to this Agent’s apps.",
    ],
    [
      "500",
      (k: ChatKit) => k.bridge.reject("list_apps", "HTTP 500 (apps): "),
      "Apps couldn’t load. The Agent may not be running.",
    ],
    [
      "not a list",
      (k: ChatKit) => k.bridge.answer("list_apps", "<html>"),
      "Apps couldn’t load. The Agent may not be running.",
    ],
  ])("says so when the list is %s", async (_, answer, text) => {
    await tool(kit(answer));
    screen.getByText(text);
  });

  it("ignores the answer of a read a newer one replaced", async () => {
    const k = kit((k) => {
      k.bridge.delay("list_apps", 1000);
      k.bridge.answerOnce("list_apps", LIST([{ slug: "old" }]));
      k.bridge.answerOnce("list_apps", LIST([{ slug: "new" }]));
    });
    await tool(k);
    await tick(500);
    act(() => appsPlaceOf(k.store).changed());
    await tick(600);
    expect(document.querySelector("[data-slug=old]")).toBeNull();
    await tick(500);
    expect(document.querySelector("[data-slug=new]")).not.toBeNull();
  });

  it.each([
    ["HTTP 401 (delete app): ", "Couldn’t delete Notes. Sign in again, then try once more."],
    ["HTTP 403 (delete app): ", "Couldn’t delete Notes. You don’t have access to change this Agent’s apps."],
    ["HTTP 404 (delete app): ", "Couldn’t delete Notes. This app or its Agent no longer exists."],
    ["HTTP 503 (delete app): ", "Couldn’t delete Notes. The Agent isn’t running."],
    ["agent.not_connected: Not connected to x.", "Couldn’t delete Notes. The Agent isn’t running."],
    ["HTTP 500 (delete app): ", "Couldn’t delete Notes. Try again in a moment."],
  ])("a delete failing with %s says why", async (error, text) => {
    const k = kit((k) => {
      k.bridge.answer("list_apps", LIST([NOTES]));
      k.bridge.reject("delete_app", error);
    });
    await tool(k);
    fireEvent.click(screen.getByRole("button", { name: "Delete Notes" }));
    await settle();
    const confirm = screen.getByRole("dialog");
    within(confirm).getByText("Delete “Notes”? This permanently removes the app and all of its state.");
    fireEvent.click(within(confirm).getByRole("button", { name: "Delete" }));
    await settle();
    expect(k.bridge.callsOf("delete_app")).toEqual([{ agentId: AGENT, slug: "notes" }]);
    const alert = screen.getByRole("alertdialog");
    within(alert).getByText("Delete failed");
    within(alert).getByText(text);
    fireEvent.click(within(alert).getByRole("button", { name: "OK" }));
    await settle();
  });

  it("deletes after the confirmation and reads the lists again, the Apps page's too; cancelled, nothing goes", async () => {
    const k = kit((k) => {
      k.bridge.answerOnce("list_apps", LIST([NOTES]));
      k.bridge.answer("list_apps", LIST([]));
      k.bridge.answer("delete_app", null);
      k.bridge.answerOnce("workspace_agent_apps", LIST([NOTES]));
      k.bridge.answer("workspace_agent_apps", LIST([]));
    });
    mount(
      k,
      <>
        <WorkbenchApps store={k.store} agentId={AGENT} name="Ada" />
        <AppsPage store={k.store} />
      </>,
    );
    await settle();
    expect(k.bridge.callsOf("workspace_agent_apps")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Delete Notes" }));
    await settle();
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
    await settle();
    expect(k.bridge.callsOf("delete_app")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Delete Notes" }));
    await settle();
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    await settle();
    await settle();
    await settle();
    screen.getByText("No apps yet. Ask them to build one and share it here.");
    expect(k.bridge.callsOf("workspace_agent_apps")).toHaveLength(2);
    expect(document.querySelector("[data-vantor-view=apps] [data-owner=ada]")).toBeNull();
  });

  it("opens an app asked for by a card and asks the agent about it, not for a computer without an AI", async () => {
    const k = kit((k) => {
      k.bridge.answer("list_apps", LIST([NOTES]));
      k.bridge.answer("app_token", {
        url: "https://cell.test/a/ada/apps/notes/t/x/",
        expires_at: 1900000000,
      });
    });
    const about = vi.spyOn(k.store.chat, "sendAbout").mockImplementation(() => {});
    appsPlaceOf(k.store).openInTool(AGENT, {
      slug: "notes",
      title: "Notes",
      origin: "chat",
      owner: null,
      agentId: AGENT,
    });
    await tool(k);
    expect(appsPlaceOf(k.store).request.value).toBeNull();
    expect(k.bridge.callsOf("app_token")).toEqual([{ agentId: AGENT, slug: "notes" }]);
    const ask = screen.getByRole("textbox", { name: "Ask Ada about this app" });
    const send = screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.input(ask, { target: { value: "  What does it store?  " } });
    fireEvent.click(send);
    expect(about).toHaveBeenCalledWith(AGENT, "What does it store?", { kind: "app", slug: "notes" });
    cleanupAndNoAi(k);
  });
});

function cleanupAndNoAi(k: ChatKit) {
  // A computer agent whose AI is not chosen takes no question.
  act(() => {
    k.store.agents.value = [{ ...k.store.agents.value[0]!, purpose: "computer", aiChosen: false }];
  });
  expect(screen.queryByRole("textbox", { name: "Ask Ada about this app" })).toBeNull();
}

describe("the Apps page", () => {
  it("lists the running agents' apps and the shared ones, names the agents not shown, and opens from the workspace", async () => {
    const k = kit((k) => {
      k.store.agents.value = [
        { name: "ada", displayName: "Ada", url: AGENT, online: true },
        { name: "bob", displayName: "Bob", url: "https://cell.test/a/bob/", online: false },
        { name: "cy", displayName: "Cy", url: "https://cell.test/a/cy/", online: true },
      ];
      k.bridge.answer("workspace_agent_apps", (args: unknown) => {
        const agent = (args as { agent: string }).agent;
        if (agent === "cy") throw "HTTP 502 (apps): ";
        return LIST([NOTES]);
      });
      k.bridge.answer("list_shared_apps", {
        apps: [
          { agent: "ada", slug: "notes", title: "Notes" },
          { agent: "dee", slug: "board", title: "Board", agent_display_name: "Dee", updated_at: 1796110000 },
        ],
      });
      k.bridge.answer("workspace_app_token", {
        url: "https://cell.test/a/ada/apps/notes/t/x/",
        expires_at: 1900000000,
      });
    });
    mount(k, <AppsPage store={k.store} />);
    await settle();
    expect(k.bridge.callsOf("workspace_agent_apps")).toEqual([{ agent: "ada" }, { agent: "cy" }]);
    const own = screen.getByRole("region", { name: "Your Agents’ apps" });
    within(own).getByRole("button", { name: "Open Notes, by Ada" });
    const shared = screen.getByRole("region", { name: "Shared in your workspace" });
    const board = within(shared).getByRole("button", { name: "Open Board, by Dee" });
    expect(board.textContent).toContain("Updated");
    expect(within(shared).queryByText("Notes")).toBeNull();
    screen.getByText("Not shown right now: apps from Bob and Cy, because those Agents aren’t running.");

    fireEvent.click(within(own).getByRole("button", { name: "Open Notes, by Ada" }));
    await settle();
    expect(k.bridge.callsOf("workspace_app_token")).toEqual([{ agent: "ada", slug: "notes" }]);
    expect(document.querySelector("iframe")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Back to apps" }));
    await settle();
    screen.getByRole("region", { name: "Your Agents’ apps" });
    // Back reads the lists again.
    expect(k.bridge.callsOf("workspace_agent_apps")).toHaveLength(4);
    expect(k.bridge.callsOf("list_shared_apps")).toHaveLength(2);
  });

  it.each([
    [
      "nothing anywhere",
      [],
      [],
      "No apps yet. In a chat, ask an Agent for one, like a tracker for your team or a dashboard with live numbers.",
    ],
    ["only shared apps", [], [{ agent: "dee", slug: "board" }], "No apps yet from your running Agents."],
  ])("says so with %s", async (_, own, shared, text) => {
    const k = kit((k) => {
      k.bridge.answer("workspace_agent_apps", LIST(own));
      k.bridge.answer("list_shared_apps", { apps: shared });
    });
    mount(k, <AppsPage store={k.store} />);
    screen.getByText("Loading apps…");
    await settle();
    screen.getByText(text);
  });
});

describe("the shared list", () => {
  it("reads at most every 60 s unless forced, one read at a time, retries a failure after 60 s and empties at sign-out", async () => {
    const k = kit();
    const signedIn = signal(true);
    const shared = new SharedApps({ signedIn, roster: k.store.roster });
    k.bridge.answer("list_shared_apps", { apps: [{ agent: "dee", slug: "board" }] });
    await Promise.all([shared.refresh(), shared.refresh(true)]);
    expect(k.bridge.callsOf("list_shared_apps")).toHaveLength(1);
    await shared.refresh();
    expect(k.bridge.callsOf("list_shared_apps")).toHaveLength(1);
    k.bridge.reject("list_shared_apps", "HTTP 503 (shared apps): ");
    await shared.refresh(true);
    expect(shared.failed.value).toBe(true);
    expect(shared.keys.value.has("dee/board")).toBe(true);
    k.bridge.answer("list_shared_apps", { apps: [] });
    await tick(60_000);
    expect(k.bridge.callsOf("list_shared_apps")).toHaveLength(3);
    expect(shared.failed.value).toBe(false);
    expect(shared.apps.value).toEqual([]);
    shared.reset();
    expect(shared.loaded.value).toBe(false);
  });
});
