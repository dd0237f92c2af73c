import { act, cleanup, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../core/bridge";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import { NO_LIVE_VIEW } from "../plan";
import { FakeParticipant, FakeRoom, FakeTrack } from "./fakeRoom";
import { LiveScreen } from "./LiveScreen";

const AGENT = "https://h/a/ada";
let bridge: MockBridge;
let rooms: FakeRoom[];

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  bridge.answer("livekit_token", { url: "wss://m.test", token: "t" });
  rooms = [];
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
});

const mount = async (webrtc: boolean, onLive = (_: boolean) => {}) => {
  const view = render(
    <LiveScreen
      agentId={AGENT}
      follow={false}
      onLive={onLive}
      options={{
        caps: async () => ({ webrtc, canEncrypt: false, receivableCodecs: ["h264"], canGoDirect: false }),
        rooms: async () => (options, events) => {
          const room = new FakeRoom(options, events);
          rooms.push(room);
          return room;
        },
      }}
    />,
  );
  await act(() => flushPromises(30));
  return view;
};
const status = (view: ReturnType<typeof render>) =>
  view.container.querySelector("[role=status]")?.textContent;

describe("the live screen", () => {
  it("shows the sentence without a peer connection and asks for no token", async () => {
    const view = await mount(false);
    expect(status(view)).toBe(NO_LIVE_VIEW.message);
    expect(bridge.callsOf("livekit_token")).toEqual([]);
  });

  it("tells its window when the picture is live, and leaves the room when closed", async () => {
    const seen: boolean[] = [];
    const view = await mount(true, (live) => seen.push(live));
    const track = new FakeTrack("t1", "desktop", "video/VP8");
    await act(async () => {
      rooms[0]!.join(new FakeParticipant("pub", [track]));
      track.frame();
      await flushPromises(10);
    });
    expect(status(view)).toBe("live · VP8");
    expect(seen.at(-1)).toBe(true);
    await act(async () => {
      view.unmount();
      await flushPromises(10);
    });
    expect(rooms[0]!.disconnects).toBe(1);
  });
});
