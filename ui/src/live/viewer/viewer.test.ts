import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import { FakeParticipant, FakeRoom, FakeTrack } from "../session/fakeRoom";
import { DESKTOP_TOPIC } from "../session/room";
import { LiveSession } from "../session/session";
import { controlRows } from "./accessible";
import { fitCrop, pointFromTarget, pointOnTarget } from "./geometry";
import { isDarkSample, readPointerShape } from "./messages";
import { RemoteViewer, type VideoSource } from "./viewer";

const ANSWER = { url: "wss://media.test", token: "tok", identity: "viewer", room: "r" };
const PNG_HEAD = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52];
const png = btoa(String.fromCharCode(...PNG_HEAD));

let bridge: MockBridge;
let room: FakeRoom;
let publisher: FakeParticipant;
let viewer: RemoteViewer;
let session: LiveSession;
let released: string[];
let sources: VideoSource[];

async function open(options: { initialWindow?: number | null; follow?: boolean; tracks?: string[] } = {}) {
  released = [];
  sources = [];
  let v: RemoteViewer | null = null;
  session = new LiveSession({
    target: { kind: "agent", id: "https://cell.test/a/ada/" },
    caps: async () => ({ webrtc: true, canEncrypt: false, receivableCodecs: ["h264"], canGoDirect: false }),
    rooms: async () => (opts, events) => (room = new FakeRoom(opts, events)),
    onReleaseAll: (reason) => released.push(reason),
    onPublisherMessage: (m) => v?.handle(m),
  });
  v = viewer = new RemoteViewer(session, {
    initialWindow: options.initialWindow ?? null,
    follow: options.follow ?? false,
    onSource: (s) => sources.push(s),
  });
  void session.start();
  await flushPromises(30);
  publisher = new FakeParticipant(
    "publisher",
    (options.tracks ?? ["TR_1"]).map((sid) => new FakeTrack(sid, "screen")),
  );
  room.join(publisher);
  publisher.tracks[0]!.frame();
  await flushPromises(5);
}

const say = (message: Record<string, unknown>) => room.receive(message, publisher, DESKTOP_TOPIC);
const sentOf = (kind: string) => room.sent.map((s) => s.message).filter((m) => m["kind"] === kind);
const target = (window: number, track_sid: string, generation: number) =>
  say({ kind: "capture_target", protocol: 1, window, track_sid, generation });
const WINDOWS = [
  { id: 3, app: "Mail", title: "Inbox", width: 1000, height: 1000 },
  { id: 4, app: "Editor", title: "notes.txt", width: 1600, height: 900 },
];

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  bridge.answer("livekit_token", ANSWER);
});
afterEach(async () => {
  viewer?.dispose();
  await session?.dispose();
  vi.useRealTimers();
});

