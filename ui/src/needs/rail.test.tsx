import { fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it } from "vitest";
import { createFrameStore, FrameContext, NO_PLACE, type FrameStore } from "../frame/store";
import { NeedsRail } from "./NeedsRail";
import { parseItem, parseMission, parseStuck, type NeedsItem } from "./model";
import { RAIL_COLLAPSED_KEY, RAIL_HIDDEN_KEY, rowText, timeLeft } from "./rail";

const NOW = new Date(2026, 5, 10, 15, 0, 0).getTime();
const MIN = 60_000;

const decision = (id: string, extra: Record<string, unknown> = {}): NeedsItem =>
  parseItem({
    id,
    kind: "teamwork_decision",
    agent: "demo",
    title: `Item ${id}`,
    can_decide: true,
    ...extra,
  })!;

function setup(items: NeedsItem[], extra: Partial<{ missions: number; stuck: number }> = {}) {
  const store = createFrameStore();
  store.place.value = { ...NO_PLACE, conversation: "https://cell/agents/demo" };
  const q = store.needsQueue;
  q.items.value = items;
  q.missions.value = Array.from({ length: extra.missions ?? 0 }, (_, i) =>
    parseMission({ id: `mission:${i}`, title: `Mission ${i}`, waiting_for: "your calendar" })!,
  );
  q.stuck.value = Array.from({ length: extra.stuck ?? 0 }, (_, i) =>
    parseStuck({ id: `unsettled:${i}`, agent: "demo", runs: [{ run_id: "r", sequence: 1 }] })!,
  );
  q.loaded.value = true;
  return store;
}

function draw(store: FrameStore, now: () => number) {
  return render(
    <FrameContext.Provider value={store}>
      <NeedsRail store={store} folded={false} now={now} />
    </FrameContext.Provider>,
  );
}

beforeEach(() => localStorage.clear());

describe("needs rows", () => {
  it.each<[string, number | undefined, string | null]>([
    ["59 min", NOW + 59 * MIN + 30_000, "59 min left"],
    ["23 h", NOW + 23 * 60 * MIN + 59 * MIN, "23 hr left"],
    ["a day", NOW + 24 * 60 * MIN, null],
    ["at expiry", NOW, "expiring"],
    ["past expiry", NOW - MIN, "expiring"],
    ["no expiry", undefined, null],
  ])("time left at %s", (_name, expires, words) => {
    expect(timeLeft(expires, NOW)).toBe(words);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["low", { risk_tier: "low" }, "Bo: Item a (quick)"],
    ["commit", { risk_tier: "commit" }, "Bo: Item a (acts for you)"],
    ["money", { spend_limit_usd: 3 }, "Bo: Item a (money)"],
    ["home move", { kind: "home_move" }, "Bo: Item a"],
  ])("a %s decision is named with its tier words", (_name, extra, label) => {
    const row = { kind: "decision" as const, id: "a", item: decision("a", extra) };
    expect(rowText(row, NOW, () => "Bo").label).toBe(label);
  });

  it("an agent without a name reads as An Agent, a stuck card names Your Agent", () => {
    const d = rowText({ kind: "decision", id: "a", item: decision("a") }, NOW, () => "");
    expect(d.line).toBe("An Agent");
    const card = parseStuck({ id: "unsettled:1", agent: "x", runs: [{ run_id: "r", sequence: 1 }] })!;
    expect(rowText({ kind: "stuck", id: card.id, card }, NOW, () => "").line).toBe(
      "Your Agent needs you to check",
    );
  });
});

