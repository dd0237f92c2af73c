// The direct connection as the session's room: the publisher as the one participant, its one
// video track, messages and byte streams over the two data channels. Each channel frame is one
// type byte and its body.
import {
  DESKTOP_TOPIC,
  firstDecodedFrame,
  readReceiverStats,
  SCREEN_TOPIC,
  type ByteStreamHandler,
  type OutgoingByteStream,
  type ReceiverStats,
  type Room,
  type RoomEvents,
  type RoomParticipant,
  type RoomVideoTrack,
  type StreamBytesOptions,
} from "../session/room";

export const FRAME = { data: 0, open: 1, chunk: 2, end: 3, notice: 4, revoked: 5 } as const;
export const RELIABLE_LABEL = "vantor-screen-v1";
export const LOSSY_LABEL = "vantor-screen-v1-lossy";
// A whole chunk frame, type byte and id prefix included.
export const MAX_CHUNK_FRAME = 61_440;
export const HIGH_WATER = 1024 * 1024;
export const DRAIN_STEP_MS = 20;
export const MAX_INCOMING = 4;
export const TRACK_SID = "direct";
export const TRACK_NAME = "desktop-target-v1+e2ee";

export type DirectChannel = Pick<RTCDataChannel, "readyState" | "bufferedAmount" | "label" | "close"> & {
  send(data: Uint8Array<ArrayBuffer>): void;
  addEventListener(type: "message", fn: (e: { data: unknown }) => void): void;
  addEventListener(type: "open" | "close", fn: () => void): void;
};

export interface DirectRoomParts {
  publisher: string;
  reliable: DirectChannel;
  lossy: DirectChannel;
  // The received video; null in tests.
  track: MediaStreamTrack | null;
  stats?: () => Promise<Iterable<Record<string, unknown>> | null>;
  setGroupKey(key: Uint8Array, index: number): void;
  // The publisher ended the session (a type-5 frame).
  onRevoked(): void;
  // Closes the connection and the worker.
  close(): void;
  random?: () => number;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function framed(type: number, body: Uint8Array): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(body.length + 1);
  out[0] = type;
  out.set(body, 1);
  return out;
}

function asBytes(data: unknown): Uint8Array | null {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}

// Chunks in arrival order, read by one consumer; ends or fails once.
class ChunkQueue implements AsyncIterable<Uint8Array> {
  private items: Uint8Array[] = [];
  private waiting: ((r: IteratorResult<Uint8Array>) => void) | null = null;
  private failWaiting: ((e: Error) => void) | null = null;
  private done = false;
  private error: Error | null = null;

  push(chunk: Uint8Array): void {
    if (this.done) return;
    if (this.waiting) {
      const w = this.waiting;
      this.waiting = this.failWaiting = null;
      w({ value: chunk, done: false });
    } else this.items.push(chunk);
  }
  end(error?: Error): void {
    if (this.done) return;
    this.done = true;
    this.error = error ?? null;
    if (this.waiting) {
      const [w, f] = [this.waiting, this.failWaiting];
      this.waiting = this.failWaiting = null;
      if (error) f?.(error);
      else w({ value: undefined, done: true });
    }
  }
  [Symbol.asyncIterator](): AsyncIterator<Uint8Array> {
    return {
      next: () => {
        const item = this.items.shift();
        if (item) return Promise.resolve({ value: item, done: false });
        if (this.done) {
          return this.error ? Promise.reject(this.error) : Promise.resolve({ value: undefined, done: true });
        }
        return new Promise((resolve, reject) => {
          this.waiting = resolve;
          this.failWaiting = reject;
        });
      },
    };
  }
}

export class DirectRoom implements Room {
  private events: RoomEvents | null = null;
  private connected = false;
  private closed = false;
  private held: Array<(events: RoomEvents) => void> = [];
  private readonly handlers = new Map<string, ByteStreamHandler>();
  private readonly incoming = new Map<string, ChunkQueue>();
  private counter = 0;
  readonly participant: RoomParticipant;
  private readonly video: RoomVideoTrack;

  constructor(private readonly parts: DirectRoomParts) {
    const track = parts.track;
    this.video = {
      sid: TRACK_SID,
      name: TRACK_NAME,
      codec: "h264",
      encrypted: true,
      // Into the viewer's own element when it gives one: that is the one on screen.
      attach: (element?: HTMLVideoElement) => {
        if (!track || typeof document === "undefined") {
          return { element: null, firstFrame: new Promise<void>(() => {}), detach: () => {} };
        }
        const video = element ?? document.createElement("video");
        video.muted = true;
        video.playsInline = true;
        video.autoplay = true;
        video.srcObject = new MediaStream([track]);
        const frame = firstDecodedFrame(video);
        return {
          element: video,
          firstFrame: frame.done,
          detach: () => {
            frame.cancel();
            video.srcObject = null;
          },
        };
      },
    };
    this.participant = { identity: parts.publisher, videoTracks: () => (this.closed ? [] : [this.video]) };
    for (const channel of [parts.reliable, parts.lossy]) {
      channel.addEventListener("message", (e) => this.onFrame(e.data));
    }
  }

  // Taken by the session before connect; events until then are held.
  bind(events: RoomEvents): void {
    this.events = events;
  }

  async connect(): Promise<void> {
    if (this.closed) throw new Error("direct channel closed");
    this.connected = true;
    const events = this.events;
    if (!events) return;
    events.participantJoined(this.participant);
    events.trackSubscribed(this.video, this.participant);
    const held = this.held;
    this.held = [];
    for (const deliver of held) deliver(events);
  }

