import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import type { LiveCaps } from "../caps";
import { NO_LIVE_VIEW } from "../plan";
import type { DirectContext, DirectPath } from "./directHooks";
import { FakeCrypto } from "./fakeCrypto";
import { FakeParticipant, FakeRoom, FakeTrack } from "./fakeRoom";
import { DESKTOP_TOPIC, SCREEN_TOPIC, type RoomOptions } from "./room";
import { LiveSession, screenNotice, type LiveSessionOptions } from "./session";

const AGENT = "https://cell.test/a/ada/";
const CAPS: LiveCaps = {
  webrtc: true,
  canEncrypt: false,
  receivableCodecs: ["h265", "av1", "h264"],
  canGoDirect: false,
};
const ANSWER = {
  url: "wss://media.test",
  token: "tok-secret",
  identity: "viewer",
  room: "r",
  diagnostic_id: "d1",
};

let bridge: MockBridge;
let rooms: FakeRoom[];
let options: RoomOptions[];
let released: string[];
let fromPublisher: Array<Record<string, unknown>>;
let sessions: LiveSession[];
let cryptos: FakeCrypto[];

function session(caps: Partial<LiveCaps> = {}, extra: Partial<LiveSessionOptions> = {}): LiveSession {
  const s = new LiveSession({
    target: { kind: "agent", id: AGENT },
    caps: async () => ({ ...CAPS, ...caps }),
    rooms: async () => (opts, events) => {
      options.push(opts);
      const room = new FakeRoom(opts, events);
      rooms.push(room);
      return room;
    },
    onReleaseAll: (reason) => released.push(reason),
    onPublisherMessage: (m) => fromPublisher.push(m),
    crypto: async (o) => {
      const c = new FakeCrypto(o);
      cryptos.push(c);
      return c;
    },
    direct: "on",
    ...extra,
  });
  sessions.push(s);
  return s;
}

const settle = () => flushPromises(30);
const room = () => rooms[rooms.length - 1]!;
const diagnostics = () =>
  bridge.callsOf("livekit_diagnostics").map((c) => (c as { payload: Record<string, unknown> }).payload);
const phases = () => diagnostics().map((p) => p["phase"]);

async function connected(s: LiveSession): Promise<FakeRoom> {
  void s.start();
  await settle();
  return room();
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  bridge.answer("livekit_token", ANSWER).answer("livekit_fallback", null).answer("livekit_diagnostics", null);
  rooms = [];
  options = [];
  released = [];
  fromPublisher = [];
  sessions = [];
  cryptos = [];
});
afterEach(async () => {
  for (const s of sessions) await s.dispose();
  vi.useRealTimers();
});

