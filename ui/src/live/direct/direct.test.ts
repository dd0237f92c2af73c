import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RoomEvents } from "../session/room";
import { FRAME, type DirectRoom } from "./channel";
import { prepareDirect, renewalMs, tryDirect, type TryDirectOptions } from "./direct";
import {
  FakePeerConnection,
  FakeWorker,
  fingerprintOf,
  PUBLISHER_FP,
  RUNTIME,
  sdp,
  VIEWER_FP,
} from "./fakePeer";

const PREP = { fingerprint: `sha-256 ${VIEWER_FP}`, certificate: {} as RTCCertificate };
let log: Array<[string, Record<string, unknown>]>;
let lost: string[];
let signals: Array<{ grant: string; offer: string }>;
let renewals: string[];
let bound: unknown[];

function options(extra: Partial<TryDirectOptions> = {}): TryDirectOptions {
  return {
    direct: { grant: "g-1", ttl_s: 60, identity: "viewer-d", ice_servers: ["stun:127.0.0.1:3478", "turn:x"] },
    prep: PREP,
    setting: "on",
    signal: async (args) => {
      signals.push(args);
      return { answer: sdp(PUBLISHER_FP), publisher: "pub" };
    },
    renew: async (grant) => `${grant}+`,
    sendRenewal: (grant) => renewals.push(grant),
    bind: (...args) => bound.push(args),
    unbind: () => bound.push("unbind"),
    worker: () => new FakeWorker(),
    onLost: (reason) => lost.push(reason),
    log: (event, fields) => log.push([event, fields]),
    events: {
      participantJoined() {},
      trackSubscribed() {},
      disconnected() {},
      data() {},
    } as unknown as RoomEvents,
    runtime: RUNTIME,
    ...extra,
  };
}
const pc = () => FakePeerConnection.made.at(-1)!;
const events = () => log.map(([e]) => e);

beforeEach(() => {
  vi.useFakeTimers();
  FakePeerConnection.made = [];
  FakePeerConnection.offerFingerprint = VIEWER_FP;
  FakeWorker.made = [];
  log = [];
  lost = [];
  signals = [];
  renewals = [];
  bound = [];
});
afterEach(() => vi.useRealTimers());

describe("preparing", () => {
  it("makes a P-256 certificate and normalises its fingerprint; off makes none", async () => {
    const prep = await prepareDirect("on", RUNTIME);
    expect(prep?.fingerprint).toBe(`sha-256 ${VIEWER_FP}`);
    expect(await prepareDirect("off", RUNTIME)).toBeNull();
    expect(await prepareDirect("on", {})).toBeNull();
  });

  it.each([
    [300, 45_000],
    [20, 12_000],
    [60, 24_000],
    [undefined, 45_000],
    [10_000, 45_000],
  ])("renews a grant of ttl %s s every %i ms", (ttl, ms) => {
    expect(renewalMs(ttl)).toBe(ms);
  });
});

