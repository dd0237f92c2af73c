import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameContext } from "../frame/store";
import { flushPromises } from "../core/testing";
import { AGENT, chatKit, type ChatKit } from "./chatTestKit";
import { ChatView } from "./ChatView";
import type { ChatEntry, VoiceMeta } from "./records";

const settle = () => act(() => flushPromises(20));
let kits: ChatKit[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-01T10:00:00Z"));
});
afterEach(() => {
  kits.forEach((k) => k.stop());
  kits = [];
});

function shown(rows: ChatEntry[], extra: Parameters<ChatKit["chat"]["patch"]>[1] = () => ({})) {
  const k = chatKit();
  kits.push(k);
  k.chat.patch(AGENT, (th) => ({ messages: rows, ...extra(th) }));
  render(
    <FrameContext.Provider value={k.store}>
      <ChatView agentId={AGENT} />
    </FrameContext.Provider>,
  );
  return k;
}

const now = Date.now() / 1000;
const row = (i: number, extra: Partial<ChatEntry> = {}): ChatEntry => ({
  role: i % 2 ? "agent" : "user",
  text: `row ${i}`,
  ts: now - 1000 + i,
  id: `r${i}`,
  cursor: `c${i}`,
  ...extra,
});

describe("the transcript's history controls", () => {
  it("loads earlier messages from the first row and says so while it loads", async () => {
    const k = shown([row(4), row(5)], () => ({ timelineHasMore: true, historyVersion: 2 }));
    let answer!: (v: unknown) => void;
    k.bridge.answerOnce("agent_timeline", () => new Promise((r) => (answer = r)));
    fireEvent.click(screen.getByRole("button", { name: "Load earlier messages" }));
    await settle();
    expect(screen.getByRole("button", { name: "Loading earlier messages…" })).toHaveProperty(
      "disabled",
      true,
    );
    expect(k.bridge.callsOf("agent_timeline")).toEqual([
      { agentId: AGENT, limit: 40, cursor: "c4", direction: "older", version: 2 },
    ]);
    answer(JSON.stringify({ version: 2, messages: [row(3)], has_more: false }));
    await settle();
    expect(screen.queryByRole("button", { name: /earlier messages/ })).toBeNull();
    expect(screen.getByText("row 3")).toBeTruthy();
  });

  it("offers newer and latest before the tail, and Retry under an error", async () => {
    const k = shown([row(4)], () => ({
      historyHasNewer: true,
      historyNewerCursor: "c4",
      historyTail: [{ role: "user", text: "sent just now", ts: now }],
      historyError: "Couldn’t load these messages. Please retry.",
      historyRetryDirection: "newer",
    }));
    // Before the tail, and again at the end.
    expect(screen.getAllByRole("button", { name: "Load newer messages" })).toHaveLength(2);
    expect(screen.getByRole("alert").textContent).toContain("Couldn’t load these messages. Please retry.");
    k.bridge.answerOnce(
      "agent_timeline",
      JSON.stringify({ version: 2, messages: [row(5)], has_newer: true, newer_cursor: "c5" }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await settle();
    expect(k.bridge.callsOf("agent_timeline").at(-1)).toMatchObject({ cursor: "c4", direction: "newer" });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("row 5")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Jump to latest" })[0]!);
    await settle();
    expect(k.bridge.callsOf("agent_timeline").at(-1)).toEqual({ agentId: AGENT, limit: 40, version: 2 });
  });
});

describe("talk cards", () => {
  const voice = (session = ""): VoiceMeta => ({ session, liveSpeech: "", previousCut: "", shownOnly: false });

  it("draws a spoken conversation as one card with its transcript on demand", async () => {
    shown([
      { role: "user", text: "What is on today?", ts: now - 300, originMessageId: "o1", voice: voice("s1") },
      {
        role: "agent",
        text: "Two meetings and a walk.",
        ts: now - 290,
        originMessageId: "o1",
        voice: voice("s1"),
      },
      {
        role: "user",
        text: "And tomorrow?",
        ts: now - 100,
        originMessageId: "o2",
        voice: { ...voice("s1"), previousCut: "Two meetings" },
      },
      { role: "agent", text: "Nothing yet.", ts: now - 95, originMessageId: "o2", voice: voice("s1") },
    ]);
    expect(screen.getByText("Talk · 3 min")).toBeTruthy();
    expect(screen.getByText(/What is on today\? \+1 more/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show transcript" }));
    const list = screen.getByRole("list", { name: "Transcript of this Talk" });
    expect(list.textContent).toContain("— cut off here");
    expect(list.textContent).toContain("Not heard:");
    expect(screen.getByRole("button", { name: "Hide transcript" })).toBeTruthy();
  });
});
