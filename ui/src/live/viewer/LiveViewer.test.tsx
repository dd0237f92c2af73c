import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import type { LiveCaps } from "../caps";
import { FakeParticipant, FakeRoom, FakeTrack } from "../session/fakeRoom";
import { DESKTOP_TOPIC, type RoomFactory } from "../session/room";
import { noteFormAt, spotAbout } from "../chrome/DriveBar";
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
// A track whose first picture is decoded as soon as it is attached.
function framed(): FakeTrack {
  const track = new FakeTrack("TR_1", "screen");
  const attach = track.attach.bind(track);
  track.attach = () => {
    const view = attach();
    track.frame();
    return view;
  };
  return track;
}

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

  it("tells the owner the picture stays up while another window on the track comes, not when it stalls", async () => {
    const onLive = vi.fn();
    render(<LiveViewer target={{ kind: "agent", id: "a" }} name="Ada" onLive={onLive} options={options()} />);
    await live();
    await say({ kind: "windows", windows: [{ id: 4, app: "Mail", title: "Inbox", width: 10, height: 10 }] });
    await say({ kind: "capture_target", protocol: 1, window: 0, track_sid: "TR_1", generation: 1 });
    expect(onLive.mock.calls).toEqual([[false], [true]]);
    await say({ kind: "capture_target", protocol: 1, window: 4, track_sid: "TR_1", generation: 2 });
    expect(document.querySelector("[data-vantor-view=live-viewer]")?.getAttribute("data-live")).toBe("");
    expect(onLive.mock.calls).toEqual([[false], [true]]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(onLive.mock.calls).toEqual([[false], [true], [false]]);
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
    screen.getByText(
      "This device’s web view can’t show a live screen. Update Vantor Chat and this device’s system to see it.",
    );
    expect(screen.queryByText("Connecting to desktop…")).toBeNull();
    expect(bridge.callsOf("local_desktop_route")).toEqual([{ hostId: "h1", agentName: null }]);
    expect(bridge.callsOf("livekit_host_token")).toEqual([]);
  });

  // Every state the viewer comes to rest in, the line says nothing more; while it still
  // connects, waits or decodes the line stays.
  type Step = { before?: (room: FakeRoom) => void; token?: unknown; after?: (room: FakeRoom) => unknown };
  it.each<[string, Step, boolean]>([
    ["waiting for the desktop", {}, true],
    [
      "decoding the first picture",
      { after: (r) => r.join(new FakeParticipant("p", [new FakeTrack("T", "screen")])) },
      true,
    ],
    ["live", { after: (r) => r.join(new FakeParticipant("p", [framed()])) }, false],
    ["a token refused for good", { token: "HTTP 403: no" }, false],
    [
      "a paid-plan notice",
      { token: { code: "remote_access_upgrade_required", reason: "Screens come with a paid plan." } },
      false,
    ],
    ["a room that cannot be joined", { before: (r) => (r.failConnect = new Error("refused")) }, false],
    ["a disconnect", { after: (r) => r.events.disconnected() }, false],
    ["15 s without a picture", { after: () => vi.advanceTimersByTimeAsync(15_000) }, false],
    [
      "an encrypted screen this viewer cannot open",
      { after: (r) => r.join(new FakeParticipant("p", [new FakeTrack("T", "screen+e2ee")])) },
      false,
    ],
  ])("clears “Connecting to desktop…” once the viewer rests: %s", async (_, step, still) => {
    bridge.reject("local_desktop_route", { code: "not_built", reason: "not built" });
    if (step.token) bridge.reject("livekit_host_token", step.token);
    else bridge.answer("livekit_host_token", { url: "wss://m", token: "t", identity: "v", room: "r" });
    let joined: FakeRoom | null = null;
    const rooms = async (): Promise<RoomFactory> => (opts, events) => {
      joined = new FakeRoom(opts, events);
      step.before?.(joined);
      return joined;
    };
    render(<RemoteDesktopView hostId="h1" options={{ caps: async () => CAPS, rooms }} />);
    await act(() => flushPromises(30));
    await act(() => flushPromises(30));
    if (step.after) await act(async () => void (await step.after!(joined!)));
    await act(() => flushPromises(10));
    expect(screen.queryByText("Connecting to desktop…") !== null).toBe(still);
  });

  it("goes live at once for an initial window, in setup or when following", async () => {
    render(
      <RemoteDesktopView agentId="https://cell.test/a/ada/" follow options={options({ webrtc: false })} />,
    );
    await act(() => flushPromises(30));
    expect(bridge.callsOf("local_desktop_route")).toEqual([]);
  });
});

