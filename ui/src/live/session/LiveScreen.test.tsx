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

  it("shows the moved screen's card: open here again reconnects, see plans opens the plan page", async () => {
    bridge.reject("open_console_sheet", "no sheet").reject("console_base_url", "offline");
    const view = await mount(true);
    await act(async () => {
      rooms[0]!.receive(
        {
          kind: "replaced",
          code: "screen_opened_in_another_window",
          reason: "one_screen",
          upgrade_available: true,
        },
        null,
        "vantor.screen.v1",
      );
      await flushPromises(5);
    });
    const card = view.getByRole("alert");
    expect(card.querySelector("h3")?.textContent).toBe("The screen moved");
    await act(async () => {
      view.getByText("See plans").click();
      await flushPromises(20);
    });
    expect(bridge.callsOf("open_console_sheet")[0]).toMatchObject({ path: "/settings?section=plan" });
    expect(view.getByText("Couldn’t open plans")).toBeTruthy();
    await act(async () => {
      view.getByText("Open here again").click();
      await flushPromises(30);
    });
    expect(bridge.callsOf("livekit_token")).toHaveLength(2);
    expect(view.queryByText("The screen moved")).toBeNull();
  });

  it("shows the recovery card while nothing is live, and reconnects from it", async () => {
    const view = await mount(true);
    const card = view.getByLabelText("Desktop connection");
    expect(card.querySelector("h3")?.textContent).toBe("Connecting to the screen…");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(15_000);
    });
    expect(card.querySelector("h3")?.textContent).toBe("The screen hasn’t connected");
    expect(bridge.callsOf("desktop_recovery")).toEqual([{ agentId: AGENT, body: null }]);
    await act(async () => {
      view.getByText("Reconnect screen").click();
      await flushPromises(30);
    });
    expect(bridge.callsOf("livekit_token")).toHaveLength(2);
  });
});
