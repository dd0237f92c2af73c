// The subset of a media room the live screen uses. The media client library and the fake used
// by tests both implement it, so the session's rules never depend on which one runs.

export const SCREEN_TOPIC = "vantor.screen.v1";
// Messages between this viewer and the publisher on the agent's computer.
export const DESKTOP_TOPIC = "vantor.desktop.v1";

export interface RoomVideoTrack {
  sid: string;
  name: string;
  // Lower case without "video/", e.g. "h264", "av1"; empty when not known yet.
  codec: string;
  // Resolves on the first decoded frame; rejects when the wait is cancelled. The picture goes
  // into `element` when the viewer gave one.
  attach(element?: HTMLVideoElement): { firstFrame: Promise<void>; detach(): void };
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
  framesDecoded?: number;
  framesDropped?: number;
  actualCodec?: string;
}

export interface Room {
  connect(url: string, token: string): Promise<void>;
  disconnect(): Promise<void>;
  remoteParticipants(): RoomParticipant[];
  send(payload: Uint8Array, options: { reliable: boolean; topic: string }): Promise<void>;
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