  async disconnect(): Promise<void> {
    this.shut();
  }

  // Ends the adapter after a loss: the session sees the room disconnect.
  lose(): void {
    if (this.closed) return;
    this.shut();
    if (this.connected) this.events?.disconnected();
  }

  private shut(): void {
    if (this.closed) return;
    this.closed = true;
    for (const queue of this.incoming.values()) queue.end(new Error("closed"));
    this.incoming.clear();
    this.parts.close();
  }

  remoteParticipants(): RoomParticipant[] {
    return this.closed ? [] : [this.participant];
  }

  async send(payload: Uint8Array, options: { reliable: boolean; topic: string }): Promise<void> {
    const lossy = this.parts.lossy;
    const channel = !options.reliable && lossy.readyState === "open" ? lossy : this.parts.reliable;
    if (channel.readyState !== "open") return;
    channel.send(framed(FRAME.data, payload));
  }

  private nextId(): string {
    const random = this.parts.random ?? Math.random;
    let tail = "";
    for (let i = 0; i < 8; i++) tail += Math.floor(random() * 36).toString(36);
    return `v${++this.counter}-${tail}`;
  }

  async streamBytes(options: StreamBytesOptions): Promise<OutgoingByteStream> {
    const id = this.nextId();
    const channel = this.parts.reliable;
    const put = (frame: Uint8Array<ArrayBuffer>) => {
      if (this.closed || channel.readyState !== "open") throw new Error("direct channel closed");
      channel.send(frame);
    };
    const open = {
      id,
      topic: options.topic,
      name: options.name,
      size: options.size,
      attributes: options.attributes ?? {},
    };
    put(framed(FRAME.open, encoder.encode(JSON.stringify(open))));
    const idBytes = encoder.encode(id);
    const prefix = new Uint8Array(1 + idBytes.length);
    prefix[0] = idBytes.length;
    prefix.set(idBytes, 1);
    const room = Math.max(1, MAX_CHUNK_FRAME - 1 - prefix.length);
    const drain = async () => {
      while (channel.bufferedAmount > HIGH_WATER) {
        if (this.closed || channel.readyState !== "open") throw new Error("direct channel closed");
        await new Promise((resolve) => setTimeout(resolve, DRAIN_STEP_MS));
      }
    };
    return {
      write: async (bytes) => {
        for (let at = 0; at < bytes.length; at += room) {
          await drain();
          const part = bytes.subarray(at, at + room);
          const body = new Uint8Array(prefix.length + part.length);
          body.set(prefix, 0);
          body.set(part, prefix.length);
          put(framed(FRAME.chunk, body));
        }
      },
      close: async () => {
        await drain();
        put(framed(FRAME.end, idBytes));
      },
    };
  }

  onByteStream(topic: string, handler: ByteStreamHandler | null): void {
    if (handler) this.handlers.set(topic, handler);
    else this.handlers.delete(topic);
  }

  async setGroupKey(key: Uint8Array, index: number): Promise<void> {
    this.parts.setGroupKey(key, index);
  }

  async receiverStats(): Promise<ReceiverStats | null> {
    const report = await this.parts.stats?.().catch(() => null);
    return report ? readReceiverStats(report) : null;
  }

  // ---- frames from the publisher

  private deliver(fn: (events: RoomEvents) => void): void {
    if (this.closed) return;
    if (this.connected && this.events) fn(this.events);
    else this.held.push(fn);
  }

  private onFrame(data: unknown): void {
    const bytes = asBytes(data);
    if (!bytes || bytes.length === 0 || this.closed) return;
    const body = bytes.slice(1);
    switch (bytes[0]) {
      case FRAME.data:
        return this.deliver((e) => e.data(body, this.participant, DESKTOP_TOPIC));
      // Screen notices come without a sender, as the server's do, so the session's sender
      // check treats them alike.
      case FRAME.notice:
        return this.deliver((e) => e.data(body, null, SCREEN_TOPIC));
      case FRAME.revoked:
        return this.parts.onRevoked();
      case FRAME.open:
        return this.streamOpen(body);
      case FRAME.chunk: {
        const length = body[0] ?? 0;
        if (body.length < 1 + length) return;
        const id = decoder.decode(body.subarray(1, 1 + length));
        this.incoming.get(id)?.push(body.slice(1 + length));
        return;
      }
      case FRAME.end: {
        const id = decoder.decode(body);
        this.incoming.get(id)?.end();
        this.incoming.delete(id);
        return;
      }
    }
  }

  private streamOpen(body: Uint8Array): void {
    let info: Record<string, unknown>;
    try {
      info = JSON.parse(decoder.decode(body)) as Record<string, unknown>;
    } catch {
      return;
    }
    const { id, topic } = info;
    if (typeof id !== "string" || typeof topic !== "string" || this.incoming.has(id)) return;
    const handler = this.handlers.get(topic);
    if (!handler || this.incoming.size >= MAX_INCOMING) return;
    const queue = new ChunkQueue();
    this.incoming.set(id, queue);
    const attributes: Record<string, string> = {};
    const given = info["attributes"];
    if (typeof given === "object" && given !== null) {
      for (const [k, v] of Object.entries(given)) if (typeof v === "string") attributes[k] = v;
    }
    const name = typeof info["name"] === "string" ? info["name"] : "";
    const size = typeof info["size"] === "number" && info["size"] >= 0 ? info["size"] : undefined;
    handler(
      { info: { id, topic, name, ...(size !== undefined ? { size } : {}), attributes }, chunks: queue },
      this.parts.publisher,
    );
  }
}