describe("input through the viewer", () => {
  const drive = (driving: boolean, calls: string[] = []) => ({
    driving,
    lost: false,
    allowed: true,
    onTakeOver: () => calls.push("take"),
    onGiveBack: () => calls.push("give"),
    onLost: () => calls.push("lost"),
  });
  const kinds = () => room.sent.map((s) => s.message);
  const viewer = (driving: boolean, calls?: string[]) => (
    <LiveViewer
      target={{ kind: "agent", id: "a" }}
      name="Ada"
      drive={drive(driving, calls)}
      options={options()}
    />
  );

  it("types into the picture only while driving, and gives back in order", async () => {
    const view = render(viewer(false));
    await live();
    const field = document.querySelector("textarea")!;
    fireEvent.input(field, { inputType: "insertText", data: "a" });
    expect(kinds().filter((m) => m["kind"] === "key")).toEqual([]);

    view.rerender(viewer(true));
    expect(kinds().filter((m) => m["kind"] === "driving")).toEqual([{ kind: "driving", on: true }]);
    fireEvent.input(field, { inputType: "insertText", data: "a" });
    expect(kinds().filter((m) => m["kind"] === "key")).toEqual([
      { kind: "key", action: "down", key: "a", code: "KeyA", typed: true },
      { kind: "key", action: "up", key: "a", code: "KeyA", typed: true },
    ]);

    room.sent = [];
    view.rerender(viewer(false));
    expect(kinds().map((m) => m["kind"])).toEqual(["driving", "release_all", "control_release"]);
    expect(kinds()[1]).toEqual({ kind: "release_all", reason: "give_back" });
  });

  it("a press gives the keyboard field focus and keeps it there; the stage alone sends keys as pressed", async () => {
    vi.stubGlobal("matchMedia", (q: string) => ({ matches: q === "(pointer: fine)" }));
    render(
      <LiveViewer target={{ kind: "agent", id: "a" }} name="Ada" drive={drive(true)} options={options()} />,
    );
    await live();
    const field = document.querySelector("textarea")!;
    const picture = document.querySelector("video")!;
    fireEvent.pointerDown(picture, { button: 0 });
    expect(document.activeElement).toBe(field);
    // The press's own default would move focus on to the stage, the focusable ancestor.
    expect(fireEvent.mouseDown(picture, { button: 0 })).toBe(false);
    fireEvent.pointerUp(picture, { button: 0 });
    expect(fireEvent.mouseDown(picture, { button: 0 })).toBe(true);

    room.sent = [];
    const stage = screen.getByRole("img");
    stage.focus();
    fireEvent.keyDown(stage, { key: "h", code: "KeyH" });
    fireEvent.keyDown(stage, { key: "h", code: "KeyH", repeat: true });
    fireEvent.keyUp(stage, { key: "h", code: "KeyH" });
    expect(kinds().filter((m) => m["kind"] === "key")).toEqual([
      { kind: "key", action: "down", key: "h", code: "KeyH", typed: false },
      { kind: "key", action: "up", key: "h", code: "KeyH", typed: false },
    ]);
    vi.unstubAllGlobals();
  });

  it("a refusal of control while driving tells the owner and forgets held input", async () => {
    const calls: string[] = [];
    render(viewer(true, calls));
    await live();
    await say({ kind: "control_status", granted: false, reason: "another_viewer" });
    expect(calls).toEqual(["lost"]);
  });

  it("the give-back chord gives back while driving", async () => {
    const calls: string[] = [];
    render(viewer(true, calls));
    await live();
    fireEvent.keyDown(window, { key: "G", code: "KeyG", ctrlKey: true, altKey: true, shiftKey: true });
    expect(calls).toEqual(["give"]);
  });
});

describe("drive bar", () => {
  it("points at a spot in a titled window and hands the note over with whole percentages", async () => {
    const notes: Array<[string, unknown]> = [];
    const drive = {
      driving: false,
      lost: false,
      allowed: true,
      onTakeOver() {},
      onGiveBack() {},
      onLost() {},
    };
    render(
      <LiveViewer
        target={{ kind: "agent", id: "a" }}
        name="Ada"
        chrome="inline"
        drive={drive}
        driveBar={{ onNote: (text, spot) => notes.push([text, spotAbout(spot)]) }}
        options={options()}
      />,
    );
    await live();
    await say({
      kind: "windows",
      windows: [{ id: 4, app: "Mail", title: "Inbox", width: 10, height: 10 }],
      active: 4,
    });
    fireEvent.click(screen.getByRole("tab", { name: "Mail" }));
    screen.getByText("Ada", { selector: "bdi" });
    const videoEl = document.querySelector("video")!;
    Object.defineProperties(videoEl, { videoWidth: { value: 1000 }, videoHeight: { value: 1000 } });
    videoEl.getBoundingClientRect = () => ({ left: 0, top: 0, width: 400, height: 400 }) as DOMRect;
    fireEvent.click(screen.getByRole("button", { name: "Point" }));
    fireEvent.click(screen.getByRole("button", { name: "Click the spot you mean on Ada's screen" }), {
      clientX: 100,
      clientY: 160,
    });
    const field = screen.getByRole("textbox", { name: "Tell Ada what to do here" });
    fireEvent.input(field, { target: { value: "Open this" } });
    fireEvent.submit(field.closest("form")!);
    expect(notes).toEqual([
      ["Open this", { kind: "spot", across: "25%", down: "40%", windowTitle: "Inbox" }],
    ]);
    expect(screen.queryByRole("textbox", { name: "Tell Ada what to do here" })).toBeNull();
  });

  it("forms open beside the click, never past the left edge", () => {
    expect(noteFormAt(100, 50)).toEqual({ left: 8, top: 68 });
    expect(noteFormAt(400, 50)).toEqual({ left: 250, top: 68 });
  });
});
