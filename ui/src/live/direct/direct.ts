// The direct screen path: a peer connection from this viewer straight to the publisher, tried
// before the media server when the screen is end-to-end encrypted. Every failure before the
// adapter exists is silent and leaves the media server to carry the screen.
import type { DirectSetting } from "../plan";
import type { DirectPrep } from "../session/directHooks";
import type { RoomEvents } from "../session/room";
import { DirectRoom, LOSSY_LABEL, RELIABLE_LABEL, type DirectChannel } from "./channel";
import { sdpFingerprint, stripCandidates, stunOnly, normaliseFingerprint } from "./sdp";
import type { FrameCounts, ToWorker } from "./screenDirectWorker";

export const GATHER_MS = 2_500;
export const SIGNAL_MS = 15_000;
export const OPEN_MS = 8_000;
export const ICE_CHECK_MS = 2_000;
export const FIRST_FRAME_MS = 5_000;

export interface DirectPreparation extends DirectPrep {
  certificate: RTCCertificate;
}

// The globals the path reads; tests hand in their own.
export interface DirectRuntime {
  RTCPeerConnection?: unknown;
  RTCRtpScriptTransform?: unknown;
  RTCRtpReceiver?: unknown;
}

export interface FrameWorker {
  postMessage(message: ToWorker, transfer?: Transferable[]): void;
  addEventListener(type: "message", fn: (e: { data: unknown }) => void): void;
  terminate(): void;
}

type PeerConnectionCtor = {
  new (config: RTCConfiguration & { encodedInsertableStreams?: boolean }): RTCPeerConnection;
  generateCertificate(algorithm: { name: string; namedCurve: string }): Promise<RTCCertificate>;
};

function receiverHasStreams(runtime: DirectRuntime): boolean {
  const Receiver = runtime.RTCRtpReceiver as { prototype?: { createEncodedStreams?: unknown } } | undefined;
  return typeof Receiver?.prototype?.createEncodedStreams === "function";
}

// A peer connection whose received frames the page can reach.
export function directPossible(runtime: DirectRuntime = globalThis as DirectRuntime): boolean {
  return (
    typeof runtime.RTCPeerConnection === "function" &&
    (typeof runtime.RTCRtpScriptTransform === "function" || receiverHasStreams(runtime))
  );
}

export async function prepareDirect(
  setting: DirectSetting,
  runtime: DirectRuntime = globalThis as DirectRuntime,
): Promise<DirectPreparation | null> {
  if (setting === "off" || !directPossible(runtime)) return null;
  const Pc = runtime.RTCPeerConnection as PeerConnectionCtor;
  try {
    const certificate = await Pc.generateCertificate({ name: "ECDSA", namedCurve: "P-256" });
    for (const fp of certificate.getFingerprints()) {
      const fingerprint = normaliseFingerprint(fp.algorithm ?? "", fp.value ?? "");
      if (fingerprint) return { fingerprint, certificate };
    }
  } catch {
    // no certificate: no direct path
  }
  return null;
}

// How often the grant is renewed: ttl / 2.5 within 10 to 45 s (ttl 120 s unless given, at least 30).
export function renewalMs(ttl: unknown): number {
  const seconds = Math.max(30, typeof ttl === "number" && Number.isFinite(ttl) ? ttl : 120);
  return Math.max(10, Math.min(45, seconds / 2.5)) * 1000;
}

export interface TryDirectOptions {
  // The token answer's direct part.
  direct: Record<string, unknown>;
  prep: DirectPreparation;
  setting: DirectSetting;
  signal(args: { grant: string; offer: string }): Promise<unknown>;
  renew(grant: string): Promise<string | null>;
  sendRenewal(grant: string): void;
  bind(identity: string, viewerFingerprint: string, publisherFingerprint: string): void;
  unbind(): void;
  worker(): FrameWorker;
  onLost(reason: string): void;
  log(event: string, fields: Record<string, unknown>): void;
  events: RoomEvents;
  runtime?: DirectRuntime;
  now?: () => number;
}

class Failure extends Error {
  constructor(readonly reason: "unsupported" | "signal" | "refused" | "ice") {
    super(reason);
  }
}

