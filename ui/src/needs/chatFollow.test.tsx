// An agent's chat and the needs-you queue meet: an approved run brings the open chat up to date
// (re-read every 5 s until a reply newer than the decision is there, for at most 180 s), and a reply
// mirrored from another device gets its approval card once the timeline brings the request.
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
  k.store.needsQueue.items.value = [RUN];
  k.store.needsQueue.titles.set(RUN.id, RUN.title);
  k.store.needsQueue.loaded.value = true;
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

const FOREIGN = { agent: "ada", origin_device: "other-device", origin_message_id: "m-1", task_id: "t-1" };
const ASK = "Shall I push it now?";

describe("a mirrored reply that asks for an approval", () => {
  it("shows as a plain reply, then with its card on the same row once the timeline brings the request", async () => {
    const ts = T0 / 1000 - 2;
    act(() => {
      k.store.onStreamFrame({ ...FOREIGN, type: "chat.message", body: "Push it", ts: ts - 1 });
      k.store.onStreamFrame({ ...FOREIGN, type: "chat.turn.start", ts });
      k.store.onStreamFrame({ ...FOREIGN, type: "chat.turn.final", text: ASK, state: "input-required", ts });
    });
    expect(screen.getByText(ASK)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Approve" })).toBeNull();

    k.bridge.answer(
      "agent_timeline",
      JSON.stringify({
        version: 1,
        messages: [
          { id: "u1", role: "user", text: "Push it", ts: ts - 1, origin_message_id: "m-1" },
          {
            id: "a1",
            role: "agent",
            text: ASK,
            ts,
            state: "input-required",
            origin_message_id: "m-1",
            metadata: { approval_request: { run_id: "r1", approval_id: "a1", state: "requested" } },
          },
        ],
      }),
    );
    act(() => k.store.onStreamFrame({ type: "agent.thread.updated", agent: "ada" }));
    await tick(0);
    expect(screen.getAllByText(ASK)).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Approve" })).toBeTruthy();
    expect(screen.getAllByText("Push the commit").length).toBeGreaterThan(0);
    expect(k.thread().messages.filter((m) => m.role === "agent")).toHaveLength(1);
  });
});
