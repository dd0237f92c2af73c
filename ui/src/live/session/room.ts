// The subset of a media room the live screen uses. The media client library, the direct path's
// adapter and the fake used by tests all implement it, so the session's rules never depend on
// which one runs.

export const SCREEN_TOPIC = "vantor.screen.v1";
// Messages between this viewer and the publisher on the agent's computer.
export const DESKTOP_TOPIC = "vantor.desktop.v1";
// File transfer with the publisher: its messages and byte streams.
export const FILES_TOPIC = "vantor.files.v1";

export interface TrackView {
  // The element showing the picture; null where nothing is drawn (tests).
  element: HTMLVideoElement | null;
  // Resolves on the first decoded frame; never settles when the wait is dropped.
  firstFrame: Promise<void>;
  // Resolves on the next frame after the call, where the view knows it without an element.
  nextFrame?: () => Promise<void>;
  detach(): void;
}

export interface RoomVideoTrack {
  sid: string;
  name: string;
  // Lower case without "video/", e.g. "h264", "av1"; empty when not known yet.
  codec: string;
  // The track's frames carry the room's frame encryption.
  encrypted: boolean;
  // The picture goes into `element` when the viewer gave one, else into an element of its own.
  attach(element?: HTMLVideoElement): TrackView;
}

export interface RoomParticipant {
  identity: string;
  videoTracks(): RoomVideoTrack[];
}

export interface RoomEvents {
  participantJoined(p: RoomParticipant): void;
  participantLeft(p: RoomParticipant): void;
  trackSubscribed(track: RoomVideoTrack, p: RoomParticipant): void;
  trackUnsubscribed(track: RoomVideoTrack, p: RoomParticipant): void;
  trackSubscriptionFailed(trackName: string, codec: string, p: RoomParticipant): void;
  reconnecting(): void;
  reconnected(): void;
  disconnected(): void;
  // sender null: the server sent it.
  data(payload: Uint8Array, sender: RoomParticipant | null, topic: string | undefined): void;
}

export interface ReceiverStats {
  rttS?: number;
  jitterS?: number;
  packetsReceived?: number;
  packetsLost?: number;
  nackCount?: number;
  pliCount?: number;
  framesDecoded?: number;
  framesDropped?: number;
  freezeCount?: number;
  actualCodec?: string;
  transportProtocol?: "udp" | "tcp" | "unknown";
  localCandidateType?: CandidateType;
  remoteCandidateType?: CandidateType;
}

export type CandidateType = "host" | "srflx" | "prflx" | "relay" | "unknown";

export interface ByteStreamInfo {
  id: string;
  topic: string;
  name: string;
  size?: number;
  attributes: Record<string, string>;
}

export interface IncomingByteStream {
  info: ByteStreamInfo;
  // Ends when the sender closes the stream; throws when it fails.
  chunks: AsyncIterable<Uint8Array>;
}

export interface OutgoingByteStream {
  write(bytes: Uint8Array): Promise<void>;
  close(): Promise<void>;
}

export interface StreamBytesOptions {
  topic: string;
  name: string;
  size?: number;
  attributes?: Record<string, string>;
  // Participant identities; everyone when absent.
  to?: string[];
}

export type ByteStreamHandler = (stream: IncomingByteStream, sender: string) => void;

export interface Room {
  connect(url: string, token: string): Promise<void>;
  disconnect(): Promise<void>;
  remoteParticipants(): RoomParticipant[];
  send(payload: Uint8Array, options: { reliable: boolean; topic: string }): Promise<void>;
  streamBytes(options: StreamBytesOptions): Promise<OutgoingByteStream>;
  // null removes the topic's handler.
  onByteStream(topic: string, handler: ByteStreamHandler | null): void;
  // A video frame key from the screen encryption.
  setGroupKey(key: Uint8Array, index: number): Promise<void>;
  receiverStats(): Promise<ReceiverStats | null>;
}

export interface RoomOptions {
  adaptiveStream: true;
  dynacast: true;
  // Frame encryption through a shared key, in the media library's own worker.
  encryption: { ratchetWindowSize: 0; failureTolerance: -1 } | null;
}

export type RoomFactory = (options: RoomOptions, events: RoomEvents) => Room;

export function roomOptions(encrypted: boolean): RoomOptions {
  return {
    adaptiveStream: true,
    dynacast: true,
    encryption: encrypted ? { ratchetWindowSize: 0, failureTolerance: -1 } : null,
  };
}

