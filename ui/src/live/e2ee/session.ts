// The screen's end-to-end encryption between this viewer and the publisher on the agent's
// computer: the publisher's identity key vouched for by the service's authority key, session
// keys agreed over X25519, the video frame keys received sealed, and the publisher's key pinned
// per room. One session per viewer connection. Keys, grants and plaintexts are never logged.
import type { StorageArea } from "../../core/storage";
import { generateKeyPair } from "../keygen";
import { base64url, type Bytes, concat, fromBase64url, fromUtf8, u32, utf8 } from "./bytes";
import { ATTESTATION_LABEL, DIRECT_LABEL, KEYS_SUFFIX, SESSION_LABEL } from "./labels.mjs";
import { loadPins, pinKey, savePin } from "./pins";
import {
  frame,
  HEADER_SIZE,
  isRecord,
  KIND,
  type Lane,
  MIN_RECORD,
  openRecord,
  pad,
  readHeader,
  ReplayWindow,
  sealRecord,
  type Sealing,
  securityCode,
  TAG_SIZE,
  unpad,
} from "./record";

export type RefusedReason = "required" | "failed" | "unsupported";

export type ScreenCryptoState =
  | { state: "off" }
  | { state: "waiting" }
  | { state: "on"; code: string; first: boolean }
  | { state: "changed"; code: string }
  | { state: "refused"; reason: RefusedReason };

// What a viewer shows when no session can be made here and one is required.
export const UNSUPPORTED: ScreenCryptoState = { state: "refused", reason: "unsupported" };

export const WAIT_MS = 60_000;
export const FILE_CHUNK = 65_536;
// A file record's 4-byte length prefix, its header and its tag.
export const FILE_OVERHEAD = 4 + HEADER_SIZE + TAG_SIZE;
export const MAX_FILE_RECORD = FILE_CHUNK + MIN_RECORD;
const MAX_SEQUENCE = 0xffffffffffffffffn;

export type Result<T> = { ok: true; value: T } | { ok: false; error: string };

// The parts of the token answer the session reads.
export interface ScreenTokenE2ee {
  room?: unknown;
  identity?: unknown;
  screen_e2ee?: { authority?: unknown; required?: unknown } | null;
}

export interface ScreenCryptoOptions {
  storage?: StorageArea;
  requireEncryption: boolean;
  onGroupKey: (key: Bytes, index: number) => void;
  onState: (state: ScreenCryptoState) => void;
  // Asks the viewer to reconnect; called at most once per session.
  onRestart: () => void;
  crypto?: Pick<Crypto, "subtle" | "getRandomValues">;
  now?: () => number;
  // Diagnostics without key material: handshakes that were not taken, and why.
  log?: (line: string) => void;
}

export interface FileId {
  id: string;
  path: string;
}

// An outgoing sealed file: the stream's attribute, its declared size, and the sealer of its bytes.
export interface SealedFileWriter {
  attributes: { sealed: string };
  size: number;
  // Seals what fills whole chunks; the rest waits for more or for `end`.
  write(bytes: Uint8Array): Promise<Result<Bytes>>;
  end(): Promise<Result<Bytes>>;
}

export interface SealedFileReader extends FileId {
  // The plaintext of every record that is complete.
  write(bytes: Uint8Array): Promise<Result<Bytes>>;
  // Fails when the stream stopped inside a record.
  end(): Promise<Result<null>>;
}