describe("capture targets", () => {
  it("takes higher generations and refuses older or conflicting ones", async () => {
    await open({ tracks: ["TR_1", "TR_2", "TR_3"] });
    target(0, "TR_1", 5);
    expect(viewer.target.value?.generation).toBe(5);
    target(0, "TR_1", 3);
    expect(viewer.target.value?.generation).toBe(5);
    target(0, "TR_2", 5);
    expect(viewer.target.value?.trackSid).toBe("TR_1");
    target(0, "TR_3", 6);
    expect(viewer.target.value).toMatchObject({ generation: 6, trackSid: "TR_3" });
    expect(session.shownSid.value).toBe("TR_3");
    expect(released).toContain("capture_changed");
  });

  it.each([
    ["protocol 2", { protocol: 2 }],
    ["a negative window", { window: -1 }],
    ["generation 0", { generation: 0 }],
    ["an empty track", { track_sid: "" }],
    ["a 129-character track", { track_sid: "x".repeat(129) }],
    ["another cursor mode", { cursor: "remote" }],
  ])("drops a target with %s", async (_name, change) => {
    await open();
    say({ kind: "capture_target", protocol: 1, window: 0, track_sid: "TR_1", generation: 1, ...change });
    expect(viewer.target.value).toBeNull();
  });

  it("follows the target's window, shows its track once it arrives and keeps the old picture until then", async () => {
    await open();
    say({ kind: "windows", windows: WINDOWS, active: 3 });
    target(3, "TR_9", 2);
    expect(viewer.selected.value).toBe(3);
    expect(viewer.switching.value).toBe(true);
    expect(session.shownSid.value).toBe("TR_1");
    const next = new FakeTrack("TR_9", "screen");
    room.publish(publisher, next);
    expect(session.shownSid.value).toBe("TR_9");
    expect(viewer.switching.value).toBe(true);
    next.frame();
    await flushPromises(5);
    expect(viewer.switching.value).toBe(false);
    expect(viewer.screenConnected()).toBe(true);
  });

  it("another window on the one live track is a switch until the track's next frame", async () => {
    await open();
    say({ kind: "windows", windows: WINDOWS, active: 0 });
    target(0, "TR_1", 1);
    await flushPromises(5);
    expect(session.live.value).toBe(true);
    // The same window again on the same track changes nothing.
    target(0, "TR_1", 2);
    expect(viewer.switching.value).toBe(false);
    expect(viewer.controlReady.value).toBe(true);
    const keyframes = sentOf("keyframe").length;
    released = [];
    target(3, "TR_1", 3);
    expect(viewer.selected.value).toBe(3);
    expect(viewer.switching.value).toBe(true);
    expect(viewer.controlReady.value).toBe(false);
    expect(viewer.screenConnected()).toBe(false);
    expect(released).toContain("capture_changed");
    expect(session.status.value).toBe("decoding desktop…");
    expect(sentOf("keyframe").length).toBe(keyframes + 1);
    publisher.tracks[0]!.frame();
    await flushPromises(5);
    expect(viewer.switching.value).toBe(false);
    expect(viewer.controlReady.value).toBe(true);
    expect(viewer.screenConnected()).toBe(true);
    expect(session.shownSid.value).toBe("TR_1");
  });

  it("a failed switch of the selected window goes back to the target's window with the reason's text", async () => {
    await open();
    say({ kind: "windows", windows: WINDOWS, active: 0 });
    target(0, "TR_1", 1);
    viewer.pick(3);
    say({ kind: "capture_switch_failed", window: 3, reason: "black_window" });
    expect(viewer.selected.value).toBe(0);
    expect(viewer.message.value).toBe(
      "That window isn’t drawing on the remote computer. Try again in a moment, or use Desktop.",
    );
    viewer.pick(4);
    say({ kind: "capture_switch_failed", window: 4, reason: "gone" });
    expect(viewer.message.value).toBe("That window couldn’t be shown, so the previous view stays.");
  });
});

describe("windows and selection", () => {
  it("a pick sends select with the local cursor, stops following and releases held input", async () => {
    await open({ follow: true });
    target(0, "TR_1", 1);
    say({ kind: "windows", windows: WINDOWS, active: 0, caps: 1 });
    expect(sentOf("caps")).toEqual([{ kind: "caps", pointer: 1, targets: 1, clipboard: 1 }]);
    viewer.pick(4);
    expect(sentOf("select")).toEqual([{ kind: "select", window: 4, local_cursor: true }]);
    expect(released).toContain("target_changed");
    say({ kind: "windows", windows: WINDOWS, active: 3 });
    expect(viewer.selected.value).toBe(4);
  });

  it("follow mode selects the active window; the initial window applies once", async () => {
    await open({ follow: true, initialWindow: 4 });
    say({ kind: "windows", windows: WINDOWS, active: 0 });
    expect(viewer.selected.value).toBe(4);
    say({ kind: "windows", windows: WINDOWS, active: 3 });
    expect(viewer.selected.value).toBe(3);
    expect(sentOf("select").map((m) => m["window"])).toEqual([4, 3]);
  });

  it("a view-only session refuses a pick with its sentence", async () => {
    bridge.answer("livekit_token", { ...ANSWER, input_enabled: false });
    await open();
    expect(viewer.pick(3)).toBe(false);
    expect(viewer.message.value).toBe("View only: you can watch this screen but not change what it shows");
    expect(sentOf("select")).toEqual([]);
  });

  it("reports the whole screen by the video and a window by its own size", async () => {
    await open();
    viewer.setVideoSize(1920, 1080);
    say({ kind: "windows", windows: WINDOWS, active: 0 });
    viewer.pick(3);
    expect(sources).toEqual([
      { kind: "desktop", id: 0, label: "Desktop", width: 1920, height: 1080, aspect: 1920 / 1080 },
      { kind: "window", id: 3, label: "Inbox", width: 1000, height: 1000, aspect: 1 },
    ]);
  });

  it("crops a square window out of a wide video only when asked to fit", async () => {
    await open();
    viewer.setVideoSize(1920, 1080);
    say({ kind: "windows", windows: WINDOWS, active: 0 });
    viewer.pick(3);
    expect(viewer.crop.value).toBeNull();
    viewer.fit.value = true;
    expect(viewer.shownSize()).toEqual({ width: 1080, height: 1080 });
    viewer.pick(4);
    expect(viewer.crop.value).toBeNull();
  });
});