describe("trying the direct path", () => {
  it("connects: stun servers only, H.264 preferred, both channels, the answer's fingerprint bound", async () => {
    const room = await tryDirect(options());
    expect(room).not.toBeNull();
    expect(pc().config["iceServers"]).toEqual([{ urls: ["stun:127.0.0.1:3478"] }]);
    expect(pc().config["certificates"]).toEqual([PREP.certificate]);
    expect(pc().codecs).toHaveLength(2);
    expect(pc().encoded).toBe(1);
    expect(pc().channels.map((c) => [c.label, c.init])).toEqual([
      ["vantor-screen-v1", { ordered: true }],
      ["vantor-screen-v1-lossy", { ordered: false, maxRetransmits: 0 }],
    ]);
    expect(signals).toEqual([{ grant: "g-1", offer: sdp(VIEWER_FP) }]);
    expect(bound).toEqual([["viewer-d", `sha-256 ${VIEWER_FP}`, `sha-256 ${PUBLISHER_FP}`]]);
    expect(events()).toEqual(["direct_open"]);
  });

  it("sends no offer whose fingerprint differs from the prepared certificate's", async () => {
    FakePeerConnection.offerFingerprint = fingerprintOf(0xcc);
    expect(await tryDirect(options())).toBeNull();
    expect(signals).toEqual([]);
    expect(log).toEqual([["direct_failed", { reason: "unsupported", ms: 0 }]]);
    expect(pc().closed).toBe(true);
    expect(FakeWorker.made[0]!.terminated).toBe(true);
  });

  it("strips the candidates of both descriptions with block-udp", async () => {
    await tryDirect(options({ setting: "block-udp" }));
    expect(signals[0]!.offer).toBe(sdp(VIEWER_FP, false));
    expect(pc().remote).toEqual({ type: "answer", sdp: sdp(PUBLISHER_FP, false) });
  });

  it.each([
    ["signal", { signal: () => new Promise<never>(() => {}) }, 15_000],
    ["refused", { signal: async () => ({ answer: sdp(PUBLISHER_FP) }) }, 0],
    ["refused", { direct: { grant: "g-1" } }, 0],
  ])("fails %s silently, unbinding what it bound", async (reason, extra, wait) => {
    const trying = tryDirect(options(extra as Partial<TryDirectOptions>));
    await vi.advanceTimersByTimeAsync(wait);
    expect(await trying).toBeNull();
    expect(log[0]).toEqual(["direct_failed", { reason, ms: wait }]);
    expect(bound).toEqual([]);
  });

  it("fails ice when ICE is not connected 2 s after the answer, and unbinds", async () => {
    const trying = tryDirect(options());
    pc().onAnswer = () => {};
    await vi.advanceTimersByTimeAsync(1_999);
    expect(log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await trying).toBeNull();
    expect(log[0]![1]["reason"]).toBe("ice");
    expect(bound.at(-1)).toBe("unbind");
  });
});

describe("the open path", () => {
  async function open(extra: Partial<TryDirectOptions> = {}) {
    const room = (await tryDirect(options(extra)))!;
    return { room: room as DirectRoom, worker: FakeWorker.made.at(-1)!, peer: pc() };
  }

  it("is lost with no_frame when nothing decrypts within 5 s", async () => {
    await open();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(lost).toEqual(["no_frame"]);
    expect(log.at(-1)).toEqual(["direct_lost", { reason: "no_frame", first_frame: false }]);
  });

  it("logs the first frame, renews every 24 s for a 60 s grant and sends the new grant on", async () => {
    const { worker } = await open();
    worker.counts(1);
    worker.counts(2);
    expect(events()).toEqual(["direct_open", "direct_first_frame"]);
    await vi.advanceTimersByTimeAsync(24_000);
    expect(renewals).toEqual(["g-1+"]);
    await vi.advanceTimersByTimeAsync(24_000);
    expect(renewals).toEqual(["g-1+", "g-1++"]);
    expect(lost).toEqual([]);
    expect(JSON.stringify(log)).not.toContain("g-1");
  });

  it.each([
    ["revoked", (p: FakePeerConnection) => p.reliable.receive(FRAME.revoked, ""), true],
    ["closed", (p: FakePeerConnection) => p.reliable.close(), true],
    ["ice", (p: FakePeerConnection) => p.reliable.close(), false],
  ])("is lost once (%s), and its keys go to the worker", async (reason, end, framed) => {
    const { room, worker, peer } = await open();
    await room.setGroupKey(new Uint8Array([1]), 2);
    expect(worker.posted.at(-1)).toEqual({ type: "key", key: new Uint8Array([1]), index: 2 });
    if (framed) worker.counts(1);
    end(peer);
    end(peer);
    expect(lost).toEqual([reason]);
    expect(peer.closed).toBe(true);
    expect(worker.terminated).toBe(true);
  });
});
