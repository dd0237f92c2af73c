// The publisher's side of the screen's end-to-end encryption, for the viewer's tests: the
// service's authority, the program on the agent's computer with its identity key, its
// handshake answer, the frame keys and sealed records both ways, sealed file streams, and the
// faults a broken or hostile publisher would send. Written on node:crypto's own API, apart from
// the viewer's code, so that agreeing with it means something; only the protocol's labels are
// shared.
import {
  createCipheriv,
  createDecipheriv,
  createHash,
  createPrivateKey,
  createPublicKey,
  diffieHellman,
  generateKeyPairSync,
  hkdfSync,
  randomBytes,
  sign,
} from "node:crypto";
import {
  ATTESTATION_LABEL,
  DIRECT_LABEL,
  KEYS_SUFFIX,
  SESSION_LABEL,
} from "../../../ui/src/live/e2ee/labels.mjs";

const PKCS8_ED25519 = Buffer.from("302e020100300506032b657004220420", "hex");
const SPKI_X25519 = Buffer.from("302a300506032b656e032100", "hex");
const MAGIC = Buffer.from("VSE1", "ascii");
export const KINDS = { toViewer: 112, fromViewer: 118, fileToViewer: 80, fileFromViewer: 86 };
export const FILE_CHUNK = 65536;

export const b64u = (buf) => Buffer.from(buf).toString("base64url");
const fromB64u = (text) => Buffer.from(text, "base64url");

// A key from a fixed 32-byte seed, so a test can restart and keep the same identity.
function ed25519(seed) {
  const privateKey = seed
    ? createPrivateKey({ key: Buffer.concat([PKCS8_ED25519, seed]), format: "der", type: "pkcs8" })
    : generateKeyPairSync("ed25519").privateKey;
  const raw = Buffer.from(createPublicKey(privateKey).export({ format: "jwk" }).x, "base64url");
  return { privateKey, raw };
}

