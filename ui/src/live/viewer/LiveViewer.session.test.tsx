// The viewer's own session: the media chunks it loads, the notice and recovery cards, the code
// change alert and the teardown.
import { act, render } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import type { LiveCaps } from "../caps";
import { NO_LIVE_VIEW } from "../plan";
import { FakeCrypto } from "../session/fakeCrypto";
import { FakeParticipant, FakeRoom, FakeTrack } from "../session/fakeRoom";
import type { RoomFactory } from "../session/room";
import type { LiveSessionOptions } from "../session/session";
import { LiveViewer } from "./LiveViewer";

// The media library's chunk and the direct path's, as the product loads them.
const chunks = vi.hoisted(() => ({ loaded: [] as string[], rooms: [] as unknown[], prepared: 0 }));
vi.mock("../session/livekitRoom", () => {
  chunks.loaded.push("room");
  const createMediaRoom: RoomFactory = (options, events) => {
    const room = new FakeRoom(options, events);
    chunks.rooms.push(room);
    return room;
  };
  return { createMediaRoom };
});
vi.mock("../direct/path", () => {
  chunks.loaded.push("direct");
  return {
    createDirectPath: () => ({
      prepare: async () => {
        chunks.prepared++;
        return null;
      },
      attempt: async () => null,
    }),
  };
});

const AGENT = "https://h/a/ada";
const CAPS: LiveCaps = { webrtc: true, canEncrypt: false, receivableCodecs: ["h264"], canGoDirect: false };
let bridge: MockBridge;
let rooms: FakeRoom[];

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  bridge.answer("livekit_token", { url: "wss://m.test", token: "t" });
  rooms = [];
});

const fakeRooms = async (): Promise<RoomFactory> => (options, events) => {
  const room = new FakeRoom(options, events);
  rooms.push(room);
  return room;
};

const mount = async (
  options: Partial<LiveSessionOptions> = { caps: async () => CAPS, rooms: fakeRooms },
  onLive = (_: boolean) => {},
) => {
  const view = render(
    <LiveViewer target={{ kind: "agent", id: AGENT }} name="Ada" onLive={onLive} options={options} />,
  );
  await act(() => flushPromises(30));
  return view;
};
const screenBlock = () => document.querySelector("[data-vantor-view=live-screen]");
const status = () => screenBlock()?.querySelector("[role=status]")?.textContent;

describe("the viewer's media chunks", () => {
  it("without a peer connection stops at the sentence, asks no token and loads neither chunk", async () => {
    await mount({ caps: async () => ({ ...CAPS, webrtc: false }) });
    expect(status()).toBe(NO_LIVE_VIEW.message);
    expect(screenBlock()?.textContent).toBe(NO_LIVE_VIEW.message);
    expect(bridge.callsOf("livekit_token")).toEqual([]);
    expect(chunks.loaded).toEqual([]);
  });

  it("with one connects through the media library's chunk, and prepares the direct path where it may go", async () => {
    const caps = { ...CAPS, canEncrypt: true, canGoDirect: true };
    await mount({ caps: async () => caps, crypto: async (o) => new FakeCrypto(o) });
    await act(async () => {
      await vi.dynamicImportSettled();
      await flushPromises(30);
    });
    expect(chunks.loaded.sort()).toEqual(["direct", "room"]);
    expect(chunks.prepared).toBe(1);
    expect(chunks.rooms).toHaveLength(1);
    expect((chunks.rooms[0] as FakeRoom).options).toMatchObject({ adaptiveStream: true, dynacast: true });
  });
});

