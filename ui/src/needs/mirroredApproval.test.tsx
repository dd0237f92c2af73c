// A reply mirrored from another device carries no approval request; its card shows on that same
// row once a read of the chat's timeline brings the request.
import { act, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AGENT, chatKit, type ChatKit } from "../chat/chatTestKit";
import { ChatView } from "../chat/ChatView";
import { FrameContext } from "../frame/store";
import { parseItem } from "./model";

const T0 = Date.UTC(2026, 11, 1, 10, 0, 0);
const FOREIGN = { agent: "ada", origin_device: "other-device", origin_message_id: "m-1", task_id: "t-1" };
const ASK = "May I push the commit?";

let k: ChatKit;
beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  k = chatKit();
  k.bridge.answer("needs_you_list", { items: [] });
  const item = parseItem({
    id: "run:r1:a1",
    kind: "run_approval",
    agent: "ada",
    title: "Push the commit",
    can_decide: true,
    binding_digest: "sha256:abc",
    risk_class: "external_write",
    content_verified: true,
    created_at: T0 / 1000 - 5,
  })!;
  k.store.needsQueue.items.value = [item];
  k.store.needsQueue.titles.set(item.id, item.title);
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

const tick = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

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
    await tick();
    expect(screen.getAllByText(ASK)).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Approve" })).toBeTruthy();
    expect(screen.getAllByText("Push the commit").length).toBeGreaterThan(0);
    expect(k.thread().messages.filter((m) => m.role === "agent")).toHaveLength(1);
  });
});
