import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../core/bridge";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import { FrameContext, FrameStore } from "../frame/store";
import { AgendaView } from "./AgendaView";
import { lanesOf } from "./lanes";
import { itemOf, VIEW_KEY } from "./parse";
import { clearAgendaCache } from "./read";

let bridge: MockBridge;
const NOW = new Date(2026, 2, 18, 12).getTime();
const hour = 3_600_000;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  clearAgendaCache();
  localStorage.clear();
  bridge = installMockBridge();
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

const ITEMS = [
  {
    id: "p:demo:c:reminder:1",
    agent: "demo",
    lane: "coming_up",
    title: "Call the bank",
    at: (NOW + hour) / 1000,
    actions: ["stop"],
    source: "owner",
  },
  { id: "run:r1", agent: "demo", lane: "working_on", title_code: "run", surface: "a2a", status: "running" },
  {
    id: "mystery:1",
    agent: "demo",
    lane: "coming_up",
    title: "Something odd",
    at: (NOW + 2 * hour) / 1000,
    actions: ["stop"],
  },
  { id: "d1", agent: "demo", lane: "done", title: "Tidy the inbox", at: (NOW - hour) / 1000 },
];

async function show() {
  const store = new FrameStore();
  render(
    <FrameContext.Provider value={store}>
      <AgendaView onClose={() => {}} />
    </FrameContext.Provider>,
  );
  await act(() => flushPromises(10));
  return store;
}

const lane = (name: string) => screen.getByRole("heading", { name }).closest("section") as HTMLElement;

describe("the Agenda page", () => {
  it("shows the lanes, asks before stopping, stops and reads again", async () => {
    bridge.answer("agenda_read", { agents: [], items: ITEMS }).answer("agenda_reminder_stop", { ok: true });
    await show();
    within(lane("Working on")).getByText("Answering a message");
    within(lane("Done")).getByText("Tidy the inbox");
    const coming = lane("Coming up");
    within(coming).getByText("Today");
    within(coming).getByText("You asked");
    const reads = bridge.callsOf("agenda_read").length;

    const row = screen.getByText("Call the bank").closest("li") as HTMLElement;
    fireEvent.click(within(row).getByRole("button", { name: "Stop" }));
    const dialog = screen.getByRole("alertdialog", { name: "Stop this for good?" });
    within(dialog).getByText("“Call the bank” won’t run again. You can ask for it again any time.");
    expect(bridge.callsOf("agenda_reminder_stop")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Stop" }));
    await act(() => flushPromises(10));
    expect(bridge.callsOf("agenda_reminder_stop")).toEqual([{ agent: "demo", reminderId: 1 }]);
    screen.getByText("Stopped.");
    expect(bridge.callsOf("agenda_read").length).toBe(reads + 1);
  });

  it("keeps it when asked to, and explains an item it cannot change", async () => {
    bridge.answer("agenda_read", { items: ITEMS });
    await show();
    const odd = screen.getByText("Something odd").closest("li") as HTMLElement;
    fireEvent.click(within(odd).getByRole("button", { name: "Stop" }));
    fireEvent.click(screen.getByRole("button", { name: "Keep it" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    fireEvent.click(within(odd).getByRole("button", { name: "Stop" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Stop" }));
    await act(() => flushPromises(10));
    screen.getByText("This can’t be changed here. Open it on the web to change it.");
  });

  it("says it is loading, then keeps what it had when a read fails", async () => {
    bridge.answer("agenda_read", () => new Promise(() => {}));
    await show();
    screen.getByText("Loading the Agenda…");
    bridge.answer("agenda_read", { items: ITEMS });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(12_000);
    });
    screen.getByText("Tidy the inbox");
    bridge.reject("agenda_read", "HTTP 502");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    screen.getByText("Couldn’t refresh the Agenda. Showing what it said before.");
    screen.getByText("Tidy the inbox");
  });

  it("stores the view and reads the week", async () => {
    bridge.answer("agenda_read", { items: [] });
    await show();
    fireEvent.click(
      within(screen.getByRole("group", { name: "How to show it" })).getByRole("button", { name: "Week" }),
    );
    await act(() => flushPromises(10));
    expect(localStorage.getItem(VIEW_KEY)).toBe("week");
    const last = bridge.callsOf("agenda_read").at(-1) as { from: string; to: string };
    expect(Date.parse(last.to) - Date.parse(last.from)).toBeGreaterThanOrEqual(7 * 24 * hour - hour);
  });
});

describe("lanes", () => {
  const item = (extra: Record<string, unknown>) =>
    itemOf({ id: `i${Math.random()}`, agent: "ada", title: "Check", ...extra })!;
  it("drops stale coming-up items, moves needs-you kinds, and folds done ones", () => {
    const lanes = lanesOf(
      [
        item({ lane: "coming_up", at: (NOW - 6 * 60_000) / 1000 }),
        item({ lane: "coming_up", at: (NOW - 4 * 60_000) / 1000, title: "Kept" }),
        item({ lane: "needs_you", kind: "mission", title: "Goal" }),
        item({ lane: "needs_you", kind: "unsettled_runs", title: "Stuck" }),
        item({ lane: "coming_up", kind: "idea", title: "Idea" }),
        item({ lane: "done", status: "all_clear" }),
        item({ lane: "done", status: "quiet" }),
        item({ lane: "done", title: "Report", at: 1 }),
        item({ lane: "done", title: "Report", at: 2 }),
        item({ lane: "done", title: "Report", at: 3, status: "budget_exhausted" }),
        item({ lane: "done", title: "Report", at: 4, status: "budget_exhausted" }),
      ],
      NOW,
    );
    expect(lanes.coming_up.map((r) => r.title)).toEqual(["Kept"]);
    expect(lanes.working_on.map((r) => r.title)).toEqual(["Goal"]);
    expect(lanes.ideas.map((r) => r.title)).toEqual(["Idea"]);
    expect(lanes.done.map((r) => [r.title, r.fold])).toEqual([
      ["Report", "ran 2 times, 2 didn’t finish"],
      ["Report", "ran 2 times"],
      // Untimed rows last, by title.
      ["2 checks, all clear", null],
      ["Stuck", null],
    ]);
  });
});
