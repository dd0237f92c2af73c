import { fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { flushPromises, installMockBridge } from "../core/testing";
import type { FrameStore } from "../frame/store";
import { RoomActivity } from "./RoomActivity";
import { RoomComposer } from "./RoomComposer";
import { RoomPoster } from "./poster";
import type { RoomMember } from "./records";
import { RoomSession } from "./session";
import { EMPTY_ROOM } from "./state";

const ROOM = "room_1";
const MEMBERS: RoomMember[] = [
  { id: "me", kind: "human", display: "Sam", org: "" },
  { id: "demo", kind: "agent", display: "Demo Agent", org: "" },
  { id: "dee", kind: "human", display: "Dee", org: "" },
];

let bridge: MockBridge;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  bridge.answer("room_typing", null).answer("post_room_message", { messages: [] });
});

afterEach(() => {
  vi.useRealTimers();
});

function composer() {
  const poster = new RoomPoster(new RoomSession({} as FrameStore, ROOM));
  render(
    <RoomComposer
      poster={poster}
      roomTitle="Launch"
      members={MEMBERS}
      selfId="me"
      live={{ ...EMPTY_ROOM, presence: { dee: true } }}
      paused={false}
      admin={null}
      onResume={() => {}}
    />,
  );
  const field = screen.getByRole("textbox", { name: "Message Launch" }) as HTMLTextAreaElement;
  const typeText = (text: string) => {
    field.value = text;
    field.setSelectionRange(text.length, text.length);
    fireEvent.input(field);
  };
  return { poster, field, typeText };
}

describe("the composer", () => {
  it("picks a mention with Enter while suggestions show, and sends with Enter otherwise", async () => {
    const { poster, field, typeText } = composer();
    typeText("hi @de");
    const options = screen.getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["Demo AgentAgent", "DeePerson · here"]);
    fireEvent.keyDown(field, { key: "ArrowUp" });
    expect(screen.getAllByRole("option")[1]?.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(poster.draft.value).toBe("hi @Demo Agent ");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(bridge.callsOf("post_room_message")).toEqual([]);

    typeText("hi @De");
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    expect(bridge.callsOf("post_room_message")).toEqual([]);
    fireEvent.keyDown(field, { key: "Enter" });
    await flushPromises();
    expect(bridge.callsOf("post_room_message")).toEqual([{ roomId: ROOM, text: "hi @De" }]);
  });
});

describe("the activity view", () => {
  it("reads the decisions every 5 s, soon after they changed, and says when it can't", async () => {
    const trust = createStreamTrust();
    const round = {
      id: "r1",
      ts: 1_700_000_000,
      by_human: true,
      floor: ["demo"],
      delivery: [{ id: "demo", delivered: true, completed: true }],
    };
    bridge
      .answerOnce("get_room_decisions", { decisions: [] })
      .answer("get_room_decisions", { decisions: [round] });
    render(<RoomActivity roomId={ROOM} members={MEMBERS} onClose={() => {}} trust={trust} />);
    await flushPromises();
    expect(bridge.callsOf("get_room_decisions")).toEqual([{ roomId: ROOM, limit: 20 }]);
    expect(screen.getByText("No decision rounds recorded yet.")).toBeTruthy();

    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.callsOf("get_room_decisions")).toHaveLength(2);
    expect(screen.getByText("Demo Agent")).toBeTruthy();
    expect(screen.getByText("Posted a reply")).toBeTruthy();

    // A trusted stream slows the poll down; the Room's own change still reads within 5 s.
    trust.classify({ type: "stream.hello", features: ["push_v1"] });
    trust.classify({ type: "decisions.changed", room_id: "room_2" });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.callsOf("get_room_decisions")).toHaveLength(2);
    bridge.reject("get_room_decisions", "HTTP 500 (get room decisions): broken");
    trust.classify({ type: "decisions.changed", room_id: ROOM });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.callsOf("get_room_decisions")).toHaveLength(3);
    expect(screen.getByRole("alert").textContent).toMatch(/^Decision history couldn’t be loaded: /);
  });
});
