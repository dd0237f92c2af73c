// A room for tests: participants, tracks, messages and byte streams are scripted, and
// everything the viewer sent is kept.
import type {
  ByteStreamHandler,
  IncomingByteStream,
  ReceiverStats,
  Room,
  RoomEvents,
  RoomOptions,
  RoomParticipant,
  RoomVideoTrack,
  StreamBytesOptions,
  TrackView,
} from "./room";

export class FakeTrack implements RoomVideoTrack {
  attached = 0;
  detached = 0;
  private resolveFrame: (() => void) | null = null;
  private readonly nextFrames: Array<() => void> = [];
  constructor(
    readonly sid: string,
    readonly name: string,
    readonly codec = "h264",
    readonly encrypted = false,
  ) {}
  attach(): TrackView {
    this.attached++;
    const firstFrame = new Promise<void>((resolve) => (this.resolveFrame = resolve));
    const nextFrame = () => new Promise<void>((resolve) => this.nextFrames.push(resolve));
    return { element: null, firstFrame, nextFrame, detach: () => void this.detached++ };
  }
  // The decoder shows a frame: the first one, and the next one anybody waits for.
  frame(): void {
    this.resolveFrame?.();
    this.resolveFrame = null;
    for (const resolve of this.nextFrames.splice(0)) resolve();
  }
}

export class FakeParticipant implements RoomParticipant {
  constructor(
    readonly identity: string,
    readonly tracks: FakeTrack[] = [],
  ) {}
  videoTracks(): RoomVideoTrack[] {
    return this.tracks;
  }
}

export interface SentMessage {
  message: Record<string, unknown>;
  reliable: boolean;
  topic: string;
}

export interface SentStream {
  options: StreamBytesOptions;
  chunks: Uint8Array[];
  closed: boolean;
}

export class FakeRoom implements Room {
  connected = false;
  connects: Array<{ url: string; token: string }> = [];
  disconnects = 0;
  participants: FakeParticipant[] = [];
  sent: SentMessage[] = [];
  // What was sent that is no JSON (sealed records).
  sentBytes: Array<{ payload: Uint8Array; reliable: boolean; topic: string }> = [];
  streams: SentStream[] = [];
  handlers = new Map<string, ByteStreamHandler>();
  groupKeys: Array<{ key: Uint8Array; index: number }> = [];
  stats: ReceiverStats | null = null;
  failConnect: Error | null = null;

  constructor(
    readonly options: RoomOptions,
    readonly events: RoomEvents,
  ) {}

  async connect(url: string, token: string): Promise<void> {
    this.connects.push({ url, token });
    if (this.failConnect) throw this.failConnect;
    this.connected = true;
  }
  async disconnect(): Promise<void> {
    this.disconnects++;
    this.connected = false;
  }
  remoteParticipants(): RoomParticipant[] {
    return this.participants;
  }
  async send(payload: Uint8Array, options: { reliable: boolean; topic: string }): Promise<void> {
    try {
      const message = JSON.parse(new TextDecoder().decode(payload)) as Record<string, unknown>;
      this.sent.push({ message, ...options });
    } catch {
      this.sentBytes.push({ payload, ...options });
    }
  }
  async streamBytes(options: StreamBytesOptions) {
    const stream: SentStream = { options, chunks: [], closed: false };
    this.streams.push(stream);
    return {
      write: async (bytes: Uint8Array) => void stream.chunks.push(bytes),
      close: async () => void (stream.closed = true),
    };
  }
  onByteStream(topic: string, handler: ByteStreamHandler | null): void {
    if (handler) this.handlers.set(topic, handler);
    else this.handlers.delete(topic);
  }
  async setGroupKey(key: Uint8Array, index: number): Promise<void> {
    this.groupKeys.push({ key, index });
  }
  async receiverStats(): Promise<ReceiverStats | null> {
    return this.stats;
  }

  // ---- what the other side does

  join(p: FakeParticipant): void {
    this.participants.push(p);
    this.events.participantJoined(p);
    for (const track of p.tracks) this.events.trackSubscribed(track, p);
  }
  leave(p: FakeParticipant): void {
    this.participants = this.participants.filter((x) => x !== p);
    this.events.participantLeft(p);
  }
  publish(p: FakeParticipant, track: FakeTrack): void {
    p.tracks.push(track);
    this.events.trackSubscribed(track, p);
  }
  receive(message: unknown, sender: FakeParticipant | null, topic: string | undefined): void {
    this.receiveBytes(new TextEncoder().encode(JSON.stringify(message)), sender, topic);
  }
  receiveBytes(payload: Uint8Array, sender: FakeParticipant | null, topic: string | undefined): void {
    this.events.data(payload, sender, topic);
  }
  // A byte stream from `sender`; false when no handler takes its topic.
  streamIn(info: IncomingByteStream["info"], chunks: Uint8Array[], sender: string): boolean {
    const handler = this.handlers.get(info.topic);
    if (!handler) return false;
    handler(
      {
        info,
        chunks: (async function* () {
          yield* chunks;
        })(),
      },
      sender,
    );
    return true;
  }
  kinds(): string[] {
    return this.sent.map((s) => String(s.message["kind"]));
  }
}