export interface ScreenCryptoSession {
  // The viewer's ephemeral key, unpadded base64url of its 32 raw bytes, for the token request.
  readonly epk: string;
  readonly state: ScreenCryptoState;
  configure(answer: ScreenTokenE2ee): void;
  bindDirect(identity: string, viewerFingerprint: string, publisherFingerprint: string): void;
  unbindDirect(): void;
  encrypts(publisher: string): boolean;
  markEncrypted(publisher: string): void;
  // The participant that publishes the screen, as the viewer chose it; null while none does.
  setPublisher(publisher: string | null): void;
  mayShow(publisher: string): boolean;
  maySend(publisher: string): boolean;
  publisherLeft(publisher: string): void;
  trust(): void;
  receive(publisher: string, bytes: Uint8Array): Promise<unknown>;
  send(publisher: string, message: unknown, transmit: (record: Bytes) => void, lossy: boolean): boolean;
  fileStream(publisher: string, file: FileId, size: number): Promise<Result<SealedFileWriter>>;
  openFileStream(publisher: string, attributes: Record<string, unknown>): Promise<Result<SealedFileReader>>;
  // Resolves once every record asked for so far was handed to its transport.
  flush(): Promise<void>;
  dispose(): void;
}

interface Peer {
  publisher: string;
  epk: string;
  self: string;
  toPublisher: CryptoKey;
  toViewer: CryptoKey;
  windows: [ReplayWindow, ReplayWindow];
  counters: [bigint, bigint];
  identityKey: string;
  code: string;
}

interface GroupKey {
  index: number;
  key: Bytes;
}

export function declaredFileSize(size: number): number {
  return size + Math.ceil(size / FILE_CHUNK) * FILE_OVERHEAD;
}

function groupKeys(message: unknown): GroupKey[] | null {
  const m = message as { type?: unknown; keys?: unknown } | null;
  if (!m || m.type !== "e2ee_group" || !Array.isArray(m.keys)) return null;
  const out: GroupKey[] = [];
  for (const entry of m.keys as Array<{ index?: unknown; key?: unknown } | null>) {
    const index = entry?.index;
    const key = fromBase64url(entry?.key);
    if (typeof index !== "number" || !Number.isInteger(index) || index < 0 || index > 15) return null;
    if (!key || key.length === 0) return null;
    out.push({ index, key });
  }
  return out;
}

function exact(text: unknown, size: number): Bytes | null {
  const bytes = fromBase64url(text);
  return bytes && bytes.length === size ? bytes : null;
}

const context = (file: FileId) => `${file.id}\u0000${file.path}`;

class Session implements ScreenCryptoSession {
  state: ScreenCryptoState = { state: "off" };
  private room = "";
  private liveIdentity = "";
  private self = "";
  private pin = "";
  private authority: CryptoKey | null = null;
  private required: boolean;
  private direct: { viewer: string; publisher: string } | null = null;
  private readonly encrypting = new Set<string>();
  // The participant that publishes the screen: only its handshake is taken.
  private current: string | null = null;
  private peer: Peer | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private restarted = false;
  private disposed = false;
  private configured = 0;
  // Incoming data is handled one piece at a time, so a record after a handshake waits for it.
  private incoming: Promise<unknown> = Promise.resolve();
  private outgoing: Promise<unknown> = Promise.resolve();
  private readonly subtle: SubtleCrypto;
  private readonly random: (bytes: Bytes) => Bytes;
  private readonly area: StorageArea;
  private readonly now: () => number;

  constructor(
    private readonly options: ScreenCryptoOptions,
    private readonly keys: CryptoKeyPair,
    readonly epk: string,
    private readonly epkRaw: Bytes,
  ) {
    const c = options.crypto ?? globalThis.crypto;
    this.subtle = c.subtle;
    this.random = (bytes) => c.getRandomValues(bytes);
    this.area = options.storage ?? "local";
    this.now = options.now ?? Date.now;
    this.required = options.requireEncryption;
  }

  configure(answer: ScreenTokenE2ee): void {
    this.room = typeof answer.room === "string" ? answer.room : "";
    this.liveIdentity = typeof answer.identity === "string" ? answer.identity : "";
    this.self = this.direct ? this.self : this.liveIdentity;
    this.pin = pinKey(this.liveIdentity, this.room);
    const e2ee = answer.screen_e2ee;
    this.authority = null;
    const authority = exact(e2ee?.authority, 32);
    const generation = ++this.configured;
    if (authority) {
      // A handshake that arrives meanwhile waits for the key in the same queue.
      this.incoming = this.incoming.then(async () => {
        try {
          const key = await this.subtle.importKey("raw", authority, { name: "Ed25519" }, false, ["verify"]);
          if (generation === this.configured) this.authority = key;
        } catch {
          // no authority: every handshake is refused
        }
      });
    }
    if (e2ee?.required === true || Object.hasOwn(loadPins(this.area), this.pin)) this.required = true;
    if (this.required) this.enterWaiting();
    else this.setState({ state: "off" });
  }

