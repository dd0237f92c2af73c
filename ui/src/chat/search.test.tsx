import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, installMockBridge } from "../core/testing";
import { FrameContext } from "../frame/store";
import type { MockBridge } from "../core/mockBridge";
import { AGENT, chatKit, deferred, type ChatKit } from "./chatTestKit";
import { ChatView } from "./ChatView";
import type { ChatEntry } from "./records";
import { ChatSearch, highlightPieces, readSearchPage, searchQuery } from "./search";

const NOW = new Date("2026-12-01T10:00:00Z").getTime();
const settle = () => act(() => flushPromises(30));
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
});

const hit = (i: number, extra: Record<string, unknown> = {}) => ({
  id: `m${i}`,
  role: i % 2 ? "agent" : "user",
  ts: NOW / 1000 - 100 + i,
  snippet: `the report number ${i}`,
  cursor: `c${i}`,
  ...extra,
});
const answer = (results: unknown[], more = false, next: string | null = null) =>
  JSON.stringify({ results, more, next_cursor: next });
const queries = (bridge: MockBridge) =>
  bridge.callsOf("agent_timeline_search").map((a) => (a as { q: string }).q);

describe("the query", () => {
  it("is the first 8 words, at most 200 characters, and nothing below 2 characters", () => {
    const cases: [string, string | null][] = [
      ["", null],
      ["r", null],
      ["  r  ", null],
      ["é", null],
      ["re", "re"],
      ["  weekly   report ", "weekly report"],
      ["one two three four five six seven eight nine", "one two three four five six seven eight"],
      ["x".repeat(250), "x".repeat(200)],
    ];
    for (const [field, query] of cases) expect(searchQuery(field), field).toBe(query);
  });
});

describe("reading the answer", () => {
  it("drops results that lack what a hit needs", () => {
    const page = readSearchPage(
      answer(
        [
          hit(1),
          hit(2, { id: 7 }),
          hit(3, { role: "system" }),
          hit(4, { ts: "yesterday" }),
          hit(5, { snippet: null }),
          hit(6, { cursor: "" }),
          "not a row",
          hit(8),
        ],
        true,
        "next-1",
      ),
    );
    expect(page.results.map((r) => r.id)).toEqual(["m1", "m8"]);
    expect(page.nextCursor).toBe("next-1");
    expect(readSearchPage("not json")).toEqual({ results: [], nextCursor: null });
  });

  it("marks every query word in the snippet, in any case", () => {
    expect(highlightPieces("Report: the weekly REPORT", "report weekly")).toEqual([
      ["Report", true],
      [": the ", false],
      ["weekly", true],
      [" ", false],
      ["REPORT", true],
    ]);
  });
});

