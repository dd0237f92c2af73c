import { fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SIGNED_IN } from "../chat/chatTestKit";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { flushPromises, installMockBridge } from "../core/testing";
import { readStatus } from "../frame/records";
import { createFrameStore, type FrameStore } from "../frame/store";
import { createToasts } from "../frame/toasts";
import { RoomTranscript } from "./RoomTranscript";
import { RoomSession } from "./session";

const ROOM = "room_1";
const offs: Array<() => void> = [];

function View({ store, session }: { store: FrameStore; session: RoomSession }) {
  return (
    <RoomTranscript
      session={session}
      room={{ id: ROOM }}
      live={store.roomsLive.state(ROOM)}
      members={[]}
      admin={true}
      onStop={(turn) => store.roomsLive.stopTurn(ROOM, turn)}
      onArchive={() => {}}
    />
  );
}

let bridge: MockBridge;
let store: FrameStore;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  bridge
    .answer("get_room", { room: { id: ROOM }, self_member_id: "user_1", contract: null, active_turns: [] })
    .answer("report_ui_signal", null);
  store = createFrameStore({ trust: createStreamTrust(), toasts: createToasts() });
  store.setStatus(readStatus(SIGNED_IN)!);
  offs.push(store.roomsLive.start());
});

afterEach(() => {
  while (offs.length) offs.pop()!();
  vi.useRealTimers();
});

describe("a live draft", () => {
  it("stops through the live state; a failed stop shows its error and Stop again", async () => {
    const session = new RoomSession(store, ROOM);
    store.roomsLive.onFrame({
      type: "room.turn.start",
      room_id: ROOM,
      speaker_id: "demo",
      speaker_display: "Demo Agent",
      turn_seq: 4,
    });
    store.roomsLive.onFrame({
      type: "room.turn.delta",
      room_id: ROOM,
      speaker_id: "demo",
      turn_seq: 4,
      delta: "Thinking about it",
      delta_seq: 1,
    });
    bridge.rejectOnce("cancel_room_turn", 'HTTP 409 (cancel room turn): {"detail": "turn already ended"}');
    render(<View store={store} session={session} />);
    expect(screen.getByText("Demo Agent, working")).toBeTruthy();
    expect(screen.getByText("Thinking about it")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Stop Demo Agent's reply" }));
    await flushPromises(10);
    expect(bridge.callsOf("cancel_room_turn")).toEqual([{ roomId: ROOM, turnSeq: 4, speakerId: "demo" }]);
    expect(screen.getByRole("alert").textContent).toContain("turn already ended");
    expect(bridge.callsOf("report_ui_signal")).toMatchObject([
      { code: "client.room.stop_failed", severity: "error" },
    ]);

    bridge.answer("cancel_room_turn", null);
    fireEvent.click(screen.getByRole("button", { name: "Stop Demo Agent's reply" }));
    await flushPromises(10);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("button", { name: "Stop Demo Agent's reply" })).toBeNull();
  });

  it("offers no Stop for a turn the service says can't be stopped", () => {
    store.roomsLive.onFrame({
      type: "room.turn.start",
      room_id: ROOM,
      speaker_id: "demo",
      speaker_display: "Demo Agent",
      turn_seq: 1,
      cancelable: false,
    });
    render(<View store={store} session={new RoomSession(store, ROOM)} />);
    expect(screen.getByText("Draft · not posted yet")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Stop Demo Agent's reply" })).toBeNull();
  });
});