  bindDirect(identity: string, viewerFingerprint: string, publisherFingerprint: string): void {
    this.self = identity;
    this.direct = { viewer: viewerFingerprint, publisher: publisherFingerprint };
  }

  unbindDirect(): void {
    this.self = this.liveIdentity;
    this.direct = null;
  }

  encrypts(publisher: string): boolean {
    return this.encrypting.has(publisher);
  }

  private keyedWith(publisher: string): boolean {
    return this.peer?.publisher === publisher;
  }

  mayShow(publisher: string): boolean {
    if (this.state.state === "refused") return false;
    if (this.keyedWith(publisher)) return true;
    return !this.required && !this.encrypting.has(publisher);
  }

  maySend(publisher: string): boolean {
    if (this.state.state === "refused") return false;
    if (this.keyedWith(publisher)) return this.state.state === "on";
    return !this.required && !this.encrypting.has(publisher);
  }

  markEncrypted(publisher: string): void {
    this.encrypting.add(publisher);
    if (this.peer) return;
    this.current = publisher;
    this.enterWaiting();
  }

  setPublisher(publisher: string | null): void {
    this.current = publisher;
  }

  publisherLeft(publisher: string): void {
    if (this.current === publisher) this.current = null;
    if (this.keyedWith(publisher)) this.restart();
  }

  trust(): void {
    const peer = this.peer;
    if (!peer || this.state.state !== "changed" || this.disposed) return;
    savePin(this.area, this.pin, { key: peer.identityKey, since: this.now() });
    this.setState({ state: "on", code: peer.code, first: false });
  }

  receive(publisher: string, bytes: Uint8Array): Promise<unknown> {
    const run = this.incoming.then(() => this.receiveNow(publisher, bytes));
    this.incoming = run.catch(() => undefined);
    return run.catch(() => null);
  }

  send(publisher: string, message: unknown, transmit: (record: Bytes) => void, lossy: boolean): boolean {
    const peer = this.peer;
    if (this.disposed || !peer || peer.publisher !== publisher || this.state.state !== "on") return false;
    let text: Bytes;
    try {
      text = utf8(JSON.stringify(message));
    } catch {
      return false;
    }
    const lane: Lane = lossy ? 1 : 0;
    const sequence = peer.counters[lane];
    if (sequence > MAX_SEQUENCE) return false;
    peer.counters[lane] = sequence + 1n;
    const sealing = sealRecord(this.toPublisher(peer, ""), KIND.viewerMessage, lane, sequence, pad(text));
    // Sealing runs at once; the queue only keeps the records in the order they were asked for.
    this.outgoing = this.outgoing.then(async () => {
      try {
        const record = await sealing;
        if (!this.disposed && this.peer === peer) transmit(record);
      } catch {
        // a record that cannot be sealed is not sent; its sequence number stays used
      }
    });
    return true;
  }