describe("connecting", () => {
  it("stops at the sentence without a peer connection: no token, no room, no timers", async () => {
    const s = session({ webrtc: false });
    await s.start();
    expect(s.status.value).toBe(NO_LIVE_VIEW.message);
    expect(bridge.commands()).toEqual([]);
    expect(rooms).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("retries a repairable screen 2 s apart, then goes live", async () => {
    for (let i = 0; i < 4; i++)
      bridge.rejectOnce("livekit_token", { code: "x", reason: "starting", retryable: true });
    const s = session();
    void s.start();
    await settle();
    expect(bridge.callsOf("livekit_token")).toHaveLength(1);
    for (let i = 0; i < 4; i++) {
      expect(s.status.value).toBe("screen unavailable; repairing…");
      await vi.advanceTimersByTimeAsync(1_999);
      expect(bridge.callsOf("livekit_token")).toHaveLength(i + 1);
      await vi.advanceTimersByTimeAsync(1);
    }
    await settle();
    expect(bridge.callsOf("livekit_token")).toHaveLength(5);
    expect(s.status.value).toBe("waiting for desktop…");
    const track = new FakeTrack("t1", "desktop", "h264");
    room().join(new FakeParticipant("pub", [track]));
    track.frame();
    await settle();
    expect(s.status.value).toBe("live · H264");
    expect(s.live.value).toBe(true);
  });

  it.each([
    ["a non-retryable screen error", { code: "x", reason: "gone", retryable: false }, "screen unavailable"],
    ["any other error", "Agent not found", "Agent not found"],
  ])("stops at once on %s", async (_, error, shown) => {
    bridge.reject("livekit_token", error);
    const s = session();
    await s.start();
    expect(bridge.callsOf("livekit_token")).toHaveLength(1);
    expect(s.status.value).toBe(shown);
    expect(s.stalled.value).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("gives up on the 15th attempt", async () => {
    bridge.reject("livekit_token", { reason: "starting", retryable: true });
    const s = session();
    void s.start();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.callsOf("livekit_token")).toHaveLength(15);
    expect(s.status.value).toBe("screen unavailable");
    expect(rooms).toEqual([]);
  });

  it("turns a paid-plan refusal into a notice", async () => {
    bridge.reject("livekit_token", { code: "remote_access_upgrade_required", reason: "", retryable: false });
    const s = session();
    await s.start();
    expect(s.notice.value).toBeNull(); // an empty reason is not a screen error
    bridge.reject("livekit_token", {
      code: "remote_access_upgrade_required",
      reason: "Upgrade to see it",
      upgrade_available: false,
    });
    await s.start();
    expect(s.notice.value).toEqual({
      kind: "upgrade",
      message: "Upgrade to see it",
      upgradeAvailable: false,
    });
  });

  it.each([
    [
      { canEncrypt: true },
      ["h264"],
      { ratchetWindowSize: 0, failureTolerance: -1 },
      { e2eeEpk: "epk-viewer" },
    ],
    [{}, ["h265", "av1", "h264"], null, {}],
  ])("offers codecs and room options for %j", async (caps, codecs, encryption, epk) => {
    await connected(session({ ...CAPS, ...caps }));
    expect(bridge.callsOf("livekit_token")).toEqual([{ agentId: AGENT, videoCodecs: codecs, ...epk }]);
    expect(options).toEqual([{ adaptiveStream: true, dynacast: true, encryption }]);
    expect(room().connects).toEqual([{ url: ANSWER.url, token: ANSWER.token }]);
  });

  it("asks for the list and a key frame on connecting, then the list every 10 s", async () => {
    const r = await connected(session());
    expect(r.kinds()).toEqual(["list", "keyframe"]);
    expect(phases()).toEqual(["connected"]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(r.kinds()).toEqual(["list", "keyframe", "list"]);
    expect(r.sent.every((m) => m.topic === DESKTOP_TOPIC && m.reliable)).toBe(true);
  });
});

describe("codec fallback", () => {
  it("falls back once per connection when an AV1 track shows nothing in 2.5 s", async () => {
    const r = await connected(session());
    const pub = new FakeParticipant("pub", [new FakeTrack("t1", "desktop", "av1")]);
    r.join(pub);
    await vi.advanceTimersByTimeAsync(2_499);
    expect(bridge.callsOf("livekit_fallback")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    r.publish(pub, new FakeTrack("t2", "desktop", "av1"));
    r.events.trackUnsubscribed(pub.tracks[0]!, pub);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(r.sent.filter((m) => m.message["kind"] === "codec").map((m) => m.message)).toEqual([
      { kind: "codec", codec: "h264" },
    ]);
    expect(bridge.callsOf("livekit_fallback")).toEqual([{ agentId: AGENT }]);
    expect(diagnostics().filter((p) => p["phase"] === "fallback")).toMatchObject([
      { reason: "decode_timeout" },
    ]);
  });

  it.each([
    ["a codec not offered", (r: FakeRoom, p: FakeParticipant) => r.join(p), "codec_not_advertised", ["h264"]],
    [
      "a failed subscription",
      (r: FakeRoom, p: FakeParticipant) => {
        r.participants.push(p);
        r.events.trackSubscriptionFailed("desktop", "video/H265", p);
      },
      "subscription_failed",
      ["h265", "h264"],
    ],
  ])("falls back at once on %s", async (_, act, reason, codecs) => {
    const r = await connected(session({ receivableCodecs: codecs }));
    const pub = new FakeParticipant("pub", [new FakeTrack("t1", "desktop", "h265")]);
    act(r, pub);
    await settle();
    expect(bridge.callsOf("livekit_fallback")).toHaveLength(1);
    expect(diagnostics().find((p) => p["phase"] === "fallback")?.["reason"]).toBe(reason);
  });

  it("only logs a fallback that could not be kept", async () => {
    bridge.reject("livekit_fallback", "offline");
    const lines: string[] = [];
    const r = await connected(session({ receivableCodecs: ["h264"] }, { log: (l) => lines.push(l) }));
    r.join(new FakeParticipant("pub", [new FakeTrack("t1", "desktop", "av1")]));
    await settle();
    expect(lines).toEqual(["codec fallback not kept: offline"]);
  });
});

describe("watchdog and events", () => {
  it("calls the screen stalled after 15 s without a frame", async () => {
    const s = session();
    const r = await connected(s);
    r.join(new FakeParticipant("pub", [new FakeTrack("t1", "desktop")]));
    await vi.advanceTimersByTimeAsync(14_999);
    expect(s.stalled.value).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.stalled.value).toBe(true);
    expect(s.status.value).toBe("screen unavailable");
    expect(released).toEqual(["screen_stalled"]);
    expect(r.sent.at(-1)?.message).toEqual({ kind: "release_all", reason: "screen_stalled" });
  });

  it("reconnects and re-attaches the publisher's track", async () => {
    const s = session();
    const r = await connected(s);
    const track = new FakeTrack("t1", "desktop");
    r.join(new FakeParticipant("pub", [track]));
    track.frame();
    await settle();
    r.events.reconnecting();
    expect(s.status.value).toBe("reconnecting…");
    expect(released).toEqual(["network_reconnect"]);
    r.events.reconnected();
    track.frame();
    await settle();
    expect(track.attached).toBe(2);
    expect(s.status.value).toBe("live · H264");
    r.events.disconnected();
    expect([s.status.value, s.stalled.value]).toEqual(["disconnected", true]);
    expect(phases()).toEqual([
      "connected",
      "track",
      "first_frame",
      "reconnecting",
      "track",
      "first_frame",
      "disconnected",
    ]);
  });

  it("sends diagnostics only with a diagnostic id, with seconds turned to milliseconds", async () => {
    bridge.answer("livekit_token", { ...ANSWER, diagnostic_id: "" });
    const quiet = await connected(session());
    quiet.join(new FakeParticipant("pub", [new FakeTrack("t1", "desktop")]));
    await vi.advanceTimersByTimeAsync(16_000);
    expect(bridge.callsOf("livekit_diagnostics")).toEqual([]);
    await sessions[0]!.dispose();

    bridge.answer("livekit_token", ANSWER);
    const r = await connected(session());
    r.stats = { rttS: 0.042, jitterS: 0.003 };
    await vi.advanceTimersByTimeAsync(15_000);
    const sample = diagnostics().find((p) => p["phase"] === "sample");
    expect(sample).toMatchObject({ diagnostic_id: "d1", rtt_ms: 42, jitter_ms: 3 });
    expect(sample).not.toHaveProperty("packets_lost");
  });

  it("tears down in order: release, semantic release, diagnostics, disconnect", async () => {
    const s = session();
    const r = await connected(s);
    await s.dispose();
    expect(released).toEqual(["viewer_closed"]);
    expect(r.kinds().slice(-2)).toEqual(["release_all", "semantic_release"]);
    expect(r.sent.at(-1)?.message).toEqual({ kind: "semantic_release", protocol: 1 });
    expect(diagnostics().at(-1)).toMatchObject({ phase: "disconnected", reason: "viewer_closed" });
    expect(r.disconnects).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("never puts the token in a log line", async () => {
    const lines: string[] = [];
    bridge.reject("livekit_diagnostics", "down");
    const r = await connected(session({}, { log: (l) => lines.push(l) }));
    r.failConnect = null;
    await vi.advanceTimersByTimeAsync(15_000);
    expect(lines.join("\n")).not.toContain(ANSWER.token);
  });
});

describe("who may speak", () => {
  it("passes publisher messages only from the publisher", async () => {
    const r = await connected(session());
    const pub = new FakeParticipant("pub", [new FakeTrack("t1", "desktop")]);
    const other = new FakeParticipant("mallory");
    r.join(pub);
    r.join(other);
    r.receive({ kind: "clipboard", text: "forged" }, other, DESKTOP_TOPIC);
    r.receive({ kind: "control_status", granted: true }, other, DESKTOP_TOPIC);
    r.receive({ kind: "windows", windows: [] }, pub, SCREEN_TOPIC);
    r.receive({ kind: "windows", windows: [] }, null, DESKTOP_TOPIC);
    expect(fromPublisher).toEqual([]);
    r.receive({ kind: "control_status", granted: true }, pub, DESKTOP_TOPIC);
    expect(fromPublisher).toEqual([{ kind: "control_status", granted: true }]);
  });

  // A status sender's word reaches the diagnostics' bitrates; what files and the clipboard may do
  // is only ever the publisher's own.
  it.each([
    ["a status sender", "status-helper", false],
    ["the publisher itself", "pub", true],
  ])("applies a status %s sent before its video came, within 60 s", async (_, from, whole) => {
    const r = await connected(session());
    const status = { kind: "publisher_status", target_bitrate_bps: 1, files: { protocol: "v1", drop: true } };
    r.receive(status, new FakeParticipant(from), DESKTOP_TOPIC);
    await vi.advanceTimersByTimeAsync(59_000);
    r.join(new FakeParticipant("pub", [new FakeTrack("t1", "desktop")]));
    expect(fromPublisher).toEqual(whole ? [status] : []);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(diagnostics().at(-1)).toMatchObject({ phase: "sample", target_bitrate_bps: 1 });
  });

  it("takes a joined status sender's bitrates but not its word on files or the clipboard", async () => {
    const r = await connected(session());
    const helper = new FakeParticipant("status-helper");
    r.join(new FakeParticipant("pub", [new FakeTrack("t1", "desktop")]));
    r.join(helper);
    r.receive(
      { kind: "publisher_status", pacer_bitrate_bps: 5, clipboard: { read: true } },
      helper,
      DESKTOP_TOPIC,
    );
    expect(fromPublisher).toEqual([]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(diagnostics().at(-1)).toMatchObject({ phase: "sample", pacer_bitrate_bps: 5 });
  });

  it("drops a held status older than 60 s", async () => {
    const r = await connected(session());
    r.receive({ kind: "publisher_status" }, new FakeParticipant("late"), DESKTOP_TOPIC);
    await vi.advanceTimersByTimeAsync(60_001);
    r.join(new FakeParticipant("pub", [new FakeTrack("t1", "desktop")]));
    expect(fromPublisher).toEqual([]);
  });

  it("takes screen notices only without a sender", async () => {
    const s = session();
    const r = await connected(s);
    const forged = { kind: "replaced", code: "screen_opened_in_another_window" };
    r.receive(forged, new FakeParticipant("pub"), SCREEN_TOPIC);
    expect(s.notice.value).toBeNull();
    r.receive(forged, null, SCREEN_TOPIC);
    expect(s.notice.value?.message).toMatch(/^This screen is now open in another window\. Your plan/);
  });
});

describe("screen notices", () => {
  it.each([
    [{ code: "screen_opened_by_person" }, "This screen opened somewhere else."],
    [{ code: "screen_opened_by_person", message: "Ada took it" }, "Ada took it"],
    [
      { code: "screen_opened_by_person", params: { name: "Ada" }, reason: "one_screen" },
      "Ada opened a live screen. Free plans show one screen at a time. Paid plans open several at once and let teammates watch together.",
    ],
    [
      { code: "screen_opened_by_someone" },
      "Someone in your workspace opened a live screen. Your plan’s live screens were all in use, so the one opened longest ago closed.",
    ],
    [{ code: "new_code" }, "This screen opened somewhere else."],
  ])("%j reads %s", (fields, message) => {
    expect(screenNotice({ kind: "replaced", ...fields })).toEqual({
      kind: "replaced",
      message,
      upgradeAvailable: false,
    });
  });

  it("offers an upgrade only when the notice says so", () => {
    expect(screenNotice({ kind: "replaced", upgrade_available: true })?.upgradeAvailable).toBe(true);
    expect(screenNotice({ kind: "replaced", upgrade_available: "yes" })?.upgradeAvailable).toBe(false);
  });
});

describe("an encrypted screen", () => {
  const ENCRYPTED = { canEncrypt: true };
  const sealedSent = (r: FakeRoom) =>
    r.sent.filter((m) => "sealed" in m.message).map((m) => m.message["sealed"]);

  it("shows an encrypting publisher's track only once keyed, and seals what it sends", async () => {
    const s = session(ENCRYPTED);
    const r = await connected(s);
    const c = cryptos[0]!;
    expect(c.configured).toEqual([ANSWER]);
    const track = new FakeTrack("t1", "desktop+e2ee", "h264", true);
    const pub = new FakeParticipant("pub", [track]);
    c.required = true;
    r.join(pub);
    expect(c.encrypts("pub")).toBe(true);
    expect(track.attached).toBe(0);
    r.sent = [];
    c.key("pub");
    expect(r.groupKeys).toEqual([{ key: new Uint8Array([7, 7]), index: 3 }]);
    expect(track.attached).toBe(1);
    expect(r.sent.filter((m) => !("sealed" in m.message))).toEqual([]);
    expect(sealedSent(r)).toEqual([{ kind: "keyframe" }]);
    expect(s.encryption.value).toEqual({ state: "on", code: "0000 0000 0000 0001", first: true });
  });

  it("refuses an encrypting publisher whose frames carry no room encryption", async () => {
    const s = session(ENCRYPTED);
    const r = await connected(s);
    r.join(new FakeParticipant("pub", [new FakeTrack("t1", "desktop+e2ee", "h264", false)]));
    expect(s.refused.value).toBe("failed");
  });

  it.each([
    ["no encryption session can be made", { canEncrypt: true }, async () => null],
    ["the webview cannot encrypt", { canEncrypt: false }, undefined],
  ])("refuses a +e2ee track as unsupported when %s", async (_, caps, crypto) => {
    const s = session(caps, crypto ? { crypto } : {});
    const r = await connected(s);
    const track = new FakeTrack("t1", "desktop+e2ee", "h264", true);
    r.join(new FakeParticipant("pub", [track]));
    expect(s.refused.value).toBe("unsupported");
    expect(track.attached).toBe(0);
  });

  it("refuses at once without asking for a token when encryption is required and cannot be made", async () => {
    const s = session({ canEncrypt: true }, { requireEncryption: true, crypto: async () => null });
    await s.start();
    expect(s.refused.value).toBe("unsupported");
    expect(bridge.callsOf("livekit_token")).toEqual([]);
  });

  it("passes opened messages through the same sender check, and disposes the session last", async () => {
    const s = session(ENCRYPTED);
    const r = await connected(s);
    const c = cryptos[0]!;
    const pub = new FakeParticipant("pub", [new FakeTrack("t1", "desktop+e2ee", "h264", true)]);
    const other = new FakeParticipant("other");
    r.join(pub);
    r.join(other);
    c.key("pub");
    c.keyed = "pub";
    r.receive({ sealed: { kind: "clipboard", text: "from pub" } }, pub, DESKTOP_TOPIC);
    r.receive({ sealed: { kind: "clipboard", text: "forged" } }, other, DESKTOP_TOPIC);
    r.receive({ kind: "clipboard", text: "plain" }, pub, DESKTOP_TOPIC);
    await settle();
    expect(fromPublisher).toEqual([{ kind: "clipboard", text: "from pub" }]);
    r.sent = [];
    await s.dispose();
    expect(sealedSent(r)).toEqual([
      { kind: "release_all", reason: "viewer_closed" },
      { kind: "semantic_release", protocol: 1 },
    ]);
    expect(c.disposed).toBe(true);
    expect(c.left).toEqual(["pub"]);
  });

  it("hands the encryption session only the publisher's data, and names the publisher to it", async () => {
    const lines: string[] = [];
    const s = session(ENCRYPTED, { log: (l) => lines.push(l) });
    const r = await connected(s);
    const c = cryptos[0]!;
    const early = new FakeParticipant("early");
    const accept = { type: "e2ee_accept", ik: "x", att: "x", epk: "x", sig: "x", group: "x" };
    r.receive(accept, early, DESKTOP_TOPIC);
    const pub = new FakeParticipant("pub", [new FakeTrack("t1", "desktop+e2ee", "h264", true)]);
    const member = new FakeParticipant("member");
    r.join(pub);
    r.join(member);
    r.receive(accept, member, DESKTOP_TOPIC);
    r.receive({ sealed: { kind: "control_status", granted: true } }, member, DESKTOP_TOPIC);
    r.receive(accept, new FakeParticipant("stranger"), DESKTOP_TOPIC);
    await settle();
    expect(c.received).toEqual([]);
    expect(c.publishers).toEqual(["pub"]);
    expect(lines).toEqual([
      'screen encryption: a handshake from "early" before the screen\'s publisher is known was ignored',
      'screen encryption: a handshake from "member", who does not publish the screen, was ignored',
      'screen encryption: a handshake from "stranger", who does not publish the screen, was ignored',
    ]);
    r.receive(accept, pub, DESKTOP_TOPIC);
    await settle();
    expect(c.received).toEqual(["pub"]);
    expect(s.refused.value).toBeNull();
    r.leave(pub);
    expect(c.publishers).toEqual(["pub", null]);
  });
});

describe("capture targets", () => {
  it("attaches only the track the accepted capture target names", async () => {
    const s = session();
    const r = await connected(s);
    const a = new FakeTrack("TA", "desktop-target-v1");
    const b = new FakeTrack("TB", "desktop-target-v1");
    const pub = new FakeParticipant("pub", [a, b]);
    r.join(pub);
    expect(s.captureTargets.value).toBe(true);
    expect(a.attached + b.attached).toBe(0);
    const target = (generation: number, track: string, window = 1) => ({
      kind: "capture_target",
      protocol: 1,
      window,
      track_sid: track,
      generation,
    });
    r.receive(target(5, "TB"), pub, DESKTOP_TOPIC);
    expect(b.attached).toBe(1);
    r.receive(target(3, "TA"), pub, DESKTOP_TOPIC); // older
    r.receive(target(5, "TA"), pub, DESKTOP_TOPIC); // same generation, another track
    expect(a.attached).toBe(0);
    r.receive(target(6, "TA", 2), pub, DESKTOP_TOPIC);
    expect(a.attached).toBe(1);
    expect(b.detached).toBe(1);
  });
});

describe("the direct path's hooks", () => {
  const DIRECT_ANSWER = {
    ...ANSWER,
    direct: { grant: "g-1", ttl_s: 120, identity: "viewer-d", ice_servers: [] },
  };

  function withPath(adapter: FakeRoom | null) {
    const contexts: DirectContext[] = [];
    let prepared = 0;
    const path: DirectPath = {
      prepare: async () => {
        prepared++;
        return { fingerprint: "sha-256 AA" };
      },
      attempt: async (context, events) => {
        contexts.push(context);
        if (!adapter) return null;
        Object.assign(adapter, { events });
        return adapter;
      },
    };
    return { contexts, path, prepared: () => prepared };
  }

  it("prepares, sends the fingerprint, and uses the adapter instead of the media server", async () => {
    bridge.answer("livekit_token", DIRECT_ANSWER);
    const adapter = new FakeRoom({ adaptiveStream: true, dynacast: true, encryption: null }, null as never);
    const p = withPath(adapter);
    const s = session({ canEncrypt: true, canGoDirect: true }, { directPath: async () => p.path });
    await connected(s);
    expect(bridge.callsOf("livekit_token")).toEqual([
      { agentId: AGENT, videoCodecs: ["h264"], e2eeEpk: "epk-viewer", directDtls: "sha-256 AA" },
    ]);
    expect(rooms).toEqual([]);
    expect(adapter.connects).toHaveLength(1);
    expect(adapter.kinds()).toEqual(["list", "keyframe"]);
    const context = p.contexts[0]!;
    bridge.answer("livekit_direct", { answer: "sdp", publisher: "pub" });
    await context.signal({ grant: "g-1", offer: "offer-sdp" });
    expect(bridge.callsOf("livekit_direct")).toEqual([{ agentId: AGENT, grant: "g-1", offer: "offer-sdp" }]);
    bridge.answer("livekit_token", { direct: { grant: "g-2" } });
    expect(await context.renew("g-1")).toBe("g-2");
    expect(bridge.callsOf("livekit_token")[1]).toEqual({
      agentId: AGENT,
      videoCodecs: ["h264"],
      directRenew: "g-1",
    });
    context.bind("viewer-d", "sha-256 AA", "sha-256 BB");
    expect(cryptos[0]!.bound).toEqual([["viewer-d", "sha-256 AA", "sha-256 BB"]]);
  });

  it.each([
    ["the setting is off", { direct: "off" as const }, { canGoDirect: true }],
    ["the webview reaches no frames", {}, { canGoDirect: false }],
  ])("prepares nothing when %s", async (_, extra, caps) => {
    const p = withPath(null);
    const s = session({ canEncrypt: true, ...caps }, { directPath: async () => p.path, ...extra });
    await connected(s);
    expect(p.prepared()).toBe(0);
    expect(bridge.callsOf("livekit_token")[0]).not.toHaveProperty("directDtls");
  });

  it.each([
    ["ice", 1],
    ["revoked", 0],
  ])(
    "after a loss (%s) releases input and reconnects through the server only when not revoked",
    async (reason, restarts) => {
      bridge.answer("livekit_token", DIRECT_ANSWER);
      const adapter = new FakeRoom({ adaptiveStream: true, dynacast: true, encryption: null }, null as never);
      const p = withPath(adapter);
      const s = session({ canEncrypt: true, canGoDirect: true }, { directPath: async () => p.path });
      await connected(s);
      p.contexts[0]!.onLost(reason);
      await settle();
      expect(released).toContain("viewer_reconnect");
      expect(rooms).toHaveLength(restarts);
      if (restarts) {
        expect(p.prepared()).toBe(1);
        expect(bridge.callsOf("livekit_token")[1]).not.toHaveProperty("directDtls");
      }
    },
  );
});
