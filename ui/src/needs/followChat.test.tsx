// An approved run brings the agent's open chat up to date: the frame's queue re-reads it every
// 5 s until a reply newer than the decision is there, for at most 180 s.
import { act, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AGENT, chatKit, type ChatKit } from "../chat/chatTestKit";
import { ChatView } from "../chat/ChatView";
import { FrameContext } from "../frame/store";
import { parseItem } from "./model";
import { CHAT_FOLLOW_LIMIT_MS, CHAT_FOLLOW_MS } from "./store";

const T0 = Date.UTC(2026, 11, 1, 10, 0, 0);
const RUN = parseItem({
  id: "run:r1:a1",
  kind: "run_approval",
  agent: "ada",
  title: "Push the commit",
  can_decide: true,
  binding_digest: "sha256:abc",
  risk_class: "external_write",
  content_verified: true,
  created_at: T0 / 1000 - 120,
})!;
const ASKED = { id: "m1", role: "agent", text: "May I push the commit?", ts: T0 / 1000 - 60 };
const page = (...messages: unknown[]) => JSON.stringify({ version: 1, messages });

let k: ChatKit;
beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  k = chatKit();
  k.bridge
    .answer("needs_you_decide", {})
    .answer("needs_you_list", { items: [] })
    .answer("agent_timeline", page(ASKED));
  render(
    <FrameContext.Provider value={k.store}>
      <ChatView agentId={AGENT} />
    </FrameContext.Provider>,
  );
});
afterEach(() => {
  k.stop();
  vi.useRealTimers();
});

const reads = () => k.bridge.callsOf("agent_timeline").length;
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe("after a run approval", () => {
  it("re-reads the agent's chat every 5 s until a reply newer than the decision shows", async () => {
    await tick(0);
    const before = reads();
    await act(async () => void (await k.store.needsQueue.decide(RUN, "approve")));
    await tick(CHAT_FOLLOW_MS - 1);
    expect(reads()).toBe(before);
    await tick(1);
    expect(reads()).toBe(before + 1);
    await tick(CHAT_FOLLOW_MS);
    expect(reads()).toBe(before + 2);

    k.bridge.answer(
      "agent_timeline",
      page(ASKED, { id: "m2", role: "agent", text: "Pushed the commit.", ts: T0 / 1000 + 12 }),
    );
    await tick(CHAT_FOLLOW_MS);
    expect(reads()).toBe(before + 3);
    expect(screen.getByText("Pushed the commit.")).toBeTruthy();
    await tick(60_000);
    expect(reads()).toBe(before + 3);
  });

  it("gives up 180 s after the decision when no newer reply comes", async () => {
    await tick(0);
    const before = reads();
    await act(async () => void (await k.store.needsQueue.decide(RUN, "approve")));
    await tick(CHAT_FOLLOW_LIMIT_MS);
    expect(reads() - before).toBe(CHAT_FOLLOW_LIMIT_MS / CHAT_FOLLOW_MS);
    await tick(60_000);
    expect(reads() - before).toBe(CHAT_FOLLOW_LIMIT_MS / CHAT_FOLLOW_MS);
  });
});