  async fileStream(publisher: string, file: FileId, size: number): Promise<Result<SealedFileWriter>> {
    const peer = this.peer;
    if (this.disposed || !peer || peer.publisher !== publisher || this.state.state !== "on") {
      return { ok: false, error: "screen encryption is not on" };
    }
    if (!Number.isSafeInteger(size) || size < 0) return { ok: false, error: "invalid file size" };
    // The header travels as a message, so it takes lane 0's message counter.
    const sequence = peer.counters[0];
    peer.counters[0] = sequence + 1n;
    let header: Bytes;
    try {
      const text = utf8(JSON.stringify({ id: file.id, path: file.path }));
      header = await sealRecord(this.toPublisher(peer, ""), KIND.viewerMessage, 0, sequence, pad(text));
    } catch {
      return { ok: false, error: "file header could not be sealed" };
    }
    const sealing = this.toPublisher(peer, context(file));
    let next = 0n;
    let written = 0;
    let held = new Uint8Array(0) as Bytes;
    const seal = async (chunk: Bytes) => {
      const record = await sealRecord(sealing, KIND.viewerFile, 0, next++, chunk);
      return concat(u32(record.length), record);
    };
    const drain = async (all: boolean): Promise<Result<Bytes>> => {
      const parts: Bytes[] = [];
      try {
        while (held.length >= FILE_CHUNK || (all && held.length > 0)) {
          const take = Math.min(held.length, FILE_CHUNK);
          parts.push(await seal(held.slice(0, take)));
          held = held.slice(take);
        }
      } catch {
        return { ok: false, error: "file record could not be sealed" };
      }
      return { ok: true, value: concat(...parts) };
    };
    return {
      ok: true,
      value: {
        attributes: { sealed: base64url(header) },
        size: declaredFileSize(size),
        write: async (bytes) => {
          if (written + bytes.length > size) return { ok: false, error: "file longer than declared" };
          written += bytes.length;
          held = concat(held, bytes);
          return drain(false);
        },
        end: async () => {
          if (written !== size) return { ok: false, error: "file shorter than declared" };
          return drain(true);
        },
      },
    };
  }

  openFileStream(publisher: string, attributes: Record<string, unknown>): Promise<Result<SealedFileReader>> {
    // The header takes lane 0's window, so it waits its turn with the incoming messages.
    const run = this.incoming.then(() => this.openFileNow(publisher, fromBase64url(attributes.sealed)));
    this.incoming = run.catch(() => undefined);
    return run.catch(() => ({ ok: false, error: "sealed file header not readable" }));
  }

  async flush(): Promise<void> {
    await this.outgoing;
  }

  dispose(): void {
    this.disposed = true;
    this.clearTimer();
    this.peer = null;
  }

  // ---------------------------------------------------------------- internals

  private toPublisher(peer: Peer, ctx: string): Sealing {
    return {
      subtle: this.subtle,
      random: this.random,
      key: peer.toPublisher,
      sender: peer.self,
      receiver: peer.publisher,
      context: ctx,
    };
  }

  private toViewer(peer: Peer, ctx: string): Sealing {
    return {
      subtle: this.subtle,
      random: this.random,
      key: peer.toViewer,
      sender: peer.publisher,
      receiver: peer.self,
      context: ctx,
    };
  }

  // A publisher's message record: kind 112, accepted by its lane's window, unpadded and parsed.
  private async openMessage(peer: Peer, record: Uint8Array): Promise<unknown> {
    const head = readHeader(record);
    if (head.kind !== KIND.publisherMessage || (head.lane !== 0 && head.lane !== 1)) {
      throw new Error("not a publisher message");
    }
    const window = peer.windows[head.lane];
    if (!window.check(head.sequence)) throw new Error("replayed record");
    const plain = await openRecord(this.toViewer(peer, ""), record);
    if (!window.check(head.sequence)) throw new Error("replayed record");
    window.mark(head.sequence);
    return JSON.parse(fromUtf8(unpad(plain)));
  }

  private async receiveNow(publisher: string, bytes: Uint8Array): Promise<unknown> {
    if (this.disposed) return null;
    if (isRecord(bytes)) {
      const peer = this.peer;
      if (!peer || peer.publisher !== publisher) return null;
      let message: unknown;
      try {
        message = await this.openMessage(peer, bytes);
      } catch {
        return null;
      }
      const keys = groupKeys(message);
      if (keys) {
        if (this.peer === peer) this.installKeys(keys);
        return null;
      }
      return (message as { type?: unknown } | null)?.type === "e2ee_group" ? null : message;
    }
    let message: unknown;
    try {
      message = JSON.parse(fromUtf8(bytes));
    } catch {
      return null;
    }
    if ((message as { type?: unknown } | null)?.type === "e2ee_accept") {
      await this.accept(publisher, message as Record<string, unknown>);
      return null;
    }
    if (publisher !== this.current) return null;
    if (this.state.state === "refused" || this.required || this.peer || this.encrypting.has(publisher)) {
      return null;
    }
    return message;
  }