function x25519() {
  const { privateKey, publicKey } = generateKeyPairSync("x25519");
  return { privateKey, raw: Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url") };
}

// label, then each field as a 2-byte length and its bytes
export function framing(label, fields) {
  const parts = [Buffer.from(label)];
  for (const f of fields) {
    const b = Buffer.from(f);
    const len = Buffer.alloc(2);
    len.writeUInt16BE(b.length);
    parts.push(len, b);
  }
  return Buffer.concat(parts);
}

export function paddedPlaintext(json) {
  const text = Buffer.from(json, "utf8");
  const need = text.length + 4;
  let size = 64;
  while (size < need && size < 1024) size *= 2;
  if (need > 1024) size = Math.ceil(need / 1024) * 1024;
  const out = Buffer.alloc(size);
  out.writeUInt32BE(text.length, 0);
  text.copy(out, 4);
  return out;
}

export function securityCodeOf(ikRaw) {
  const n = createHash("sha256").update(ikRaw).digest().readBigUInt64BE(0) % 10n ** 16n;
  const s = n.toString().padStart(16, "0");
  return `${s.slice(0, 4)} ${s.slice(4, 8)} ${s.slice(8, 12)} ${s.slice(12)}`;
}

function seal(key, kind, lane, seq, plain, sender, receiver, context, { nonce, tamper } = {}) {
  const head = Buffer.alloc(26);
  MAGIC.copy(head, 0);
  head[4] = kind;
  head[5] = lane;
  head.writeBigUInt64BE(BigInt(seq), 6);
  (nonce ?? randomBytes(12)).copy(head, 14);
  const cipher = createCipheriv("aes-256-gcm", key, head.subarray(14, 26));
  cipher.setAAD(framing(head, [sender, receiver, context]));
  const body = Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
  if (tamper) body[body.length - 1] ^= 1;
  return Buffer.concat([head, body]);
}

function open(key, record, wantKind, sender, receiver, context) {
  if (record.length < 42 || !record.subarray(0, 4).equals(MAGIC)) throw new Error("not a record");
  const head = record.subarray(0, 26);
  if (head[4] !== wantKind) throw new Error(`kind ${head[4]}, not ${wantKind}`);
  const decipher = createDecipheriv("aes-256-gcm", key, head.subarray(14, 26));
  decipher.setAAD(framing(head, [sender, receiver, context]));
  decipher.setAuthTag(record.subarray(record.length - 16));
  const plain = Buffer.concat([decipher.update(record.subarray(26, record.length - 16)), decipher.final()]);
  return { lane: head[5], seq: head.readBigUInt64BE(6), plain };
}

export class Authority {
  constructor(seed) {
    this.key = ed25519(seed);
    this.publicKey = b64u(this.key.raw);
  }

  attest(room, publisher, ikRaw) {
    return sign(null, framing(ATTESTATION_LABEL, [room, publisher, ikRaw]), this.key.privateKey);
  }
}

// One publisher in one room. `accept` answers a viewer's epk; afterwards `seal` and `open` speak
// the records of that session.
export class ScreenPublisher {
  constructor({ authority, identity = "publisher-1", room = "room-1", seed } = {}) {
    this.authority = authority;
    this.identity = identity;
    this.room = room;
    this.ik = ed25519(seed);
    this.groupKeys = [{ index: 0, key: randomBytes(32) }];
    this.sent = [0n, 0n];
    this.session = null;
  }

  get code() {
    return securityCodeOf(this.ik.raw);
  }

  // The "e2ee_accept" for this viewer. Faults: "att", "sig" (signatures over other bytes),
  // "direct" (the wrong path flag), "missing:FIELD", "short:FIELD", "group" (a group record
  // sealed with another key), "groupJson" (a group record that is no key list).
  accept({ viewer, viewerEpk, direct = null, fault = null, newEpk = true }) {
    if (newEpk || !this.epk) this.epk = x25519();
    const shared = diffieHellman({
      privateKey: this.epk.privateKey,
      publicKey: createPublicKey({
        key: Buffer.concat([SPKI_X25519, fromB64u(viewerEpk)]),
        format: "der",
        type: "spki",
      }),
    });
    const fields = [this.room, this.identity, viewer, fromB64u(viewerEpk), this.epk.raw];
    if (direct) fields.push(direct.viewerFingerprint, direct.publisherFingerprint);
    const transcript = framing(direct ? DIRECT_LABEL : SESSION_LABEL, fields);
    const salt = createHash("sha256").update(transcript).digest();
    const keys = Buffer.from(hkdfSync("sha256", shared, salt, Buffer.from(SESSION_LABEL + KEYS_SUFFIX), 64));
    this.session = { viewer, toPublisher: keys.subarray(0, 32), toViewer: keys.subarray(32) };
    this.sent = [0n, 0n];
    this.received = [new Set(), new Set()];

    const groupMessage =
      fault === "groupJson"
        ? { type: "e2ee_group", keys: "none" }
        : { type: "e2ee_group", keys: this.keyList() };
    const group = this.seal(groupMessage, { key: fault === "group" ? randomBytes(32) : undefined });
    const att = this.authority.attest(
      fault === "att" ? "another-room" : this.room,
      this.identity,
      this.ik.raw,
    );
    const sig = sign(
      null,
      fault === "sig" ? Buffer.concat([transcript, Buffer.from("x")]) : transcript,
      this.ik.privateKey,
    );
    const message = {
      type: "e2ee_accept",
      ik: b64u(this.ik.raw),
      att: b64u(att),
      epk: b64u(this.epk.raw),
      sig: b64u(sig),
      group: b64u(group),
    };
    if ((direct !== null) !== (fault === "direct")) message.direct = 1;
    if (fault?.startsWith("missing:")) delete message[fault.slice(8)];
    if (fault?.startsWith("short:")) {
      const name = fault.slice(6);
      message[name] = b64u(fromB64u(message[name]).subarray(1));
    }
    return message;
  }

  keyList() {
    return this.groupKeys.map(({ index, key }) => ({ index, key: b64u(key) }));
  }

  // A publisher message record. `seq` replays or skips; `tamper` breaks the tag.
  seal(message, { lane = 0, seq, tamper = false, key, kind = KINDS.toViewer } = {}) {
    const s = this.session;
    const n = seq === undefined ? this.sent[lane]++ : BigInt(seq);
    const plain = paddedPlaintext(JSON.stringify(message));
    return seal(key ?? s.toViewer, kind, lane, n, plain, this.identity, s.viewer, "", { tamper });
  }

  // A viewer message record, with its lane and sequence.
  open(record) {
    const s = this.session;
    const { lane, seq, plain } = open(
      s.toPublisher,
      Buffer.from(record),
      KINDS.fromViewer,
      s.viewer,
      this.identity,
      "",
    );
    const length = plain.readUInt32BE(0);
    return { lane, seq, plain, message: JSON.parse(plain.subarray(4, 4 + length).toString("utf8")) };
  }

  // An outgoing sealed file: the "sealed" attribute and the stream's bytes. `reorder` swaps the
  // first two records; `cut` drops that many bytes from the end.
  fileStream({ id, path }, data, { reorder = false, cut = 0 } = {}) {
    const s = this.session;
    const sealed = b64u(this.seal({ id, path }));
    const context = `${id}\u0000${path}`;
    const records = [];
    for (let at = 0, n = 0; at < data.length; at += FILE_CHUNK, n++) {
      const rec = seal(
        s.toViewer,
        KINDS.fileToViewer,
        0,
        n,
        data.subarray(at, at + FILE_CHUNK),
        this.identity,
        s.viewer,
        context,
      );
      const len = Buffer.alloc(4);
      len.writeUInt32BE(rec.length);
      records.push(Buffer.concat([len, rec]));
    }
    if (reorder && records.length > 1) [records[0], records[1]] = [records[1], records[0]];
    const bytes = Buffer.concat(records);
    return { sealed, bytes: cut ? bytes.subarray(0, bytes.length - cut) : bytes };
  }

  // A viewer's sealed file: its {id, path} and content, checking kinds, order and lengths.
  openFileStream(sealed, bytes) {
    const s = this.session;
    const header = open(s.toPublisher, fromB64u(sealed), KINDS.fromViewer, s.viewer, this.identity, "");
    const { id, path } = JSON.parse(
      header.plain.subarray(4, 4 + header.plain.readUInt32BE(0)).toString("utf8"),
    );
    const context = `${id}\u0000${path}`;
    const chunks = [];
    let at = 0;
    for (let n = 0n; at < bytes.length; n++) {
      const len = bytes.readUInt32BE(at);
      const rec = bytes.subarray(at + 4, at + 4 + len);
      if (rec.length !== len) throw new Error("truncated");
      const got = open(s.toPublisher, rec, KINDS.fileFromViewer, s.viewer, this.identity, context);
      if (got.seq !== n || got.lane !== 0) throw new Error("out of order");
      chunks.push(got.plain);
      at += 4 + len;
    }
    return { id, path, data: Buffer.concat(chunks), records: chunks.length };
  }
}
