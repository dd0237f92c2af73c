import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readTimelinePage } from "../chat/timeline";
import type { ChatEntry } from "../chat/records";
import type { MockBridge } from "../core/mockBridge";
import { installMockBridge } from "../core/testing";
import { createFrameStore, FrameContext, type FrameStore } from "../frame/store";
import { ApprovalCard, WaitingDock } from "./ChatApprovals";
import { parseItem } from "./model";

const COMMIT = parseItem({
  id: "run:r1:a1",
  kind: "run_approval",
  agent: "demo",
  title: "Push the commit",
  can_decide: true,
  binding_digest: "sha256:abc",
  version: 3,
  risk_class: "external_write",
  content_verified: true,
  created_at: 1_000,
})!;
const REQUEST = { runId: "r1", approvalId: "a1", state: "requested" };

let bridge: MockBridge;
let store: FrameStore;

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  bridge = installMockBridge().answer("needs_you_decide", {}).answer("needs_you_list", { items: [] });
  store = createFrameStore();
  store.needsQueue.items.value = [COMMIT];
  store.needsQueue.titles.set(COMMIT.id, COMMIT.title);
  store.needsQueue.loaded.value = true;
});
afterEach(() => vi.useRealTimers());

const inFrame = (child: preact.ComponentChildren) => (
  <FrameContext.Provider value={store}>{child}</FrameContext.Provider>
);

describe("the approval card in a chat", () => {
  it("holds a commit approval 5 s, then sends it with the version shown and says so", async () => {
    render(inFrame(<ApprovalCard request={REQUEST} agentId="id-demo" fleetName="demo" agentName="Demo" />));
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByRole("status").textContent).toContain("Sending in 5 s");
    expect(bridge.callsOf("needs_you_decide")).toEqual([]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
    expect(bridge.callsOf("needs_you_decide")).toEqual([
      {
        itemId: "run:r1:a1",
        decision: "approve",
        bindingDigest: "sha256:abc",
        expectedVersion: 3,
        attestation: null,
      },
    ]);
    expect(screen.getByText(/You approved: Push the commit/)).toBeTruthy();
  });

  it("Undo drops the held approval and nothing is sent", async () => {
    render(inFrame(<ApprovalCard request={REQUEST} agentId="id-demo" fleetName="demo" agentName="Demo" />));
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(10_000)));
    expect(bridge.callsOf("needs_you_decide")).toEqual([]);
    expect(screen.getByRole("button", { name: "Approve" })).toBeTruthy();
  });

  it("an item that is not simple offers Review, which opens the deck at it; a failed decline shows under it", async () => {
    store.needsQueue.items.value = [{ ...COMMIT, changes: ["a change"] }];
    bridge.reject("needs_you_decide", "HTTP 409: version changed");
    render(inFrame(<ApprovalCard request={REQUEST} agentId="id-demo" fleetName="demo" agentName="Demo" />));
    expect(screen.queryByRole("button", { name: "Approve" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Review" }));
    expect(store.place.value.needs).toEqual({ form: "full", first: "run:r1:a1" });
    fireEvent.click(screen.getByRole("button", { name: "Decline" }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByRole("alert").textContent).toBeTruthy();
  });

  it("a history row carries the request it asks for", () => {
    const page = readTimelinePage({
      messages: [
        {
          role: "agent",
          text: "May I push?",
          ts: 1,
          metadata: { approval_request: { run_id: "r1", approval_id: "a1", state: "requested" } },
        },
      ],
    });
    expect(page?.messages[0]?.approvalRequest).toEqual(REQUEST);
  });
});

describe("the waiting dock", () => {
  const user = (ms: number): ChatEntry => ({ role: "user", text: "hi", ts: ms / 1000 });

  it("approves a simple run approval in place, names it, and notes an unanswering message", async () => {
    render(
      inFrame(
        <WaitingDock agentId="id-demo" fleetName="demo" agentName="Demo" messages={[user(1_060_000)]} />,
      ),
    );
    expect(screen.getByRole("region", { name: "Waiting for your OK" })).toBeTruthy();
    expect(screen.getByText("Demo is waiting for your OK")).toBeTruthy();
    expect(screen.getByText("Your message didn’t answer this. It waits until you choose.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Approve: Push the commit" }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
    expect(bridge.callsOf("needs_you_decide")).toHaveLength(1);
  });

  it("has no in-place buttons while an approval card is on screen", () => {
    store.needsQueue.cardsShown.value = new Set(["run:r1:a1"]);
    render(inFrame(<WaitingDock agentId="id-demo" fleetName="demo" agentName="Demo" messages={[]} />));
    expect(screen.queryByRole("button", { name: "Approve: Push the commit" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(store.place.value.needs).toEqual({ form: "full", first: "run:r1:a1" });
  });

  it("pages through several items", () => {
    store.needsQueue.items.value = [COMMIT, { ...COMMIT, id: "run:r2:a2", title: "Second" }];
    render(inFrame(<WaitingDock agentId="id-demo" fleetName="demo" agentName="Demo" messages={[]} />));
    expect(screen.getByText("2 things waiting for your OK")).toBeTruthy();
    expect(screen.getByText("1 of 2")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(screen.getByText("Second")).toBeTruthy();
    expect(screen.getByText("2 of 2")).toBeTruthy();
  });
});