  private async accept(publisher: string, m: Record<string, unknown>): Promise<void> {
    // A refused session stays refused until the viewer reconnects with a new one.
    if (this.state.state === "refused") return;
    // Anyone in the room can send this; only the publisher's may key or end the session.
    if (publisher !== this.current) {
      this.options.log?.(
        this.current === null
          ? "screen encryption: a handshake before the screen's publisher is known was ignored"
          : "screen encryption: a handshake from a participant that does not publish the screen was ignored",
      );
      return;
    }
    const existing = this.peer;
    if (existing && existing.publisher === publisher && existing.epk === m.epk) return;
    this.encrypting.add(publisher);
    const fail = () => {
      if (this.peer || this.disposed) return;
      this.clearTimer();
      this.setState({ state: "refused", reason: "failed" });
    };
    try {
      const ik = exact(m.ik, 32);
      const att = exact(m.att, 64);
      const epk = exact(m.epk, 32);
      const sig = exact(m.sig, 64);
      const group = fromBase64url(m.group);
      if (!this.authority || !ik || !att || !epk || !sig || !group || !isRecord(group)) return fail();
      const subtle = this.subtle;
      const attested = await subtle.verify(
        { name: "Ed25519" },
        this.authority,
        att,
        frame(ATTESTATION_LABEL, [this.room, publisher, ik]),
      );
      if (!attested) return fail();
      const direct = this.direct;
      if ((m.direct === 1) !== (direct !== null)) return fail();
      const self = this.self;
      const fields: Array<string | Uint8Array> = [this.room, publisher, self, this.epkRaw, epk];
      if (direct) fields.push(direct.viewer, direct.publisher);
      const transcript = frame(direct ? DIRECT_LABEL : SESSION_LABEL, fields);
      const identity = await subtle.importKey("raw", ik, { name: "Ed25519" }, false, ["verify"]);
      if (!(await subtle.verify({ name: "Ed25519" }, identity, sig, transcript))) return fail();

      const theirs = await subtle.importKey("raw", epk, { name: "X25519" }, false, []);
      const shared = await subtle.deriveBits({ name: "X25519", public: theirs }, this.keys.privateKey, 256);
      const salt = await subtle.digest("SHA-256", transcript);
      const ikm = await subtle.importKey("raw", shared, "HKDF", false, ["deriveBits"]);
      const both = new Uint8Array(
        await subtle.deriveBits(
          { name: "HKDF", hash: "SHA-256", salt, info: utf8(SESSION_LABEL + KEYS_SUFFIX) },
          ikm,
          512,
        ),
      );
      const aes = (raw: Bytes) => subtle.importKey("raw", raw, "AES-GCM", false, ["encrypt", "decrypt"]);
      const identityKey = base64url(ik);
      const peer: Peer = {
        publisher,
        epk: m.epk as string,
        self,
        toPublisher: await aes(both.slice(0, 32)),
        toViewer: await aes(both.slice(32)),
        windows: [new ReplayWindow(), new ReplayWindow()],
        counters: [0n, 0n],
        identityKey,
        code: await securityCode(subtle, ik),
      };
      const keys = groupKeys(await this.openMessage(peer, group));
      if (!keys) return fail();
      if (this.disposed) return;
      if (existing && existing.publisher === publisher) {
        this.restart();
        return;
      }
      this.peer = peer;
      this.current = publisher;
      this.installKeys(keys);
      this.clearTimer();
      this.required = true;
      const pins = loadPins(this.area);
      const pinned = Object.hasOwn(pins, this.pin) ? pins[this.pin] : undefined;
      if (!pinned) {
        savePin(this.area, this.pin, { key: identityKey, since: this.now() });
        this.setState({ state: "on", code: peer.code, first: true });
      } else if (pinned.key === identityKey) {
        this.setState({ state: "on", code: peer.code, first: false });
      } else {
        this.setState({ state: "changed", code: peer.code });
      }
    } catch {
      fail();
    }
  }

