// A screen encryption session for the live session's tests: keyed or not as the test says,
// "sealing" by wrapping the message, so the session's wiring shows without real keys.
import type { Bytes } from "../e2ee/bytes";
import type { ScreenCryptoOptions, ScreenCryptoSession, ScreenCryptoState } from "../e2ee/session";

export class FakeCrypto implements ScreenCryptoSession {
  readonly epk = "epk-viewer";
  state: ScreenCryptoState = { state: "off" };
  keyed: string | null = null;
  required = false;
  encrypting = new Set<string>();
  configured: unknown[] = [];
  bound: Array<[string, string, string] | null> = [];
  disposed = false;
  left: string[] = [];
  // Who the session said publishes, in order, and every piece of data it was handed.
  publishers: Array<string | null> = [];
  received: string[] = [];

  constructor(readonly options: ScreenCryptoOptions) {
    this.required = options.requireEncryption;
  }

  configure(answer: unknown): void {
    this.configured.push(answer);
  }
  bindDirect(identity: string, viewer: string, publisher: string): void {
    this.bound.push([identity, viewer, publisher]);
  }
  unbindDirect(): void {
    this.bound.push(null);
  }
  encrypts(p: string): boolean {
    return this.encrypting.has(p);
  }
  markEncrypted(p: string): void {
    this.encrypting.add(p);
  }
  mayShow(p: string): boolean {
    if (this.state.state === "refused") return false;
    return this.keyed === p || (!this.required && !this.encrypting.has(p));
  }
  maySend(p: string): boolean {
    if (this.state.state === "refused") return false;
    if (this.keyed === p) return this.state.state === "on";
    return !this.required && !this.encrypting.has(p);
  }
  publisherLeft(p: string): void {
    this.left.push(p);
  }
  setPublisher(p: string | null): void {
    this.publishers.push(p);
  }
  trust(): void {}
  // The publisher's handshake: keys it, hands over frame key 3 and turns the state on.
  key(publisher: string): void {
    this.keyed = publisher;
    this.encrypting.add(publisher);
    this.options.onGroupKey(new Uint8Array([7, 7]), 3);
    this.setState({ state: "on", code: "0000 0000 0000 0001", first: true });
  }
  setState(state: ScreenCryptoState): void {
    this.state = state;
    this.options.onState(state);
  }
  async receive(publisher: string, bytes: Uint8Array): Promise<unknown> {
    this.received.push(publisher);
    const m = JSON.parse(new TextDecoder().decode(bytes)) as Record<string, unknown>;
    if ("sealed" in m) return this.keyed === publisher ? m["sealed"] : null;
    return this.keyed || this.required || this.encrypting.has(publisher) ? null : m;
  }
  send(publisher: string, message: unknown, transmit: (b: Bytes) => void): boolean {
    if (this.keyed !== publisher || this.state.state !== "on") return false;
    transmit(new TextEncoder().encode(JSON.stringify({ sealed: message })));
    return true;
  }
  async fileStream(): Promise<never> {
    throw new Error("not in these tests");
  }
  async openFileStream(): Promise<never> {
    throw new Error("not in these tests");
  }
  async flush(): Promise<void> {}
  dispose(): void {
    this.disposed = true;
  }
}