function within<T>(ms: number, reason: Failure["reason"], promise: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise<T>((_, reject) => (timer = setTimeout(() => reject(new Failure(reason)), ms))),
  ]);
}

function gathered(pc: RTCPeerConnection): Promise<void> {
  return new Promise((resolve) => {
    if (pc.iceGatheringState === "complete") return resolve();
    const check = () => pc.iceGatheringState === "complete" && resolve();
    pc.addEventListener("icegatheringstatechange", check);
    setTimeout(resolve, GATHER_MS);
  });
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

export async function tryDirect(o: TryDirectOptions): Promise<DirectRoom | null> {
  const runtime = o.runtime ?? (globalThis as DirectRuntime);
  const now = o.now ?? Date.now;
  const begun = now();
  const grant0 = o.direct["grant"];
  if (o.setting === "off" || !directPossible(runtime) || typeof grant0 !== "string" || !grant0) return null;
  let grant = grant0;

  let pc: RTCPeerConnection | null = null;
  let worker: FrameWorker | null = null;
  let bound = false;
  const cleanUp = () => {
    pc?.close();
    worker?.terminate();
  };
  try {
    // 2–3: the connection, the worker with the video's encoded frames, the channels.
    const Pc = runtime.RTCPeerConnection as PeerConnectionCtor;
    pc = new Pc({
      iceServers: stunOnly(o.direct["ice_servers"]),
      certificates: [o.prep.certificate],
      encodedInsertableStreams: typeof runtime.RTCRtpScriptTransform !== "function",
    });
    worker = o.worker();
    const transceiver = pc.addTransceiver("video", { direction: "recvonly" });
    const Receiver = runtime.RTCRtpReceiver as typeof RTCRtpReceiver | undefined;
    const h264 = (Receiver?.getCapabilities?.("video")?.codecs ?? []).filter(
      (c) => c.mimeType.toLowerCase() === "video/h264",
    );
    if (h264.length) {
      try {
        transceiver.setCodecPreferences(h264);
      } catch {
        // the runtime keeps its own order
      }
    }
    // Taken from the receiver at once: a transform set later, in the track event, never got
    // a frame in one engine.
    const receiver = transceiver.receiver;
    const Transform = runtime.RTCRtpScriptTransform as
      (new (w: unknown, o?: unknown) => RTCRtpScriptTransform) | undefined;
    if (typeof Transform === "function") {
      (receiver as RTCRtpReceiver & { transform: unknown }).transform = new Transform(worker, {
        side: "receiver",
      });
    } else {
      const streams = (
        receiver as unknown as {
          createEncodedStreams(): { readable: ReadableStream; writable: WritableStream };
        }
      ).createEncodedStreams();
      worker.postMessage({ type: "streams", ...streams }, [
        streams.readable,
        streams.writable,
      ] as unknown as Transferable[]);
    }
    const track = receiver.track ?? null;
    const reliable = pc.createDataChannel(RELIABLE_LABEL, { ordered: true });
    const lossy = pc.createDataChannel(LOSSY_LABEL, { ordered: false, maxRetransmits: 0 });
    reliable.binaryType = lossy.binaryType = "arraybuffer";

    // 4: the offer, with the certificate prepared for the token.
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc);
    let offer = pc.localDescription?.sdp ?? "";
    if (sdpFingerprint(offer) !== o.prep.fingerprint) throw new Failure("unsupported");
    if (o.setting === "block-udp") offer = stripCandidates(offer);

    // 5: the publisher's answer.
    let signalled: unknown;
    try {
      signalled = await within(SIGNAL_MS, "signal", o.signal({ grant, offer }));
    } catch {
      throw new Failure("signal");
    }
    const identity = o.direct["identity"];
    let answer = isRecord(signalled) && typeof signalled["answer"] === "string" ? signalled["answer"] : "";
    const publisher =
      isRecord(signalled) && typeof signalled["publisher"] === "string" ? signalled["publisher"] : "";
    // The publisher's fingerprint is the one its DTLS will present: the answer's own.
    const publisherFingerprint = sdpFingerprint(answer);
    if (!answer || !publisher || !publisherFingerprint || typeof identity !== "string" || !identity) {
      throw new Failure("refused");
    }
    if (o.setting === "block-udp") answer = stripCandidates(answer);

    // 6: bound to this path before anything of the publisher's is read.
    o.bind(identity, o.prep.fingerprint, publisherFingerprint);
    bound = true;
    try {
      await pc.setRemoteDescription({ type: "answer", sdp: answer });
    } catch {
      throw new Failure("refused");
    }

    // 7: the reliable channel opens, or the connection is given up.
    const connection = pc;
    await within(
      OPEN_MS,
      "ice",
      new Promise<void>((resolve, reject) => {
        if (reliable.readyState === "open") return resolve();
        const fail = () => reject(new Failure("ice"));
        reliable.addEventListener("open", () => resolve());
        reliable.addEventListener("close", fail);
        connection.addEventListener(
          "connectionstatechange",
          () => connection.connectionState === "failed" && fail(),
        );
        setTimeout(() => {
          const ice = connection.iceConnectionState;
          if (ice !== "connected" && ice !== "completed" && reliable.readyState !== "open") fail();
        }, ICE_CHECK_MS);
      }),
    );

    // 8–10: the adapter, its first frame, renewals and its loss.
    o.log("direct_open", { ms: now() - begun });
    return openAdapter(o, connection, worker, reliable, lossy, track, publisher, grant, now);
  } catch (error) {
    const reason = error instanceof Failure ? error.reason : "unsupported";
    o.log("direct_failed", { reason, ms: now() - begun });
    cleanUp();
    if (bound) o.unbind();
    return null;
  }
}