// Figures from a receiver's statistics report: the selected candidate pair, the inbound video
// stream and its codec. Round trip and jitter stay in seconds, as the report gives them.
export function readReceiverStats(report: Iterable<Record<string, unknown>>): ReceiverStats | null {
  const byId = new Map<string, Record<string, unknown>>();
  for (const s of report) if (typeof s["id"] === "string") byId.set(s["id"], s);
  const all = [...byId.values()];
  const inbound = all.find((s) => s["type"] === "inbound-rtp" && s["kind"] === "video");
  if (!inbound) return null;
  const out: ReceiverStats = {};
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : undefined);
  const count = (v: unknown) => {
    const n = num(v);
    return n === undefined ? undefined : Math.round(n);
  };
  const set = <K extends keyof ReceiverStats>(key: K, value: ReceiverStats[K] | undefined) => {
    if (value !== undefined) out[key] = value;
  };
  set("jitterS", num(inbound["jitter"]));
  set("packetsReceived", count(inbound["packetsReceived"]));
  set("packetsLost", count(inbound["packetsLost"]));
  set("nackCount", count(inbound["nackCount"]));
  set("pliCount", count(inbound["pliCount"]));
  set("framesDecoded", count(inbound["framesDecoded"]));
  set("framesDropped", count(inbound["framesDropped"]));
  set("freezeCount", count(inbound["freezeCount"]));
  const codec = byId.get(String(inbound["codecId"] ?? ""));
  if (typeof codec?.["mimeType"] === "string")
    set("actualCodec", codec["mimeType"].replace(/^video\//i, "").toLowerCase());
  const transport = all.find((s) => s["type"] === "transport");
  const pair =
    byId.get(String(transport?.["selectedCandidatePairId"] ?? "")) ??
    all.find((s) => s["type"] === "candidate-pair" && s["nominated"] === true && s["state"] === "succeeded");
  if (pair) {
    set("rttS", num(pair["currentRoundTripTime"]));
    const local = byId.get(String(pair["localCandidateId"] ?? ""));
    const remote = byId.get(String(pair["remoteCandidateId"] ?? ""));
    const protocol = String(local?.["protocol"] ?? "").toLowerCase();
    set("transportProtocol", protocol === "udp" || protocol === "tcp" ? protocol : "unknown");
    set("localCandidateType", candidateType(local?.["candidateType"]));
    set("remoteCandidateType", candidateType(remote?.["candidateType"]));
  }
  return out;
}

function candidateType(v: unknown): CandidateType {
  return v === "host" || v === "srflx" || v === "prflx" || v === "relay" ? v : "unknown";
}

// Resolves on the first decoded frame of a video element: the frame callback where there is
// one, else "loadeddata" or "playing".
export function firstDecodedFrame(video: HTMLVideoElement): { done: Promise<void>; cancel(): void } {
  let cancel = () => {};
  const done = new Promise<void>((resolve) => {
    const withCallback = video as HTMLVideoElement & {
      requestVideoFrameCallback?: (cb: () => void) => number;
      cancelVideoFrameCallback?: (id: number) => void;
    };
    if (typeof withCallback.requestVideoFrameCallback === "function") {
      const id = withCallback.requestVideoFrameCallback(() => resolve());
      cancel = () => withCallback.cancelVideoFrameCallback?.(id);
      return;
    }
    const on = () => {
      off();
      resolve();
    };
    const off = () => {
      video.removeEventListener("loadeddata", on);
      video.removeEventListener("playing", on);
    };
    video.addEventListener("loadeddata", on);
    video.addEventListener("playing", on);
    cancel = off;
  });
  return { done, cancel: () => cancel() };
}

// The next frame an element that already plays draws: its frame callback where there is one,
// else its next time update or size change.
export function nextDecodedFrame(video: HTMLVideoElement): Promise<void> {
  return new Promise<void>((resolve) => {
    const withCallback = video as HTMLVideoElement & {
      requestVideoFrameCallback?: (cb: () => void) => number;
    };
    if (typeof withCallback.requestVideoFrameCallback === "function") {
      withCallback.requestVideoFrameCallback(() => resolve());
      return;
    }
    const on = () => {
      video.removeEventListener("timeupdate", on);
      video.removeEventListener("resize", on);
      resolve();
    };
    video.addEventListener("timeupdate", on);
    video.addEventListener("resize", on);
  });
}
