import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { render as preactRender } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, installMockBridge } from "../core/testing";
import { createFrameStore, FrameContext, type FrameStore } from "../frame/store";
import { parseItem, parseMission, type NeedsItem } from "../needs/model";
import { NOW_HIDDEN_KEY, RAIL_HIDDEN_KEY } from "../needs/rail";
import { NOW_TICK_MS, NowPage } from "./NowPage";

const MIN = 60_000;
const url = (name: string) => `https://cell.test/a/${name}/`;
const ready = { online: true, authReady: true, transportReady: true, turnAdmitted: true };
const running = {
  phase: "running",
  readiness: ready,
  evidence: {},
  placement: { desiredKind: "mac", currentKind: "mac", generation: 1, hasComputer: true },
};
const agent = (name: string, displayName: string) => ({
  name,
  displayName,
  url: url(name),
  online: true,
  lifecycle: running,
});

const decision = (id: string, extra: Record<string, unknown> = {}): NeedsItem =>
  parseItem({
    id,
    kind: "teamwork_decision",
    agent: "ada",
    title: `Decide ${id}`,
    can_decide: true,
    ...extra,
  })!;
const mission = (i: number) =>
  parseMission({ id: `mission:${i}`, agent: "bo", title: `Mission ${i}`, waiting_for: "your calendar" })!;

let clock = 0;

function setup(items: NeedsItem[], missions = 0): FrameStore {
  const store = createFrameStore({ now: () => clock });
  store.status.value = {
    signedIn: true,
    baseUrl: "https://coord.test",
    email: "pat@example.com",
    name: "Pat Lee",
    isMobile: false,
    providers: { google: false, apple: false, email: true },
  };
  store.agents.value = [agent("ada", "Ada"), agent("bo", "Bo"), agent("cy", "Cy")];
  const q = store.needsQueue;
  q.items.value = items;
  q.missions.value = Array.from({ length: missions }, (_, i) => mission(i));
  q.loaded.value = true;
  return store;
}

function draw(store: FrameStore) {
  return render(
    <FrameContext.Provider value={store}>
      <NowPage store={store} now={() => clock} phone={false} />
    </FrameContext.Provider>,
  );
}

const needs = () => screen.queryByRole("region", { name: "Needs you" });
// The deck's module comes in after the page.
const deckLoaded = () =>
  act(async () => {
    await import("../needs/deck/Deck");
    await flushPromises(5);
  });

beforeEach(() => {
  localStorage.clear();
  installMockBridge();
  vi.useFakeTimers();
  clock = new Date(2026, 5, 10, 11, 59, 0).getTime();
});
afterEach(() => vi.useRealTimers());