describe("the viewer's session cards", () => {
  it("tells its owner when the picture is live, and leaves the room when closed", async () => {
    const seen: boolean[] = [];
    const view = await mount(undefined, (live) => seen.push(live));
    const track = new FakeTrack("t1", "desktop", "video/VP8");
    await act(async () => {
      rooms[0]!.join(new FakeParticipant("pub", [track]));
      track.frame();
      await flushPromises(10);
    });
    expect(seen.at(-1)).toBe(true);
    expect(screenBlock()).toBeNull();
    await act(async () => {
      view.unmount();
      await flushPromises(10);
    });
    expect(rooms[0]!.disconnects).toBe(1);
  });

  it("shows the moved screen's card over the picture: see plans opens the plan page, open here again reconnects", async () => {
    bridge.reject("open_console_sheet", "no sheet").reject("console_base_url", "offline");
    const view = await mount();
    const track = new FakeTrack("t1", "desktop", "video/H264");
    await act(async () => {
      rooms[0]!.join(new FakeParticipant("pub", [track]));
      track.frame();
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
    expect(card.querySelector("p")?.textContent).toBe(
      "This screen is now open in another window. Free plans show one screen at a time. Paid plans open several at once and let teammates watch together.",
    );
    expect(view.queryByText("Try again")).toBeNull();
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

  it("shows a paid-plan refusal as its card, with try again and without the recovery card", async () => {
    bridge.reject("livekit_token", {
      code: "remote_access_upgrade_required",
      reason: "Live screens come with a paid plan.",
      upgrade_available: false,
    });
    const view = await mount();
    const card = view.getByRole("alert");
    expect(card.querySelector("h3")?.textContent).toBe("Available on paid plans");
    expect(card.querySelector("p")?.textContent).toBe("Live screens come with a paid plan.");
    expect(view.queryByText("See plans")).toBeNull();
    expect(view.queryByLabelText("Desktop connection")).toBeNull();
    bridge.answer("livekit_token", { url: "wss://m.test", token: "t" });
    await act(async () => {
      view.getByText("Try again").click();
      await flushPromises(30);
    });
    expect(bridge.callsOf("livekit_token")).toHaveLength(2);
    expect(view.queryByRole("alert")).toBeNull();
    expect(view.getByLabelText("Desktop connection")).toBeTruthy();
  });

  it("shows the recovery card while nothing is live, checks the computer when stalled, and starts afresh per attempt", async () => {
    bridge.answer("desktop_recovery", {
      recovery: { state: "ready" },
      message: "The publisher is not running.",
      can_restart: true,
      expected: "e1",
    });
    const view = await mount();
    const card = () => view.getByLabelText("Desktop connection");
    expect(card().querySelector("h3")?.textContent).toBe("Connecting to the screen…");
    expect(card().querySelector("p")?.textContent).toBe("Preparing a live view of the Agent’s computer.");
    expect(view.queryByText("Restore screen…")).toBeNull();
    await act(async () => void (await vi.advanceTimersByTimeAsync(15_000)));
    await act(() => flushPromises(10));
    expect(screenBlock()?.getAttribute("data-stalled")).toBe("1");
    expect(card().querySelector("h3")?.textContent).toBe("The screen hasn’t connected");
    expect(card().querySelector("p")?.textContent).toBe("The publisher is not running.");
    expect(bridge.callsOf("desktop_recovery")).toEqual([{ agentId: AGENT, body: null }]);
    await act(async () => {
      view.getByText("Restore screen…").click();
    });
    expect(card().querySelector("h3")?.textContent).toBe("Restart the Agent’s computer?");
    await act(async () => {
      view.getByText("Cancel").click();
    });

    await act(async () => {
      view.getByText("Reconnect screen").click();
      await flushPromises(30);
    });
    expect(bridge.callsOf("livekit_token")).toHaveLength(2);
    expect(card().querySelector("h3")?.textContent).toBe("Connecting to the screen…");
    expect(view.queryByText("Restore screen…")).toBeNull();
    await act(async () => void (await vi.advanceTimersByTimeAsync(15_000)));
    await act(() => flushPromises(10));
    expect(bridge.callsOf("desktop_recovery")).toHaveLength(2);
  });

  it("shows the changed security code over a live picture until it is trusted", async () => {
    let crypto: FakeCrypto | null = null;
    const view = await mount({
      caps: async () => ({ ...CAPS, canEncrypt: true }),
      rooms: fakeRooms,
      crypto: async (o) => (crypto = new FakeCrypto(o)),
    });
    const track = new FakeTrack("t1", "desktop+e2ee", "video/H264", true);
    await act(async () => {
      rooms[0]!.join(new FakeParticipant("pub", [track]));
      crypto!.key("pub");
      track.frame();
      await flushPromises(10);
    });
    expect(screenBlock()).toBeNull();
    const trusted = vi.fn(() => crypto!.setState({ state: "on", code: "1234", first: false }));
    crypto!.trust = trusted;
    await act(async () => crypto!.setState({ state: "changed", code: "1234" }));
    expect(view.getByRole("alert").textContent).toContain("security code changed to 1234");
    await act(async () => {
      view.getByText("Trust the new code").click();
    });
    expect(trusted).toHaveBeenCalledTimes(1);
    expect(view.queryByText("Trust the new code")).toBeNull();
  });
});
