import { act, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FILE_DRAG_EVENT } from "../../core/bridge";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import { FakeParticipant, FakeRoom, FakeTrack } from "../session/fakeRoom";
import { FILES_TOPIC, type RoomFactory } from "../session/room";
import { LiveViewer } from "../viewer/LiveViewer";

let bridge: MockBridge;
let room: FakeRoom;

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge({ shell: false });
  bridge.answer("livekit_token", { url: "wss://m", token: "t", identity: "v", room: "r" });
  bridge.answer("desktop_files_log", null);
});
afterEach(() => vi.useRealTimers());

describe("the viewer's stage and dragged files", () => {
  it("takes drops only once the publisher offers them, with the hover overlay and the picture check", async () => {
    const view = render(
      <LiveViewer
        target={{ kind: "agent", id: "a" }}
        name="Ada"
        options={{
          caps: async () => ({
            webrtc: true,
            canEncrypt: false,
            receivableCodecs: ["h264"],
            canGoDirect: false,
          }),
          rooms: async (): Promise<RoomFactory> => (o, e) => (room = new FakeRoom(o, e)),
        }}
      />,
    );
    await act(() => flushPromises(30));
    const publisher = new FakeParticipant("publisher", [new FakeTrack("TR_1", "screen")]);
    await act(() => room.join(publisher));
    const stage = view.container.querySelector<HTMLElement>(".vantor-live-stage")!;
    const drag = (type: string, x = 50, y = 50) =>
      act(() => bridge.inject(FILE_DRAG_EVENT, { type, paths: ["/home/u/a.txt"], position: { x, y } }));
    await drag("over");
    expect(stage.getAttribute("data-desktop-drop-zone")).toBeNull();
    expect(screen.queryByText(/Drop to put it here/)).toBeNull();

    await act(() =>
      room.receive(
        { kind: "publisher_status", files: { protocol: "v1", drop: true, drag_out: false } },
        publisher,
        FILES_TOPIC,
      ),
    );
    expect(stage.getAttribute("data-desktop-drop-zone")).toBe("active");
    await drag("over");
    screen.getByText("Drop to put it here on Ada’s computer");
    await drag("leave");
    expect(screen.queryByText(/Drop to put it here/)).toBeNull();

    // Over the stage, where no picture is drawn yet.
    stage.getBoundingClientRect = () => new DOMRect(0, 0, 400, 300);
    await drag("drop");
    await act(() => flushPromises(5));
    screen.getByText("Drop onto the desktop picture itself.");
    expect(bridge.callsOf("file_drop_manifest")).toEqual([]);

    await act(() =>
      room.receive(
        { kind: "publisher_status", files: { protocol: "v2", drop: true } },
        publisher,
        FILES_TOPIC,
      ),
    );
    expect(stage.getAttribute("data-desktop-drop-zone")).toBeNull();
  });
});