  private async openFileNow(publisher: string, header: Bytes | null): Promise<Result<SealedFileReader>> {
    const peer = this.peer;
    if (this.disposed || !peer || peer.publisher !== publisher) {
      return { ok: false, error: "screen encryption is not keyed with this publisher" };
    }
    let file: FileId;
    try {
      if (!header || !isRecord(header)) throw new Error("not a record");
      const m = (await this.openMessage(peer, header)) as Partial<FileId> | null;
      if (typeof m?.id !== "string" || typeof m.path !== "string") throw new Error("not a file header");
      file = { id: m.id, path: m.path };
    } catch {
      return { ok: false, error: "sealed file header not readable" };
    }
    const opening = this.toViewer(peer, context(file));
    let next = 0n;
    let held = new Uint8Array(0) as Bytes;
    let failure: string | null = null;
    let queue: Promise<unknown> = Promise.resolve();
    const take = async (bytes: Uint8Array): Promise<Result<Bytes>> => {
      if (failure) return { ok: false, error: failure };
      held = concat(held, bytes);
      const parts: Uint8Array[] = [];
      while (held.length >= 4) {
        const length = new DataView(held.buffer, held.byteOffset, 4).getUint32(0);
        if (length < MIN_RECORD || length > MAX_FILE_RECORD) failure = "file record of a wrong length";
        else if (held.length < 4 + length) break;
        else {
          const record = held.slice(4, 4 + length);
          const head = readHeader(record);
          if (!isRecord(record) || head.kind !== KIND.publisherFile || head.lane !== 0) {
            failure = "not a file record";
          } else if (head.sequence !== next) {
            failure = "file record out of order";
          } else {
            try {
              parts.push(await openRecord(opening, record));
              next++;
              held = held.slice(4 + length);
              continue;
            } catch {
              failure = "file record does not verify";
            }
          }
        }
        held = new Uint8Array(0);
        return { ok: false, error: failure };
      }
      return { ok: true, value: concat(...parts) };
    };
    return {
      ok: true,
      value: {
        ...file,
        write: (bytes) => {
          const run = queue.then(() => take(bytes));
          queue = run;
          return run;
        },
        end: async () => {
          await queue;
          if (failure) return { ok: false, error: failure };
          if (held.length > 0) return { ok: false, error: "file stream truncated" };
          return { ok: true, value: null };
        },
      },
    };
  }

  private installKeys(keys: GroupKey[]): void {
    for (const { key, index } of keys) this.options.onGroupKey(key, index);
  }

  private restart(): void {
    this.peer = null;
    this.enterWaiting();
    if (this.restarted) return;
    this.restarted = true;
    this.options.onRestart();
  }

  private enterWaiting(): void {
    if (this.state.state === "refused" || this.disposed) return;
    this.setState({ state: "waiting" });
    this.timer ??= setTimeout(() => {
      this.timer = null;
      if (this.state.state === "waiting") this.setState({ state: "refused", reason: "required" });
    }, WAIT_MS);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private setState(state: ScreenCryptoState): void {
    if (this.disposed) return;
    this.state = state;
    this.options.onState(state);
  }
}

// Null when this runtime cannot make the keys (the viewer then refuses as unsupported).
export async function createScreenCrypto(options: ScreenCryptoOptions): Promise<ScreenCryptoSession | null> {
  const subtle = (options.crypto ?? globalThis.crypto)?.subtle;
  if (!subtle) return null;
  try {
    const keys = await generateKeyPair(subtle, "X25519", false, ["deriveBits"]);
    const raw = new Uint8Array(await subtle.exportKey("raw", keys.publicKey));
    return new Session(options, keys, base64url(raw), raw);
  } catch {
    return null;
  }
}
