// The direct path inside the live session: the scripted peer connection on one side, the
// session's fake media room for what follows a loss.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import { DIRECT_SETTING_KEY } from "../plan";
import { FakeCrypto } from "../session/fakeCrypto";
import { FakeRoom } from "../session/fakeRoom";
import { LiveSession } from "../session/session";
import { FRAME } from "./channel";
import { FakePeerConnection, FakeWorker, PUBLISHER_FP, RUNTIME, sdp, VIEWER_FP } from "./fakePeer";
import { createDirectPath } from "./path";

const AGENT = "https://cell.test/a/ada/";
const ANSWER = {
  url: "wss://media.test",
  token: "tok",
  identity: "viewer",
  room: "r",
  direct: { grant: "g-1", ttl_s: 120, identity: "viewer-d", ice_servers: [] },
};
let bridge: MockBridge;
let rooms: FakeRoom[];
let sessions: LiveSession[];
const settle = () => flushPromises(40);

function session() {
  const s = new LiveSession({
    target: { kind: "agent", id: AGENT },
    caps: async () => ({ webrtc: true, canEncrypt: true, receivableCodecs: ["h264"], canGoDirect: true }),
    rooms: async () => (opts, events) => {
      const room = new FakeRoom(opts, events);
      rooms.push(room);
      return room;
    },
    crypto: async (o) => new FakeCrypto(o),
    directPath: async () => createDirectPath(RUNTIME, () => new FakeWorker()),
  });
  sessions.push(s);
  return s;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "info").mockImplementation(() => {});
  localStorage.clear();
  bridge = installMockBridge();
  bridge
    .answer("livekit_token", ANSWER)
    .answer("livekit_direct", { answer: sdp(PUBLISHER_FP), publisher: "pub" })
    .answer("livekit_diagnostics", null);
  FakePeerConnection.made = [];
  FakePeerConnection.offerFingerprint = VIEWER_FP;
  FakePeerConnection.certificateFingerprint = VIEWER_FP;
  rooms = [];
  sessions = [];
});
afterEach(async () => {
  for (const s of sessions) await s.dispose();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("the direct path in the session", () => {
  it("carries the screen until revoked, then stays disconnected; the next connection uses the server", async () => {
    const s = session();
    void s.start();
    await settle();
    expect(bridge.callsOf("livekit_token")[0]).toMatchObject({ directDtls: `sha-256 ${VIEWER_FP}` });
    expect(bridge.callsOf("livekit_direct")).toEqual([
      { agentId: AGENT, grant: "g-1", offer: expect.stringContaining("a=fingerprint:sha-256") },
    ]);
    expect(rooms).toEqual([]);
    // The encrypted track waits for the handshake's keys.
    expect(s.status.value).toBe("waiting for desktop…");
    const peer = FakePeerConnection.made[0]!;
    peer.reliable.receive(FRAME.revoked, "");
    await settle();
    expect(s.status.value).toBe("disconnected");
    expect(rooms).toEqual([]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(rooms).toEqual([]);
    expect(bridge.callsOf("livekit_token")).toHaveLength(1);
    void s.start();
    await settle();
    expect(rooms).toHaveLength(1);
    expect(bridge.callsOf("livekit_token")[1]).not.toHaveProperty("directDtls");
    expect(bridge.callsOf("livekit_direct")).toHaveLength(1);
  });

  it("with the setting off asks for no direct grant and makes no offer", async () => {
    localStorage.setItem(DIRECT_SETTING_KEY, "off");
    const s = session();
    void s.start();
    await settle();
    expect(bridge.callsOf("livekit_token")[0]).not.toHaveProperty("directDtls");
    expect(bridge.callsOf("livekit_direct")).toEqual([]);
    expect(FakePeerConnection.made).toEqual([]);
    expect(rooms).toHaveLength(1);
  });

  it("falls back to the server at once and silently when the publisher refuses", async () => {
    bridge.reject("livekit_direct", { code: "x", reason: "no", retryable: false });
    const s = session();
    void s.start();
    await settle();
    expect(rooms).toHaveLength(1);
    expect(s.status.value).toBe("waiting for desktop…");
  });
});