describe("fit crop and pointer mapping", () => {
  it("crops 1920 × 1080 to a centred 1080 × 1080 for a 1000 × 1000 window, nothing for 1600 × 900", () => {
    expect(fitCrop(1920, 1080, 1000, 1000)).toEqual({ vw: 1920, vh: 1080, cw: 1080, ch: 1080, x: 420, y: 0 });
    expect(fitCrop(1920, 1080, 1600, 900)).toBeNull();
    expect(fitCrop(1920, 1080, 1920, 1100)).toBeNull(); // 1.8 % apart
  });

  const video = {
    videoWidth: 1920,
    videoHeight: 1080,
    getBoundingClientRect: () => ({ left: 10, top: 20, width: 960, height: 960 }),
  };
  it.each([
    ["the picture's centre", null, 490, 500, { x: 0.5, y: 0.5 }],
    ["the letter box above the picture", null, 490, 100, null],
    ["the crop's left edge", fitCrop(1920, 1080, 1000, 1000), 220, 500, { x: 0, y: 0.5 }],
    ["left of the crop", fitCrop(1920, 1080, 1000, 1000), 200, 500, null],
  ])("maps %s", (_name, crop, x, y, expected) => {
    const got = pointOnTarget(video, crop, x, y);
    if (expected === null) expect(got).toBeNull();
    else {
      expect(got!.x).toBeCloseTo(expected.x);
      expect(got!.y).toBeCloseTo(expected.y);
      const back = pointFromTarget(video, crop, got!.x, got!.y)!;
      expect(back.x).toBeCloseTo(x);
      expect(back.y).toBeCloseTo(y);
    }
  });
});

describe("pointers and feedback", () => {
  const shape = (fields: Record<string, unknown>) =>
    readPointerShape({ kind: "pointer_shape", protocol: 1, serial: 1, ...fields })!.cursor;
  const image = { image: png, w: 16, h: 16, hot_x: 1, hot_y: 2 };
  it.each([
    ["a listed name", { shape: "text" }, "text"],
    ["an unlisted name", { shape: "url(x)" }, "default"],
    ["a checked PNG", image, `url("data:image/png;base64,${png}") 1 2, auto`],
    ["65 × 10 pixels", { ...image, w: 65, h: 10 }, "default"],
    ["a hot spot outside", { ...image, hot_x: 16 }, "default"],
    ["a quote in the image", { ...image, image: `${png.slice(0, -4)}"AA=` }, "default"],
    ["a ) in the image", { ...image, image: `${png.slice(0, -4)})AAA` }, "default"],
    ["bad padding", { ...image, image: `${png}=` }, "default"],
    ["padding inside", { ...image, image: `AA==${png}` }, "default"],
    ["bytes that are not PNG", { ...image, image: btoa("GIF89a-not-a-png") }, "default"],
    ["a too long image", { ...image, image: png + "A".repeat(16_384) }, "default"],
  ])("a shape with %s", (_name, fields, cursor) => {
    expect(shape(fields)).toBe(cursor);
  });

  it("draws the pointer of the current track, generation and window with its shape", async () => {
    await open();
    target(0, "TR_1", 2);
    say({ kind: "pointer_shape", protocol: 1, serial: 7, shape: "pointer" });
    const pointer = (generation: number, y: number) =>
      say({
        kind: "pointer",
        protocol: 1,
        track_sid: "TR_1",
        generation,
        serial: 7,
        visible: true,
        x: 0.5,
        y,
      });
    pointer(1, 0.5);
    expect(viewer.pointer.value).toBeNull();
    pointer(2, 2);
    expect(viewer.pointer.value).toBeNull();
    pointer(2, 0.25);
    expect(viewer.pointer.value).toMatchObject({ x: 0.5, y: 0.25 });
    expect(viewer.shape.value?.cursor).toBe("pointer");
  });

  it("takes agent feedback up to 2 s ahead, replaces it only by a higher generation, rings 8 s", async () => {
    await open();
    const now = Date.now();
    const feedback = (generation: number, ahead: number, extra: Record<string, unknown> = {}) =>
      say({
        kind: "agent_feedback",
        origin: "agent",
        window: 0,
        event: "click",
        generation,
        expires_at_ms: now + ahead,
        nx: 0.2,
        ny: 0.3,
        ...extra,
      });
    feedback(1, 3_000);
    expect(viewer.feedback.value).toBeNull();
    feedback(2, 1_500);
    expect(viewer.feedback.value?.generation).toBe(2);
    feedback(1, 1_500, { nx: 0.9 });
    expect(viewer.feedback.value?.nx).toBe(0.2);
    feedback(3, 1_000, { event: "browser_step", nx: undefined, ny: undefined });
    expect(viewer.feedback.value).toMatchObject({ generation: 3, nx: null });
    expect(viewer.agentActed.value).toBe(true);
    vi.advanceTimersByTime(1_000);
    expect(viewer.feedback.value).toBeNull();
    vi.advanceTimersByTime(7_000);
    expect(viewer.agentActed.value).toBe(false);
  });
});