function openAdapter(
  o: TryDirectOptions,
  pc: RTCPeerConnection,
  worker: FrameWorker,
  reliable: RTCDataChannel,
  lossy: RTCDataChannel,
  track: MediaStreamTrack | null,
  publisher: string,
  grant: string,
  now: () => number,
): DirectRoom {
  let firstFrame = false;
  let lost = false;
  let closed = false;
  const opened = now();
  // Timeouts and the renewal interval; clearTimeout ends either.
  const timers: Array<ReturnType<typeof setTimeout>> = [];
  const stop = () => {
    for (const t of timers) clearTimeout(t);
    timers.length = 0;
  };
  const room: DirectRoom = new DirectRoom({
    publisher,
    reliable: reliable as unknown as DirectChannel,
    lossy: lossy as unknown as DirectChannel,
    track,
    stats: async () => [...(await pc.getStats()).values()] as Array<Record<string, unknown>>,
    setGroupKey: (key, index) => worker.postMessage({ type: "key", key: key.slice(), index }),
    onRevoked: () => lose("revoked"),
    close: () => {
      if (closed) return;
      closed = true;
      stop();
      pc.close();
      worker.terminate();
    },
  });
  room.bind(o.events);
  const lose = (reason: string) => {
    if (lost || closed) return;
    lost = true;
    o.log("direct_lost", { reason, first_frame: firstFrame });
    room.lose();
    o.onLost(reason);
  };
  const dropped = () => lose(firstFrame ? "closed" : "ice");
  pc.addEventListener("connectionstatechange", () => {
    if (pc.connectionState === "failed" || pc.connectionState === "closed") dropped();
  });
  // Only the reliable channel's close ends the path; the lossy one's traffic moves over.
  reliable.addEventListener("close", dropped);
  worker.addEventListener("message", (e) => {
    const counts = e.data as FrameCounts;
    if (counts?.type !== "counts" || firstFrame || counts.decrypted < 1) return;
    firstFrame = true;
    o.log("direct_first_frame", { ms: now() - opened });
  });
  timers.push(setTimeout(() => !firstFrame && lose("no_frame"), FIRST_FRAME_MS));
  let renewing = false;
  timers.push(
    setInterval(() => {
      if (renewing || lost || closed) return;
      renewing = true;
      o.renew(grant)
        .then((next) => {
          if (!next || lost || closed) return;
          grant = next;
          o.sendRenewal(next);
        })
        .catch(() => {
          // kept: the next interval tries again with the same grant
        })
        .finally(() => (renewing = false));
    }, renewalMs(o.direct["ttl_s"])) as unknown as ReturnType<typeof setTimeout>,
  );
  return room;
}
