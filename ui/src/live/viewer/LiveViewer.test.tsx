import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import type { LiveCaps } from "../caps";
import { FakeParticipant, FakeRoom, FakeTrack } from "../session/fakeRoom";
import { DESKTOP_TOPIC, type RoomFactory } from "../session/room";
import { LiveViewer } from "./LiveViewer";
import { RemoteDesktopView } from "./RemoteDesktopView";

const CAPS: LiveCaps = { webrtc: true, canEncrypt: false, receivableCodecs: ["h264"], canGoDirect: false };
let bridge: MockBridge;
let room: FakeRoom;
let publisher: FakeParticipant;

const options = (caps: Partial<LiveCaps> = {}) => ({
  caps: async () => ({ ...CAPS, ...caps }),
  rooms: async (): Promise<RoomFactory> => (opts, events) => (room = new FakeRoom(opts, events)),
});

async function live() {
  await act(() => flushPromises(30));
  publisher = new FakeParticipant("publisher", [new FakeTrack("TR_1", "screen")]);
  await act(async () => {
    room.join(publisher);
    publisher.tracks[0]!.frame();
    await flushPromises(5);
  });
}
const say = (m: Record<string, unknown>) => act(() => room.receive(m, publisher, DESKTOP_TOPIC));

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge({ shell: false });
  bridge.answer("livekit_token", { url: "wss://m", token: "t", identity: "v", room: "r" });
});
afterEach(() => vi.useRealTimers());

describe("LiveViewer", () => {
  it("picks a window from the dropdown and sends select with the local cursor", async () => {
    render(
      <LiveViewer
        target={{ kind: "agent", id: "a" }}
        name="Ada"
        tools={[{ key: "files", label: "Files" }]}
        options={options()}
      />,
    );
    await live();
    await say({
      kind: "windows",
      windows: [{ id: 4, app: "Mail", title: "Inbox", width: 10, height: 10 }],
      active: 0,
    });
    fireEvent.click(screen.getByRole("button", { name: /Whole screen/ }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Mail" }));
    expect(room.sent.map((s) => s.message).filter((m) => m["kind"] === "select")).toEqual([
      { kind: "select", window: 4, local_cursor: true },
    ]);
    expect(screen.getByRole("button", { name: /Mail/ })).toBeTruthy();
  });

  it("shows the locked card with take-over while watching, and nothing of it while interacting", async () => {
    const takeOver = vi.fn();
    const view = render(
      <LiveViewer
        target={{ kind: "agent", id: "a" }}
        name=""
        offersTakeOver
        onTakeOver={takeOver}
        options={options()}
      />,
    );
    await live();
    await say({ kind: "screen_state", locked: true, physical: false });
    screen.getByText("the Agent’s screen is locked");
    screen.getByText("Take over, then type the computer’s own password to unlock it.");
    fireEvent.click(screen.getByRole("button", { name: "Take over" }));
    expect(takeOver).toHaveBeenCalled();
    await say({ kind: "screen_state", locked: true, physical: false, remote_unlock: false });
    screen.getByText(
      "Windows lets only someone at the computer unlock it. Approved SSH connections keep working.",
    );
    expect(screen.queryByRole("button", { name: "Take over" })).toBeNull();
    view.rerender(<LiveViewer target={{ kind: "agent", id: "a" }} name="" interacting options={options()} />);
    expect(screen.queryByText(/screen is locked/)).toBeNull();
  });

  it("a click while watching shows the watch hint for 5 s", async () => {
    render(<LiveViewer target={{ kind: "agent", id: "a" }} name="Ada" options={options()} />);
    await live();
    fireEvent.pointerDown(screen.getByRole("img"), { button: 0 });
    screen.getByText("You’re watching. Nothing you do reaches Ada’s computer.");
    act(() => void vi.advanceTimersByTime(5_000));
    expect(screen.queryByText(/You’re watching/)).toBeNull();
  });

  it("publisher text stays text", async () => {
    render(<LiveViewer target={{ kind: "agent", id: "a" }} name="Ada" options={options()} />);
    await live();
    const app = '<img src=x onerror="window.__x=1">';
    await say({ kind: "windows", windows: [{ id: 4, app, title: "", width: 10, height: 10 }], active: 0 });
    await say({ kind: "capture_target", protocol: 1, window: 4, track_sid: "TR_1", generation: 1 });
    expect(document.querySelector("img[src=x]")).toBeNull();
    expect(screen.getByRole("tab", { name: new RegExp("onerror") }).textContent).toContain(app);
  });
});

describe("RemoteDesktopView", () => {
  it("asks for the local route, then connects live and shows the sentence without a peer connection", async () => {
    bridge.reject("local_desktop_route", { code: "not_built", reason: "not built" });
    render(<RemoteDesktopView hostId="h1" options={options({ webrtc: false })} />);
    screen.getByText("Opening desktop…");
    await act(() => flushPromises(30));
    await act(() => flushPromises(30));
    screen.getByText("Connecting to desktop…");
    screen.getByText(
      "This device’s web view can’t show a live screen. Update Vantor Chat and this device’s system to see it.",
    );
    expect(bridge.callsOf("local_desktop_route")).toEqual([{ hostId: "h1", agentName: null }]);
    expect(bridge.callsOf("livekit_host_token")).toEqual([]);
  });

  it("goes live at once for an initial window, in setup or when following", async () => {
    render(
      <RemoteDesktopView agentId="https://cell.test/a/ada/" follow options={options({ webrtc: false })} />,
    );
    await act(() => flushPromises(30));
    expect(bridge.callsOf("local_desktop_route")).toEqual([]);
  });
});
