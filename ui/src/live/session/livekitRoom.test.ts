import { describe, expect, it, vi } from "vitest";
import { readReceiverStats, type RoomEvents } from "./room";

// The media library as far as the adapter drives it.
const made = vi.hoisted(() => ({ rooms: [] as any[], keys: [] as unknown[], workers: 0, terminated: 0 }));
vi.mock("livekit-client", () => {
  class BaseKeyProvider {
    constructor(readonly options: unknown) {}
    onSetEncryptionKey(key: unknown, identity?: string, index?: number) {
      made.keys.push({ key, identity, index });
    }
  }
  class Room {
    handlers = new Map<string, (...a: unknown[]) => void>();
    e2ee = false;
    remoteParticipants = new Map();
    localParticipant = { publishData: vi.fn(async () => {}) };
    constructor(readonly options: any) {
      made.rooms.push(this);
    }
    on(event: string, fn: (...a: unknown[]) => void) {
      this.handlers.set(event, fn);
      return this;
    }
    async setE2EEEnabled(on: boolean) {
      this.e2ee = on;
    }
    async connect() {}
    async disconnect() {}
  }
  return {
    BaseKeyProvider,
    Room,
    RoomEvent: {
      ParticipantConnected: "pc",
      ParticipantDisconnected: "pd",
      TrackSubscribed: "ts",
      TrackUnsubscribed: "tu",
      TrackSubscriptionFailed: "tf",
      Reconnecting: "rg",
      Reconnected: "rd",
      Disconnected: "d",
      DataReceived: "data",
    },
    Track: { Kind: { Video: "video" } },
    createKeyMaterialFromBuffer: async (b: ArrayBuffer) => ({ material: [...new Uint8Array(b)] }),
  };
});
vi.mock("livekit-client/e2ee-worker?worker", () => ({
  default: class {
    constructor() {
      made.workers++;
    }
    terminate() {
      made.terminated++;
    }
  },
}));

const { createMediaRoom } = await import("./livekitRoom");
const events = () => ({ data: vi.fn(), participantJoined: vi.fn() }) as unknown as RoomEvents;

describe("the media library's room", () => {
  it("turns on adaptive stream and dynacast, and frame encryption by shared keys in the library's worker", async () => {
    const room = createMediaRoom(
      { adaptiveStream: true, dynacast: true, encryption: { ratchetWindowSize: 0, failureTolerance: -1 } },
      events(),
    );
    const lib = made.rooms.at(-1);
    expect(lib.options.adaptiveStream).toBe(true);
    expect(lib.options.dynacast).toBe(true);
    expect(lib.options.encryption.keyProvider.options).toEqual({
      sharedKey: true,
      ratchetWindowSize: 0,
      failureTolerance: -1,
    });
    expect(made.workers).toBe(1);
    await room.setGroupKey(new Uint8Array([1, 2]), 4);
    expect(made.keys).toEqual([{ key: { material: [1, 2] }, identity: undefined, index: 4 }]);
    await room.connect("wss://m", "t");
    expect(lib.e2ee).toBe(true);
    await room.disconnect();
    expect(made.terminated).toBe(1);
  });

  it("without encryption has no key provider and no worker, and passes data on with its topic", async () => {
    const ev = events();
    const workers = made.workers;
    createMediaRoom({ adaptiveStream: true, dynacast: true, encryption: null }, ev);
    const lib = made.rooms.at(-1);
    expect(lib.options.encryption).toBeUndefined();
    expect(made.workers).toBe(workers);
    const payload = new Uint8Array([1]);
    lib.handlers.get("data")(payload, undefined, 0, "vantor.screen.v1");
    expect(ev.data).toHaveBeenCalledWith(payload, null, "vantor.screen.v1");
  });
});

describe("receiver statistics", () => {
  it("reads the selected pair, the inbound video stream and its codec; absent values stay absent", () => {
    const report = [
      { id: "T", type: "transport", selectedCandidatePairId: "P" },
      {
        id: "P",
        type: "candidate-pair",
        localCandidateId: "L",
        remoteCandidateId: "R",
        currentRoundTripTime: 0.042,
      },
      { id: "L", type: "local-candidate", protocol: "udp", candidateType: "srflx" },
      { id: "R", type: "remote-candidate", candidateType: "weird" },
      { id: "C", type: "codec", mimeType: "video/H264" },
      {
        id: "I",
        type: "inbound-rtp",
        kind: "video",
        codecId: "C",
        jitter: 0.003,
        packetsReceived: 10,
        packetsLost: 1,
        framesDecoded: 9,
      },
    ];
    expect(readReceiverStats(report)).toEqual({
      rttS: 0.042,
      jitterS: 0.003,
      packetsReceived: 10,
      packetsLost: 1,
      framesDecoded: 9,
      actualCodec: "h264",
      transportProtocol: "udp",
      localCandidateType: "srflx",
      remoteCandidateType: "unknown",
    });
    expect(readReceiverStats([{ id: "A", type: "inbound-rtp", kind: "audio" }])).toBeNull();
  });
});
