// What the session hands the direct path and gets back. The path itself is loaded on first use;
// the session only calls it at its steps: preparing before the token, trying after it.
import type { Room, RoomEvents } from "./room";

export interface DirectPrep {
  // "sha-256 " and 32 upper-case hex pairs joined by ":".
  fingerprint: string;
}

export interface DirectContext {
  // The token answer's direct part and identity are read from here.
  answer: Record<string, unknown>;
  prep: DirectPrep;
  // livekit_direct: {grant, offer} → {answer, publisher}.
  signal(args: { grant: string; offer: string }): Promise<unknown>;
  // A new grant from livekit_token with directRenew, or null.
  renew(grant: string): Promise<string | null>;
  // The renewed grant to the publisher, sealed, on the reliable channel.
  sendRenewal(grant: string): void;
  bind(identity: string, viewerFingerprint: string, publisherFingerprint: string): void;
  unbind(): void;
  // Once, after the adapter existed: "revoked", "closed", "ice" or "no_frame".
  onLost(reason: string): void;
  log(event: string, fields: Record<string, unknown>): void;
}

export interface DirectPath {
  prepare(): Promise<DirectPrep | null>;
  // The adapter, connected, or null to go on through the media server.
  attempt(context: DirectContext, events: RoomEvents): Promise<Room | null>;
}