describe("the Now page", () => {
  it("greets by the local hour and moves on with the clock", () => {
    const store = setup([]);
    draw(store);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Good morning, Pat");
    clock = new Date(2026, 5, 10, 12, 0, 0).getTime();
    act(() => void vi.advanceTimersByTime(NOW_TICK_MS));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Good afternoon, Pat");
    clock = new Date(2026, 5, 10, 18, 0, 0).getTime();
    store.status.value = { ...store.status.value!, name: null, email: null };
    act(() => void vi.advanceTimersByTime(NOW_TICK_MS));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Good evening");
  });

  it("draws the deck's own cards in the page, decisions first, and offers all five", async () => {
    const store = setup([decision("a", { expires_at: (clock + 59 * MIN) / 1000 }), decision("b")], 3);
    draw(store);
    await deckLoaded();
    const section = needs()!;
    expect(section.querySelector(".vantor-now-section-head h2")!.textContent).toBe("Needs you 5");
    expect(section.querySelector(".vantor-now-card")).toBeNull();
    const top = section.querySelector("article[data-needs-item]") as HTMLElement;
    expect(top.getAttribute("data-needs-item")).toBe("a");
    expect(top.getAttribute("aria-label")).toBe("Ada: Decide a");
    expect(within(top).getByRole("button", { name: "Accept" })).toBeTruthy();
    // One heading: the page's, not the deck's as well.
    expect(within(section).queryByRole("heading", { level: 1 })).toBeNull();
    fireEvent.click(within(section).getByRole("button", { name: "See all 5" }));
    expect(store.place.value.needs).toEqual({ form: "full", first: null });
  });

  it("says so once the list is read and nothing needs the person", () => {
    const store = setup([]);
    store.needsQueue.loaded.value = false;
    draw(store);
    expect(needs()).toBeNull();
    act(() => void (store.needsQueue.loaded.value = true));
    expect(needs()!.textContent).toBe("Nothing needs you.Your Agents will ask here when they need you.");
  });

  it("hides for today until something new comes or local midnight passes, and forgets the hide", () => {
    const store = setup([decision("a")], 1);
    const view = draw(store);
    fireEvent.click(screen.getByRole("button", { name: "Hide for today" }));
    expect(needs()).toBeNull();
    expect(JSON.parse(localStorage.getItem(NOW_HIDDEN_KEY)!)).toEqual({
      until: new Date(2026, 5, 11).getTime(),
      ids: ["a", "mission:0"],
    });
    expect(localStorage.getItem(RAIL_HIDDEN_KEY)).toBeNull();
    const again = screen.getByRole("button", { name: "Needs you · 2" });
    expect(again.title).toBe("Show what needs you again");

    const redraw = () =>
      view.rerender(
        <FrameContext.Provider value={store}>
          <NowPage store={store} now={() => clock} phone={false} />
        </FrameContext.Provider>,
      );
    // one goes: still hidden
    act(() => void (store.needsQueue.items.value = []));
    expect(screen.getByRole("button", { name: "Needs you · 1" })).toBeTruthy();
    // a new one: shown, and the hide is gone for good
    act(() => void (store.needsQueue.items.value = [decision("b")]));
    expect(needs()).not.toBeNull();
    expect(localStorage.getItem(NOW_HIDDEN_KEY)).toBeNull();
    act(() => void (store.needsQueue.items.value = []));
    expect(needs()).not.toBeNull();

    // hidden again, then past local midnight
    fireEvent.click(screen.getByRole("button", { name: "Hide for today" }));
    expect(needs()).toBeNull();
    clock = new Date(2026, 5, 11, 0, 0, 1).getTime();
    redraw();
    expect(needs()).not.toBeNull();
    expect(localStorage.getItem(NOW_HIDDEN_KEY)).toBeNull();

    // and the link shows it again at once
    fireEvent.click(screen.getByRole("button", { name: "Hide for today" }));
    fireEvent.click(screen.getByRole("button", { name: "Needs you · 1" }));
    expect(needs()).not.toBeNull();
    expect(localStorage.getItem(NOW_HIDDEN_KEY)).toBeNull();
  });

  it("forgets a hide that no longer holds after drawing, never while drawing", async () => {
    localStorage.setItem(NOW_HIDDEN_KEY, JSON.stringify({ until: clock + MIN, ids: ["old"] }));
    const store = setup([decision("a")]);
    const root = document.createElement("div");
    document.body.append(root);
    // Drawn outside act: the effects wait for the next frame.
    preactRender(
      <FrameContext.Provider value={store}>
        <NowPage store={store} now={() => clock} phone={false} />
      </FrameContext.Provider>,
      root,
    );
    expect(root.querySelector(".vantor-now-needs")).not.toBeNull();
    expect(localStorage.getItem(NOW_HIDDEN_KEY)).not.toBeNull();
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(localStorage.getItem(NOW_HIDDEN_KEY)).toBeNull();
    preactRender(null, root);
    root.remove();
  });

  it("sorts the agents into waiting, working and the team", () => {
    const store = setup([decision("a")]);
    store.agentRoster.waiting.value = { [url("ada")]: 1 };
    store.replying.value = new Set([url("bo")]);
    store.chat.inFlight.set("m1", {
      agentId: url("bo"),
      startedAt: (clock - (2 * 60 + 5) * MIN) / 1000,
      scope: null,
      resume: false,
      contextId: null,
      taskId: null,
    });
    draw(store);
    const waiting = screen.getByRole("region", { name: "Waiting in chats" });
    expect(waiting.querySelector("li")!.textContent).toBe(
      "Ada needs you · one step to finish before they can continue",
    );
    const working = screen.getByRole("region", { name: "Working now" });
    expect(working.querySelector(".vantor-now-row-text")!.textContent).toBe("Bo working…");
    expect(working.querySelector(".vantor-now-elapsed")!.textContent).toBe("2 h 5 min");
    const team = screen.getByRole("region", { name: "Your team" });
    const chip = within(team).getByRole("button");
    expect(chip.getAttribute("aria-label")).toMatch(/^Cy, /);
    fireEvent.click(within(waiting).getByRole("button"));
    expect(store.connecting.value).toBe(url("ada"));
  });

  it("on the phone: no name, the summary line, the top decision and badges past nine", () => {
    const store = setup([decision("a", { spend_limit_usd: 5 }), decision("b")], 1);
    store.replying.value = new Set([url("bo")]);
    store.agentRoster.unread.value = { [url("bo")]: 12 };
    render(
      <FrameContext.Provider value={store}>
        <NowPage store={store} now={() => clock} phone={true} />
      </FrameContext.Provider>,
    );
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Good morning");
    const you = screen.getByRole("button", { name: "You and this device" });
    expect(you.textContent).toBe("PL");
    // This build has no You page; its sections are the Preferences.
    fireEvent.click(you);
    expect(store.sheet.value).toEqual({ view: "preferences" });
    expect(document.querySelector(".vantor-now-summary")!.textContent).toBe(
      "3 things need you. Bo is working.",
    );
    const card = screen.getByRole("region", { name: "Needs you" });
    expect(card.textContent).toContain("2 decisions need you. First: Ada, Decide a");
    expect(card.textContent).toContain("1 of 3");
    fireEvent.click(within(card).getByRole("button", { name: "Review and pay" }));
    expect(store.place.value.needs).toEqual({ form: "full", first: "a" });
    const working = screen.getByRole("region", { name: "Working now" });
    expect(within(working).getByLabelText("12 new").textContent).toBe("9+");
    expect(working.querySelector(".vantor-now-elapsed")!.textContent).toBe("Working");
  });
});
