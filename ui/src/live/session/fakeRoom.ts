// A room for tests: participants, tracks and messages are scripted, and everything the viewer
// sent is kept.
import type { ReceiverStats, Room, RoomEvents, RoomOptions, RoomParticipant, RoomVideoTrack } from "./room";

export class FakeTrack implements RoomVideoTrack {
  attached = 0;
  detached = 0;
  private resolveFrame: (() => void) | null = null;
  constructor(
    readonly sid: string,
    readonly name: string,
    readonly codec = "h264",
  ) {}
  attach() {
    this.attached++;
    const firstFrame = new Promise<void>((resolve) => (this.resolveFrame = resolve));
    return { firstFrame, detach: () => void this.detached++ };
  }
  // The decoder shows the first frame.
  frame(): void {
    this.resolveFrame?.();
    this.resolveFrame = null;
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

export class FakeRoom implements Room {
  connected = false;
  connects: Array<{ url: string; token: string }> = [];
  disconnects = 0;
  participants: FakeParticipant[] = [];
  sent: SentMessage[] = [];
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
    const message = JSON.parse(new TextDecoder().decode(payload)) as Record<string, unknown>;
    this.sent.push({ message, ...options });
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
    this.events.data(new TextEncoder().encode(JSON.stringify(message)), sender, topic);
  }
  kinds(): string[] {
    return this.sent.map((s) => String(s.message["kind"]));
  }
}