describe("searching", () => {
  let bridge: MockBridge;
  let search: ChatSearch;
  beforeEach(() => {
    bridge = installMockBridge();
    bridge.answer("agent_timeline_search", answer([]));
    search = new ChatSearch(AGENT, () => "Ada");
  });
  afterEach(() => search.dispose());

  it("waits 300 ms after the last change and sends only the last query", async () => {
    search.setField("r");
    await advance(1_000);
    expect(queries(bridge)).toEqual([]);
    search.setField("rep");
    await advance(200);
    search.setField("report");
    await advance(299);
    expect(queries(bridge)).toEqual([]);
    await advance(1);
    expect(bridge.callsOf("agent_timeline_search")).toEqual([{ agentId: AGENT, q: "report", cursor: null }]);
    search.setField("one two three four five six seven eight nine");
    await advance(300);
    expect(queries(bridge)[1]).toBe("one two three four five six seven eight");
  });

  it("shows the latest query's answer even when an earlier one arrives last", async () => {
    const first = deferred();
    bridge.answerOnce("agent_timeline_search", () => first.promise);
    bridge.answerOnce("agent_timeline_search", answer([hit(2)]));
    search.setField("old");
    await advance(300);
    expect(search.status.value).toBe("Searching…");
    search.setField("new");
    await advance(300);
    await settle();
    first.resolve(answer([hit(1)]));
    await settle();
    expect(search.results.value.map((r) => r.id)).toEqual(["m2"]);
    expect(search.searched.value).toBe("new");
  });

  it("says what went wrong by the status of the failure", async () => {
    const cases: [string, string][] = [
      [
        "HTTP 404 (timeline search): not found",
        "Ada can’t search your messages yet. It can after its next update.",
      ],
      [
        "HTTP 503 (timeline search): indexing",
        "Getting your messages ready to search. Try again in a moment.",
      ],
      ["HTTP 429: slow down", "Search is busy. Try again in a moment."],
      ["HTTP 409: another search runs", "Search is busy. Try again in a moment."],
      ["HTTP 500: boom", "Couldn’t search right now. Try again."],
      ["agent.not_connected: no connection", "Couldn’t search right now. Try again."],
    ];
    for (const [error, text] of cases) {
      bridge.rejectOnce("agent_timeline_search", error);
      search.setField(`q ${error}`);
      await advance(300);
      await settle();
      expect(search.status.value, error).toBe(text);
    }
  });

  it("names the searched text when nothing matches, and pages on with Show more results", async () => {
    search.setField("nothing here");
    await advance(300);
    await settle();
    expect(search.status.value).toBe("No messages match “nothing here”.");

    bridge.answerOnce("agent_timeline_search", answer([hit(1)], true, "p2"));
    bridge.answerOnce("agent_timeline_search", answer([hit(0)]));
    search.setField("report");
    await advance(300);
    await settle();
    expect(search.nextCursor.value).toBe("p2");
    search.showMore();
    await settle();
    expect(bridge.callsOf("agent_timeline_search").at(-1)).toEqual({
      agentId: AGENT,
      q: "report",
      cursor: "p2",
    });
    expect(search.results.value.map((r) => r.id)).toEqual(["m1", "m0"]);
    expect(search.nextCursor.value).toBeNull();
    expect(search.status.value).toBeNull();
  });
});

describe("the search bar", () => {
  let k: ChatKit;
  afterEach(() => k.stop());

  const row = (i: number): ChatEntry => ({
    role: i % 2 ? "agent" : "user",
    text: `row ${i}`,
    ts: NOW / 1000 - 1000 + i,
    id: `m${i}`,
    cursor: `c${i}`,
  });

  it("opens on Ctrl+F, lists the hits and opens one with Enter, highlighted for 4 s; Escape closes it", async () => {
    k = chatKit();
    k.chat.patch(AGENT, () => ({ messages: [row(40), row(41)], historyVersion: 2 }));
    k.bridge.answer(
      "agent_timeline_search",
      answer([hit(3, { snippet: "the weekly report", ts: NOW / 1000 - 400 * 86_400 }), hit(4)]),
    );
    k.bridge.answer("agent_timeline", JSON.stringify({ version: 2, messages: [row(2), row(3), row(4)] }));
    render(
      <FrameContext.Provider value={k.store}>
        <ChatView agentId={AGENT} />
      </FrameContext.Provider>,
    );
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    const field = screen.getByRole("searchbox", { name: "Search this chat" });
    fireEvent.input(field, { target: { value: "report" } });
    await advance(300);
    await settle();

    const list = screen.getByRole("listbox", { name: "Messages found" });
    const options = screen.getAllByRole("option");
    expect(options[0]?.textContent).toContain("Ada");
    expect(options[0]?.textContent).toContain("2025");
    expect(options[1]?.textContent).toContain("You");
    expect(options[1]?.textContent).not.toContain("2026");
    expect([...list.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["report", "report"]);

    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(options[1]?.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(field, { key: "ArrowUp" });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(k.bridge.callsOf("agent_timeline").at(-1)).toEqual({
      agentId: AGENT,
      limit: 40,
      cursor: "c3",
      direction: "around",
      version: 2,
    });
    await settle();
    const highlighted = () => document.querySelector(".vantor-chat-item.is-hit")?.getAttribute("data-key");
    expect(highlighted()).toBe("m3");
    await advance(4_000);
    expect(highlighted()).toBeUndefined();

    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("search")).toBeNull();
  });

  it("does not open over a dialog", () => {
    k = chatKit();
    render(
      <FrameContext.Provider value={k.store}>
        <div role="dialog" aria-modal="true" />
        <ChatView agentId={AGENT} />
      </FrameContext.Provider>,
    );
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    expect(screen.queryByRole("search")).toBeNull();
  });
});
