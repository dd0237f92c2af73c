// The room over the media client library. This module is loaded with import() on first use,
// so the library is a chunk of its own; its encryption worker is built into our own assets.
import {
  BaseKeyProvider,
  createKeyMaterialFromBuffer,
  type RemoteParticipant,
  type RemoteTrackPublication,
  Room as MediaRoom,
  RoomEvent,
  Track,
} from "livekit-client";
import EncryptionWorker from "livekit-client/e2ee-worker?worker";
import {
  firstDecodedFrame,
  readReceiverStats,
  type ByteStreamHandler,
  type Room,
  type RoomEvents,
  type RoomFactory,
  type RoomOptions,
  type RoomParticipant,
  type RoomVideoTrack,
} from "./room";

// Frame keys by index from the screen encryption, shared by every participant.
class GroupKeyProvider extends BaseKeyProvider {
  constructor(options: NonNullable<RoomOptions["encryption"]>) {
    super({ sharedKey: true, ...options });
  }
  async setGroupKey(key: Uint8Array, index: number): Promise<void> {
    const raw = key.slice().buffer;
    this.onSetEncryptionKey(await createKeyMaterialFromBuffer(raw), undefined, index);
  }
}

const codecOf = (mime: string | undefined) => (mime ?? "").replace(/^video\//i, "").toLowerCase();

class MediaLibraryRoom implements Room {
  private readonly room: MediaRoom;
  private readonly keys: GroupKeyProvider | null;
  private readonly worker: Worker | null;
  private readonly participants = new WeakMap<RemoteParticipant, RoomParticipant>();
  private readonly tracks = new WeakMap<RemoteTrackPublication, RoomVideoTrack>();

  constructor(options: RoomOptions, events: RoomEvents) {
    this.keys = options.encryption ? new GroupKeyProvider(options.encryption) : null;
    this.worker = this.keys ? new EncryptionWorker() : null;
    this.room = new MediaRoom({
      adaptiveStream: options.adaptiveStream,
      dynacast: options.dynacast,
      ...(this.keys && this.worker ? { encryption: { keyProvider: this.keys, worker: this.worker } } : {}),
    });
    const r = this.room;
    r.on(RoomEvent.ParticipantConnected, (p) => events.participantJoined(this.participant(p)));
    r.on(RoomEvent.ParticipantDisconnected, (p) => events.participantLeft(this.participant(p)));
    r.on(RoomEvent.TrackSubscribed, (_track, pub, p) => {
      const track = this.track(pub);
      if (track) events.trackSubscribed(track, this.participant(p));
    });
    r.on(RoomEvent.TrackUnsubscribed, (_track, pub, p) => {
      const track = this.tracks.get(pub);
      if (track) events.trackUnsubscribed(track, this.participant(p));
    });
    r.on(RoomEvent.TrackSubscriptionFailed, (sid, p) => {
      const pub = p.getTrackPublicationBySid(sid);
      events.trackSubscriptionFailed(pub?.trackName ?? "", codecOf(pub?.mimeType), this.participant(p));
    });
    r.on(RoomEvent.Reconnecting, () => events.reconnecting());
    r.on(RoomEvent.Reconnected, () => events.reconnected());
    r.on(RoomEvent.Disconnected, () => events.disconnected());
    r.on(RoomEvent.DataReceived, (payload, p, _kind, topic) =>
      events.data(payload, p ? this.participant(p) : null, topic),
    );
  }

  private participant(p: RemoteParticipant): RoomParticipant {
    let out = this.participants.get(p);
    if (!out) {
      out = {
        identity: p.identity,
        videoTracks: () =>
          [...p.videoTrackPublications.values()]
            .map((pub) => this.track(pub))
            .filter((t): t is RoomVideoTrack => t !== null),
      };
      this.participants.set(p, out);
    }
    return out;
  }

  private track(pub: RemoteTrackPublication): RoomVideoTrack | null {
    if (pub.kind !== Track.Kind.Video || !pub.videoTrack) return null;
    let out = this.tracks.get(pub);
    if (!out) {
      out = {
        sid: pub.trackSid,
        name: pub.trackName,
        get codec() {
          return codecOf(pub.mimeType);
        },
        get encrypted() {
          return pub.isEncrypted;
        },
        // Into the viewer's own element when it gives one: that is the one on screen.
        attach: (element?: HTMLVideoElement) => {
          const track = pub.videoTrack!;
          const video = (element ? track.attach(element) : track.attach()) as HTMLVideoElement;
          video.muted = true;
          video.playsInline = true;
          const frame = firstDecodedFrame(video);
          return {
            element: video,
            firstFrame: frame.done,
            detach: () => {
              frame.cancel();
              pub.videoTrack?.detach(video);
            },
          };
        },
      };
      this.tracks.set(pub, out);
    }
    return out;
  }

  async connect(url: string, token: string): Promise<void> {
    if (this.keys) await this.room.setE2EEEnabled(true);
    await this.room.connect(url, token, { autoSubscribe: true });
  }

  async disconnect(): Promise<void> {
    try {
      await this.room.disconnect();
    } finally {
      this.worker?.terminate();
    }
  }

  remoteParticipants(): RoomParticipant[] {
    return [...this.room.remoteParticipants.values()].map((p) => this.participant(p));
  }

  send(payload: Uint8Array, options: { reliable: boolean; topic: string }): Promise<void> {
    return this.room.localParticipant.publishData(payload.slice(), options);
  }

  async streamBytes(options: Parameters<Room["streamBytes"]>[0]) {
    const writer = await this.room.localParticipant.streamBytes({
      topic: options.topic,
      name: options.name,
      ...(options.size !== undefined ? { totalSize: options.size } : {}),
      ...(options.attributes ? { attributes: options.attributes } : {}),
      ...(options.to ? { destinationIdentities: options.to } : {}),
    });
    return { write: (bytes: Uint8Array) => writer.write(bytes), close: () => writer.close() };
  }

  onByteStream(topic: string, handler: ByteStreamHandler | null): void {
    this.room.unregisterByteStreamHandler(topic);
    if (!handler) return;
    this.room.registerByteStreamHandler(topic, (reader, from) => {
      const info = reader.info;
      handler(
        {
          info: {
            id: info.id,
            topic: info.topic,
            name: info.name,
            ...(info.size !== undefined ? { size: info.size } : {}),
            attributes: { ...(info.attributes ?? {}) },
          },
          chunks: reader,
        },
        from.identity,
      );
    });
  }

  async setGroupKey(key: Uint8Array, index: number): Promise<void> {
    await this.keys?.setGroupKey(key, index);
  }

  async receiverStats() {
    for (const p of this.room.remoteParticipants.values()) {
      for (const pub of p.videoTrackPublications.values()) {
        const report = await pub.videoTrack?.getRTCStatsReport();
        if (!report) continue;
        return readReceiverStats(report.values() as Iterable<Record<string, unknown>>);
      }
    }
    return null;
  }
}

export const createMediaRoom: RoomFactory = (options, events) => new MediaLibraryRoom(options, events);