describe("screen notices", () => {
  it("is dark after three dark samples in a row; a bright one starts again", async () => {
    await open();
    say({ kind: "screen_state", locked: false, physical: true });
    const black = new Uint8ClampedArray(32 * 18 * 4);
    const lit = black.slice();
    lit[4 * 100 + 1] = 40;
    expect(isDarkSample(black)).toBe(true);
    expect(isDarkSample(lit)).toBe(false);
    for (const sample of [black, black, lit, black, black]) viewer.darkSample(isDarkSample(sample));
    expect(viewer.notice.value).toBeNull();
    viewer.darkSample(true);
    expect(viewer.notice.value).toBe("dark");
    viewer.interacting.value = true;
    expect(viewer.notice.value).toBeNull();
  });

  it("names the lock by its kind", async () => {
    await open();
    say({ kind: "screen_state", locked: true, physical: false });
    expect(viewer.notice.value).toBe("locked");
    say({ kind: "screen_state", locked: true, physical: false, remote_unlock: false });
    expect(viewer.notice.value).toBe("locked_at_computer");
  });
});

describe("accessible controls", () => {
  it("asks for the selected window, lists its tree, acts, re-subscribes and releases", async () => {
    await open();
    say({ kind: "windows", windows: WINDOWS, active: 0 });
    viewer.controls.show();
    expect(viewer.controls.status.value).toBe(
      "Accessible controls work on one app window. Pick one from the menu on the left first.",
    );
    expect(sentOf("semantic_subscribe")).toEqual([]);
    viewer.pick(3);
    viewer.controls.show();
    expect(viewer.controls.status.value).toBe("Requesting the selected window’s accessible controls…");
    const nodes = [
      { id: "root", name: "Inbox", role: "window", actions: [] },
      { id: "send", parent: "root", name: "", description: "", role: "button", actions: ["press"] },
    ];
    say({ kind: "semantic_snapshot", protocol: 1, nodes, target: { window: 4 }, generation: 9 });
    expect(viewer.controls.snapshot.value).toBeNull();
    say({ kind: "semantic_snapshot", protocol: 1, nodes, target: { window: 3 }, generation: 9 });
    expect(viewer.controls.status.value).toBe("Accessible controls ready for 2 elements.");
    const rows = controlRows(viewer.controls.snapshot.value!.nodes);
    expect(rows.map((r) => [r.level, r.text])).toEqual([
      [0, "Inbox · window"],
      [1, "button · button"],
    ]);
    viewer.controls.act(rows[1]!.node);
    expect(viewer.controls.status.value).toBe("press requested for button.");
    expect(sentOf("semantic_action")).toEqual([
      { kind: "semantic_action", protocol: 1, generation: 9, node: "send", action: "press" },
    ]);
    say({ kind: "semantic_action_result", protocol: 1, ok: true });
    expect(sentOf("semantic_subscribe")).toHaveLength(2);
    say({ kind: "semantic_status", protocol: 1, granted: false, reason: "another_viewer" });
    expect(viewer.controls.status.value).toBe("Someone else is using Accessible controls on this computer.");
    expect(viewer.controls.snapshot.value).toBeNull();
    viewer.pick(4);
    expect(viewer.controls.open.value).toBe(false);
    expect(viewer.controls.status.value).toBe(
      "Target changed. Reopen accessible controls for the selected window.",
    );
    expect(sentOf("semantic_release")).toHaveLength(1);
  });

  it("bounds the tree at 12 levels", () => {
    const nodes = Array.from({ length: 20 }, (_, i) => ({
      id: `n${i}`,
      parent: i ? `n${i - 1}` : null,
      name: `n${i}`,
      description: "",
      role: "",
      value: "",
      states: [],
      actions: [],
    }));
    expect(controlRows(nodes).length).toBe(12);
  });
});
