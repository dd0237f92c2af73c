// The viewer over an encrypting publisher: nothing shown or sent in the clear, picks and
// capture targets through the sealed channel.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, installMockBridge } from "../../core/testing";
import { FakeCrypto } from "../session/fakeCrypto";
import { FakeParticipant, FakeRoom, FakeTrack } from "../session/fakeRoom";
import { DESKTOP_TOPIC } from "../session/room";
import { LiveSession } from "../session/session";
import { RemoteViewer } from "./viewer";

let room: FakeRoom;
let crypto: FakeCrypto;
let session: LiveSession;
let viewer: RemoteViewer;

beforeEach(() => {
  vi.useFakeTimers();
  installMockBridge().answer("livekit_token", { url: "wss://m", token: "t", identity: "v", room: "r" });
});
afterEach(async () => {
  viewer.dispose();
  await session.dispose();
  vi.useRealTimers();
});

const sealed = (message: unknown) => new TextEncoder().encode(JSON.stringify({ sealed: message }));

describe("an encrypted screen in the viewer", () => {
  it("takes sealed windows and targets, sends its pick sealed, and switches tracks once keyed", async () => {
    let v: RemoteViewer | null = null;
    session = new LiveSession({
      target: { kind: "agent", id: "a" },
      caps: async () => ({ webrtc: true, canEncrypt: true, receivableCodecs: ["h264"], canGoDirect: false }),
      rooms: async () => (opts, events) => (room = new FakeRoom(opts, events)),
      crypto: async (o) => (crypto = new FakeCrypto(o)),
      onPublisherMessage: (m) => v?.handle(m),
    });
    v = viewer = new RemoteViewer(session);
    void session.start();
    await flushPromises(30);
    const first = new FakeTrack("TR_1", "desktop+e2ee", "h264", true);
    const second = new FakeTrack("TR_2", "desktop+e2ee", "h264", true);
    const pub = new FakeParticipant("pub", [first, second]);
    crypto.required = true;
    room.join(pub);
    expect(first.attached + second.attached).toBe(0);
    crypto.key("pub");
    first.frame();
    await flushPromises(5);

    // A message in the clear from the publisher changes nothing.
    room.events.data(
      new TextEncoder().encode(JSON.stringify({ kind: "windows", windows: [{ id: 9, app: "Fake" }] })),
      pub,
      DESKTOP_TOPIC,
    );
    await flushPromises(5);
    expect(viewer.windows.value).toEqual([]);

    room.events.data(
      sealed({ kind: "windows", windows: [{ id: 4, app: "Mail", title: "Inbox" }], active: 0 }),
      pub,
      DESKTOP_TOPIC,
    );
    await flushPromises(5);
    expect(viewer.windows.value.map((w) => w.id)).toEqual([4]);
    room.sent = [];
    viewer.pick(4);
    await flushPromises(5);
    const selects = room.sent.map((s) => s.message);
    expect(selects).toContainEqual({ sealed: { kind: "select", window: 4, local_cursor: true } });
    expect(selects.some((m) => m["kind"] === "select")).toBe(false);

    room.events.data(
      sealed({ kind: "capture_target", protocol: 1, window: 4, track_sid: "TR_2", generation: 2 }),
      pub,
      DESKTOP_TOPIC,
    );
    await flushPromises(5);
    expect(session.shownSid.value).toBe("TR_2");
    expect(viewer.switching.value).toBe(true);
    second.frame();
    await flushPromises(5);
    expect(viewer.switching.value).toBe(false);
    expect(viewer.screenConnected()).toBe(true);
  });
});