describe("the sidebar's Now group", () => {
  it("lists 5 rows of 7, decisions first, and offers See all 7", () => {
    const store = setup([decision("a"), decision("b"), decision("c"), decision("d", { can_decide: false })], {
      missions: 2,
      stuck: 2,
    });
    draw(store, () => NOW);
    const rows = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(rows).toHaveLength(5);
    expect(rows.slice(0, 3).every((r) => r?.startsWith("Item"))).toBe(true);
    expect(rows[3]).toContain("Mission 0");
    expect(rows[3]).toContain("What it needs: your calendar");
    expect(screen.getByRole("button", { name: "See all 7" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Waiting on others · 1" })).toBeTruthy();
    fireEvent.click(screen.getAllByRole("listitem")[1]!.querySelector("button")!);
    expect(store.place.value.needs).toEqual({ form: "full", first: "b" });
  });

  it("hide for today holds until a new id comes or local midnight passes", () => {
    let now = NOW;
    const store = setup([decision("a")], { missions: 1 });
    const view = draw(store, () => now);
    fireEvent.click(screen.getByRole("button", { name: "More for Needs you" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Hide for today" }));
    const stored = JSON.parse(localStorage.getItem(RAIL_HIDDEN_KEY)!);
    expect(stored).toEqual({ until: new Date(2026, 5, 11).getTime(), ids: ["a", "mission:0"] });
    expect(screen.queryByRole("region", { name: "Needs-you list" })).toBeNull();
    expect(screen.getByRole("button", { name: "Needs you · 2" })).toBeTruthy();

    const show = (items: NeedsItem[]) => {
      store.needsQueue.items.value = items;
      view.rerender(
        <FrameContext.Provider value={store}>
          <NeedsRail store={store} folded={false} now={() => now} />
        </FrameContext.Provider>,
      );
    };
    // one of them goes: still hidden
    show([]);
    expect(screen.getByRole("button", { name: "Needs you · 1" })).toBeTruthy();

    // a new one comes: shown, and the hide is over even once it goes again
    show([decision("b")]);
    expect(screen.getByRole("region", { name: "Needs-you list" })).toBeTruthy();
    expect(localStorage.getItem(RAIL_HIDDEN_KEY)).toBeNull();
    show([decision("a")]);
    expect(screen.getByRole("region", { name: "Needs-you list" })).toBeTruthy();

    // hidden again, then past midnight: shown and forgotten
    fireEvent.click(screen.getByRole("button", { name: "More for Needs you" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Hide for today" }));
    expect(screen.queryByRole("region", { name: "Needs-you list" })).toBeNull();
    now = new Date(2026, 5, 11, 0, 0, 1).getTime();
    show([decision("a")]);
    expect(screen.getByRole("region", { name: "Needs-you list" })).toBeTruthy();
    expect(localStorage.getItem(RAIL_HIDDEN_KEY)).toBeNull();
  });

  it("showing it again deletes the stored hide", () => {
    const store = setup([decision("a")]);
    localStorage.setItem(RAIL_HIDDEN_KEY, JSON.stringify({ until: NOW + 60 * MIN, ids: ["a"] }));
    draw(store, () => NOW);
    fireEvent.click(screen.getByRole("button", { name: "Needs you · 1" }));
    expect(localStorage.getItem(RAIL_HIDDEN_KEY)).toBeNull();
    expect(screen.getByRole("region", { name: "Needs-you list" })).toBeTruthy();
  });

  it("the fold button writes and removes its key", () => {
    const store = setup([decision("a")]);
    draw(store, () => NOW);
    fireEvent.click(screen.getByRole("button", { name: "Fold the Needs-you list" }));
    expect(localStorage.getItem(RAIL_COLLAPSED_KEY)).toBe("1");
    expect(screen.queryAllByRole("listitem")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Show the Needs-you list" }));
    expect(localStorage.getItem(RAIL_COLLAPSED_KEY)).toBeNull();
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
  });

  it("folded, the sidebar shows only the count, which opens the deck", () => {
    const store = setup([decision("a")], { stuck: 1 });
    render(
      <FrameContext.Provider value={store}>
        <NeedsRail store={store} folded={true} now={() => NOW} />
      </FrameContext.Provider>,
    );
    const badge = screen.getByRole("button", { name: "Needs you: 2" });
    expect(badge.title).toBe("2 things need you");
    fireEvent.click(badge);
    expect(store.place.value.needs).toEqual({ form: "full", first: null });
  });
});
