// The viewer's side against the test publisher (tests/peers/screen-publisher), which speaks the
// protocol through node:crypto's own API; both run on Node's real crypto.
import { webcrypto } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import {
  type AcceptFault,
  Authority,
  ScreenPublisher,
} from "../../../../tests/peers/screen-publisher/publisher.mjs";
import { base64url, type Bytes, utf8 } from "./bytes";
import { PINS_KEY } from "./pins";
import { codeFromDigest, securityCode } from "./record";
import {
  createScreenCrypto,
  declaredFileSize,
  type ScreenCryptoSession,
  type ScreenCryptoState,
  WAIT_MS,
} from "./session";

const crypto = webcrypto as unknown as Crypto;
const ROOM = "room-1";
const VIEWER = "viewer-1-0a9f";
const PUBLISHER = "publisher-1";
const json = (value: unknown) => utf8(JSON.stringify(value));
const seed = (byte: number) => new Uint8Array(32).fill(byte);

interface Setup {
  session: ScreenCryptoSession;
  authority: Authority;
  pub: ScreenPublisher;
  states: ScreenCryptoState[];
  keys: Array<[number, string]>;
  restarts: () => number;
  accept: (options?: { fault?: AcceptFault; newEpk?: boolean; from?: ScreenPublisher }) => Promise<unknown>;
}

async function setup(
  options: {
    required?: boolean;
    answer?: Record<string, unknown>;
    identity?: string;
    ikSeed?: number;
    // Who the viewer chose as the screen's publisher; PUBLISHER unless given.
    publisher?: string | null;
    log?: (line: string) => void;
  } = {},
): Promise<Setup> {
  const states: ScreenCryptoState[] = [];
  const keys: Array<[number, string]> = [];
  let restarts = 0;
  const session = (await createScreenCrypto({
    requireEncryption: options.required ?? false,
    onGroupKey: (key, index) => keys.push([index, base64url(key)]),
    onState: (s) => states.push(s),
    onRestart: () => restarts++,
    crypto,
    now: () => 1_700_000_000_000,
    ...(options.log ? { log: options.log } : {}),
  }))!;
  session.setPublisher(options.publisher === undefined ? PUBLISHER : options.publisher);
  const authority = new Authority(seed(7));
  const pub = new ScreenPublisher({
    authority,
    identity: PUBLISHER,
    room: ROOM,
    seed: seed(options.ikSeed ?? 1),
  });
  const identity = options.identity ?? VIEWER;
  session.configure({
    room: ROOM,
    identity,
    screen_e2ee: { authority: authority.publicKey, required: false },
    ...options.answer,
  });
  return {
    session,
    authority,
    pub,
    states,
    keys,
    restarts: () => restarts,
    accept: ({ fault = null, newEpk = true, from = pub } = {}) =>
      session.receive(
        from.identity,
        json(from.accept({ viewer: identity, viewerEpk: session.epk, fault, newEpk })),
      ),
  };
}

describe("handshake", () => {
  it("keys the session from the publisher's accept, both ways", async () => {
    const s = await setup();
    expect(s.session.state).toEqual({ state: "off" });
    await s.accept();
    expect(s.session.state).toEqual({ state: "on", code: s.pub.code, first: true });
    expect(s.keys).toEqual(s.pub.keyList().map(({ index, key }) => [index, key]));
    expect(s.session.mayShow(PUBLISHER) && s.session.maySend(PUBLISHER)).toBe(true);

    expect(await s.session.receive(PUBLISHER, s.pub.seal({ kind: "windows", windows: [] }))).toEqual({
      kind: "windows",
      windows: [],
    });
    const sent: Bytes[] = [];
    expect(s.session.send(PUBLISHER, { kind: "list" }, (r) => sent.push(r), false)).toBe(true);
    expect(s.session.send(PUBLISHER, { kind: "pointer" }, (r) => sent.push(r), true)).toBe(true);
    expect(s.session.send(PUBLISHER, { kind: "keyframe" }, (r) => sent.push(r), false)).toBe(true);
    await vi.waitFor(() => expect(sent).toHaveLength(3));
    expect(sent.map((r) => s.pub.open(r))).toMatchObject([
      { lane: 0, seq: 0n, message: { kind: "list" } },
      { lane: 1, seq: 0n, message: { kind: "pointer" } },
      { lane: 0, seq: 1n, message: { kind: "keyframe" } },
    ]);

    // New frame keys arrive sealed and yield nothing to the viewer.
    s.pub.groupKeys = [{ index: 3, key: Buffer.alloc(32, 9) }];
    expect(
      await s.session.receive(PUBLISHER, s.pub.seal({ type: "e2ee_group", keys: s.pub.keyList() })),
    ).toBeNull();
    expect(s.keys.at(-1)).toEqual([3, base64url(Buffer.alloc(32, 9))]);
  });

  it.each<[string, AcceptFault | "no authority" | "bad authority"]>([
    ["an attestation over another room", "att"],
    ["a transcript signature over other bytes", "sig"],
    ["a direct flag though not bound", "direct"],
    ["no ik", "missing:ik"],
    ["no att", "missing:att"],
    ["no epk", "missing:epk"],
    ["no sig", "missing:sig"],
    ["no group", "missing:group"],
    ["a short ik", "short:ik"],
    ["a short epk", "short:epk"],
    ["a short att", "short:att"],
    ["a short sig", "short:sig"],
    ["a group record sealed with another key", "group"],
    ["a group record that is no key list", "groupJson"],
    ["no authority in the token answer", "no authority"],
    ["an authority of the wrong length", "bad authority"],
  ])("%s: refused as failed", async (_, fault) => {
    const authority =
      fault === "no authority"
        ? {}
        : fault === "bad authority"
          ? { authority: "AAAA", required: false }
          : null;
    const s = await setup(authority ? { answer: { screen_e2ee: authority } } : {});
    await s.accept({ fault: authority ? null : (fault as AcceptFault) });
    expect(s.session.state).toEqual({ state: "refused", reason: "failed" });
    expect(s.keys).toEqual([]);
    expect(s.session.mayShow(PUBLISHER) || s.session.maySend(PUBLISHER)).toBe(false);
    expect(s.session.send(PUBLISHER, { kind: "list" }, () => {}, false)).toBe(false);
  });

  it("ignores a repeated accept, and faults once keyed", async () => {
    const s = await setup();
    await s.accept();
    const before = [...s.states];
    await s.accept({ newEpk: false });
    await s.accept({ fault: "sig" });
    await s.session.receive(PUBLISHER, utf8("{not json"));
    expect(s.states).toEqual(before);
    expect(s.keys).toHaveLength(1);
    expect(s.restarts()).toBe(0);
  });

  it("restarts the viewer once when the same publisher sends a new epk", async () => {
    const s = await setup();
    await s.accept();
    await s.accept();
    expect(s.restarts()).toBe(1);
    expect(s.session.state).toEqual({ state: "waiting" });
    expect(s.session.maySend(PUBLISHER)).toBe(false);
    // Keyed again on this session, a further new epk forgets the peer without asking twice.
    await s.accept();
    expect(s.session.state).toEqual({ state: "on", code: s.pub.code, first: false });
    await s.accept();
    expect(s.restarts()).toBe(1);
    expect(s.session.state).toEqual({ state: "waiting" });
  });

  it("takes the accept only from the current publisher", async () => {
    const s = await setup();
    const other = new ScreenPublisher({
      authority: s.authority,
      identity: "status-sender",
      room: ROOM,
      seed: seed(2),
    });
    s.session.markEncrypted(PUBLISHER);
    await s.accept({ from: other });
    expect(s.session.state).toEqual({ state: "waiting" });
    expect(s.session.encrypts("status-sender")).toBe(false);
    await s.accept();
    await s.accept({ from: other });
    expect(s.session.state).toEqual({ state: "on", code: s.pub.code, first: true });
    expect(await s.session.receive("status-sender", other.seal({ kind: "x" }))).toBeNull();
  });

  // Anyone in the room can send the viewer data; only the publisher's may key, refuse or speak,
  // and only once the viewer knows who publishes.
  describe.each([
    ["the publisher", PUBLISHER, true],
    ["another member", "member", true],
    ["an unknown identity", "ghost", true],
    ["the publisher, not yet known as such", PUBLISHER, false],
    ["another member, before any publisher is known", "member", false],
  ])("from %s", (_, sender, known) => {
    const status = { kind: "publisher_status", clipboard: { read: true, write: true } };
    const mine = sender === PUBLISHER && known;
    it.each([
      ["an accept", "accept", mine ? { state: "on" } : { state: "off" }, null],
      [
        "a malformed accept",
        "malformed",
        mine ? { state: "refused", reason: "failed" } : { state: "off" },
        null,
      ],
      ["a status", "status", { state: "off" }, mine ? status : null],
    ] as const)("%s", async (__, kind, state, yields) => {
      const lines: string[] = [];
      const s = await setup({ log: (l) => lines.push(l), publisher: known ? PUBLISHER : null });
      // The member holds an attestation of its own; the unknown identity one of another authority.
      const from = new ScreenPublisher({
        authority: sender === "ghost" ? new Authority(seed(9)) : s.authority,
        identity: sender,
        room: ROOM,
        seed: seed(sender === PUBLISHER ? 1 : 3),
      });
      const bytes =
        kind === "accept"
          ? json(from.accept({ viewer: VIEWER, viewerEpk: s.session.epk }))
          : kind === "malformed"
            ? json({ type: "e2ee_accept", ik: "AAAA", epk: 7 })
            : json(status);
      expect(await s.session.receive(sender, bytes)).toEqual(yields);
      expect(s.session.state).toMatchObject(state);
      const ignored = known
        ? "screen encryption: a handshake from a participant that does not publish the screen was ignored"
        : "screen encryption: a handshake before the screen's publisher is known was ignored";
      expect(lines).toEqual(mine || kind === "status" ? [] : [ignored]);
      if (mine) return;
      // Nothing of it stays in the way of the publisher's own handshake.
      expect(s.session.encrypts(sender)).toBe(false);
      s.session.setPublisher(PUBLISHER);
      await s.accept();
      expect(s.session.state).toEqual({ state: "on", code: s.pub.code, first: true });
      expect(lines.join("\n")).not.toContain(s.session.epk);
    });
  });

  it("binds the direct path's identity and both fingerprints into the transcript", async () => {
    const s = await setup();
    const direct = { viewerFingerprint: "sha-256 AA:BB", publisherFingerprint: "sha-256 CC:DD" };
    s.session.bindDirect("direct-viewer", direct.viewerFingerprint, direct.publisherFingerprint);
    const forged = s.pub.accept({
      viewer: "direct-viewer",
      viewerEpk: s.session.epk,
      direct: { ...direct, publisherFingerprint: "sha-256 EE:FF" },
    });
    await s.session.receive(PUBLISHER, json(forged));
    expect(s.session.state).toEqual({ state: "refused", reason: "failed" });

    const t = await setup();
    t.session.bindDirect("direct-viewer", direct.viewerFingerprint, direct.publisherFingerprint);
    await t.session.receive(
      PUBLISHER,
      json(t.pub.accept({ viewer: "direct-viewer", viewerEpk: t.session.epk, direct })),
    );
    expect(t.session.state).toMatchObject({ state: "on" });
    const sent: Bytes[] = [];
    t.session.send(PUBLISHER, { kind: "list" }, (r) => sent.push(r), false);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    expect(t.pub.open(sent[0]!).message).toEqual({ kind: "list" });
  });

  it("a publisher that leaves restarts the keyed session", async () => {
    const s = await setup();
    await s.accept();
    s.session.publisherLeft("someone-else");
    expect(s.restarts()).toBe(0);
    s.session.publisherLeft(PUBLISHER);
    expect(s.restarts()).toBe(1);
    expect(s.session.state).toEqual({ state: "waiting" });
  });
});

describe("records", () => {
  it.each<[string, Array<[0 | 1, number]>, boolean[]]>([
    [
      "the same lane and sequence twice",
      [
        [0, 5],
        [0, 5],
      ],
      [true, false],
    ],
    [
      "64 behind the highest",
      [
        [0, 100],
        [0, 36],
      ],
      [true, false],
    ],
    [
      "63 behind and unseen",
      [
        [0, 100],
        [0, 37],
        [0, 37],
      ],
      [true, true, false],
    ],
    [
      "lanes are independent",
      [
        [0, 5],
        [1, 5],
        [1, 4],
        [0, 4],
      ],
      [true, true, true, true],
    ],
    [
      "older but inside the window, out of order",
      [
        [1, 3],
        [1, 1],
        [1, 2],
        [1, 1],
      ],
      [true, true, true, false],
    ],
  ])("replay: %s", async (_, records, want) => {
    const s = await setup();
    await s.accept();
    const got: boolean[] = [];
    for (const [lane, seq] of records) {
      got.push((await s.session.receive(PUBLISHER, s.pub.seal({ n: seq }, { lane, seq }))) !== null);
    }
    expect(got).toEqual(want);
  });

  it("drops a bad tag without moving the window, and records of other kinds", async () => {
    const s = await setup();
    await s.accept();
    expect(await s.session.receive(PUBLISHER, s.pub.seal({ n: 1 }, { seq: 9, tamper: true }))).toBeNull();
    expect(await s.session.receive(PUBLISHER, s.pub.seal({ n: 1 }, { seq: 1, kind: 118 }))).toBeNull();
    expect(await s.session.receive(PUBLISHER, s.pub.seal({ n: 1 }, { seq: 1, lane: 2 as 0 }))).toBeNull();
    expect(await s.session.receive(PUBLISHER, s.pub.seal({ n: 2 }, { seq: 1 }))).toEqual({ n: 2 });
  });

  it.each([
    ["a 10-byte message → 64", 10, 64],
    ["a 60-byte message fills 64 exactly", 60, 64],
    ["a 61-byte message → 128", 61, 128],
    ["a 1,020-byte message fills 1,024 exactly", 1020, 1024],
    ["a 1,021-byte message (1,025 with its length) → 2,048", 1021, 2048],
    ["a 3,000-byte message → 3,072", 3000, 3072],
  ])("padding: %s", async (_, size, padded) => {
    const s = await setup();
    await s.accept();
    const text = "x".repeat(size - 2);
    const sent: Bytes[] = [];
    s.session.send(PUBLISHER, text, (r) => sent.push(r), false);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    const opened = s.pub.open(sent[0]!);
    expect([opened.plain.length, opened.message]).toEqual([padded, text]);
    expect(await s.session.receive(PUBLISHER, s.pub.seal(text))).toBe(text);
  });

  it("plain data passes only while nothing asks for encryption", async () => {
    const s = await setup();
    expect(await s.session.receive(PUBLISHER, json({ type: "windows" }))).toEqual({ type: "windows" });
    s.session.markEncrypted(PUBLISHER);
    expect(await s.session.receive(PUBLISHER, json({ type: "windows" }))).toBeNull();
    expect(s.session.mayShow(PUBLISHER)).toBe(false);
    const r = await setup({ required: true });
    expect(await r.session.receive(PUBLISHER, json({ type: "windows" }))).toBeNull();
    expect(r.session.mayShow("anyone")).toBe(false);
  });
});

describe("security code", () => {
  it.each([
    ["eight zero bytes", new Uint8Array(32), "0000 0000 0000 0000"],
    ["all ones: 2^64 − 1 mod 10^16", new Uint8Array(32).fill(0xff), "6744 0737 0955 1615"],
  ])("of a digest starting with %s", (_, digest, code) => {
    expect(codeFromDigest(digest)).toBe(code);
  });

  it("of a known key", async () => {
    const pub = new ScreenPublisher({ authority: new Authority(seed(7)), seed: seed(1) });
    const code = await securityCode(crypto.subtle, pub.ik.raw);
    // The seed of 32 bytes of 0x01, worked out with the openssl command line.
    expect(code).toBe("9944 6109 3363 6348");
    expect(code).toBe(pub.code);
  });
});

describe("pins", () => {
  const stored = () => JSON.parse(localStorage.getItem(PINS_KEY)!);

  it("pins the first key, knows it again, and asks before a changed one", async () => {
    const first = await setup();
    await first.accept();
    expect(first.session.state).toEqual({ state: "on", code: first.pub.code, first: true });
    const pinned = base64url(first.pub.ik.raw);
    expect(stored()).toEqual({ [`viewer-1|${ROOM}`]: { key: pinned, since: 1_700_000_000_000 } });

    // Another connection of the same viewer: the suffix differs, the pin is the same.
    const again = await setup({ identity: "viewer-1-77ff" });
    expect(again.session.state).toEqual({ state: "waiting" });
    await again.accept();
    expect(again.session.state).toEqual({ state: "on", code: again.pub.code, first: false });

    const moved = await setup({ ikSeed: 3 });
    await moved.accept();
    expect(moved.session.state).toEqual({ state: "changed", code: moved.pub.code });
    expect(moved.session.mayShow(PUBLISHER)).toBe(true);
    expect(moved.session.maySend(PUBLISHER)).toBe(false);
    expect(moved.session.send(PUBLISHER, { kind: "list" }, () => {}, false)).toBe(false);
    expect(stored()[`viewer-1|${ROOM}`].key).toBe(pinned);
    moved.session.trust();
    expect(moved.session.state).toEqual({ state: "on", code: moved.pub.code, first: false });
    expect(stored()[`viewer-1|${ROOM}`].key).toBe(base64url(moved.pub.ik.raw));
  });

  it.each([
    ["text that is no JSON", () => localStorage.setItem(PINS_KEY, "{not json")],
    ["JSON that is no object", () => localStorage.setItem(PINS_KEY, "[1,2]")],
    [
      "a storage that throws",
      () =>
        vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
          throw new Error("denied");
        }),
    ],
  ])("unreadable pins (%s) count as empty", async (_, spoil) => {
    spoil();
    const s = await setup();
    expect(s.session.state).toEqual({ state: "off" });
    await s.accept();
    expect(s.session.state).toEqual({ state: "on", code: s.pub.code, first: true });
  });

  it("keeps other rooms' pins when writing one", async () => {
    localStorage.setItem(PINS_KEY, JSON.stringify({ "viewer-1|room-9": { key: "k", since: 1 }, odd: 5 }));
    const s = await setup();
    await s.accept();
    expect(Object.keys(stored()).sort()).toEqual(["odd", `viewer-1|${ROOM}`, "viewer-1|room-9"]);
  });
});

describe("waiting", () => {
  it("a required session with no publisher key is refused after 60 s", async () => {
    vi.useFakeTimers();
    const s = await setup({ required: true });
    expect(s.session.state).toEqual({ state: "waiting" });
    vi.advanceTimersByTime(WAIT_MS - 1);
    expect(s.session.state).toEqual({ state: "waiting" });
    vi.advanceTimersByTime(1);
    expect(s.session.state).toEqual({ state: "refused", reason: "required" });
    await s.accept();
    expect(s.session.state).toEqual({ state: "refused", reason: "required" });
  });

  it("an encrypting publisher arms the timer; its key clears it", async () => {
    vi.useFakeTimers();
    const s = await setup({ answer: { screen_e2ee: null } });
    const t = await setup();
    t.session.markEncrypted(PUBLISHER);
    await t.accept();
    vi.advanceTimersByTime(WAIT_MS);
    expect(t.session.state).toMatchObject({ state: "on" });
    s.session.markEncrypted(PUBLISHER);
    vi.advanceTimersByTime(WAIT_MS);
    expect(s.session.state).toEqual({ state: "refused", reason: "required" });
  });

  it("says nothing after dispose", async () => {
    vi.useFakeTimers();
    const s = await setup({ required: true });
    const seen = s.states.length;
    s.session.dispose();
    vi.advanceTimersByTime(WAIT_MS);
    await s.accept();
    expect(s.states).toHaveLength(seen);
  });
});

describe("sealed file streams", () => {
  const FILE = { id: "drag-1", path: "photos/a b.png" };
  const data = (size: number) => {
    const out = Buffer.alloc(size);
    for (let i = 0; i < size; i++) out[i] = (i * 7) & 0xff;
    return out;
  };

  it.each([
    [0, 0],
    [1, 47],
    [65_536, 65_582],
    [65_537, 65_629],
    [200_000, 200_184],
  ])("a file of %i bytes is declared as %i", (size, declared) => {
    expect(declaredFileSize(size)).toBe(declared);
  });

  it("a 200 KB file goes to the publisher in pieces of any size", async () => {
    const s = await setup();
    await s.accept();
    const content = data(200_000);
    const writer = await s.session.fileStream(PUBLISHER, FILE, content.length);
    if (!writer.ok) throw new Error(writer.error);
    const parts: Uint8Array[] = [];
    for (let at = 0; at < content.length; at += 70_001) {
      const r = await writer.value.write(content.subarray(at, at + 70_001));
      if (!r.ok) throw new Error(r.error);
      parts.push(r.value);
    }
    const last = await writer.value.end();
    if (!last.ok) throw new Error(last.error);
    const bytes = Buffer.concat([...parts, last.value]);
    expect(bytes.length).toBe(writer.value.size);
    const got = s.pub.openFileStream(writer.value.attributes.sealed, bytes);
    expect({ ...got, data: got.data.equals(content) }).toEqual({ ...FILE, data: true, records: 4 });
    // The header took lane 0's message counter.
    const sent: Bytes[] = [];
    s.session.send(PUBLISHER, { kind: "list" }, (r) => sent.push(r), false);
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    expect(s.pub.open(sent[0]!).seq).toBe(1n);
  });

  it("refuses more or fewer bytes than declared", async () => {
    const s = await setup();
    await s.accept();
    const w = await s.session.fileStream(PUBLISHER, FILE, 10);
    if (!w.ok) throw new Error(w.error);
    expect(await w.value.write(data(11))).toEqual({ ok: false, error: "file longer than declared" });
    await w.value.write(data(9));
    expect(await w.value.end()).toEqual({ ok: false, error: "file shorter than declared" });
    expect((await (await setup()).session.fileStream(PUBLISHER, FILE, 1)).ok).toBe(false);
  });

  async function readAll(s: Setup, sealed: string, bytes: Buffer, step: number) {
    const reader = await s.session.openFileStream(PUBLISHER, { sealed });
    if (!reader.ok) return reader;
    const out: Uint8Array[] = [];
    for (let at = 0; at < bytes.length; at += step) {
      const r = await reader.value.write(bytes.subarray(at, at + step));
      if (!r.ok) return r;
      out.push(r.value);
    }
    const end = await reader.value.end();
    if (!end.ok) return end;
    return {
      ok: true,
      id: reader.value.id,
      path: reader.value.path,
      data: Buffer.concat(out).toString("base64"),
    };
  }

  it("a 200 KB file comes from the publisher, whatever the chunking", async () => {
    const s = await setup();
    await s.accept();
    const content = data(200_000);
    for (const step of [1_000, 65_582, 300_000]) {
      const { sealed, bytes } = s.pub.fileStream(FILE, content);
      expect(await readAll(s, sealed, bytes, step)).toEqual({
        ok: true,
        ...FILE,
        data: content.toString("base64"),
      });
    }
  });

  it.each([
    ["records out of order", { reorder: true }, "file record out of order"],
    ["a stream cut inside its last record", { cut: 10 }, "file stream truncated"],
    ["a stream cut inside a length", { cut: 200_000 + 4 * 46 - 65_582 * 3 - 2 }, "file stream truncated"],
  ])("%s fails", async (_, fault, error) => {
    const s = await setup();
    await s.accept();
    const { sealed, bytes } = s.pub.fileStream(FILE, data(200_000), fault);
    expect(await readAll(s, sealed, bytes, 50_000)).toEqual({ ok: false, error });
  });

  it("refuses headers and records that are not the publisher's file records", async () => {
    const s = await setup();
    await s.accept();
    const { sealed, bytes } = s.pub.fileStream(FILE, data(1_000));
    expect(await readAll(s, "AAAA", bytes, 2_000)).toEqual({
      ok: false,
      error: "sealed file header not readable",
    });
    // a header replayed after it was opened once
    expect((await readAll(s, sealed, bytes, 2_000)).ok).toBe(true);
    expect((await readAll(s, sealed, bytes, 2_000)).ok).toBe(false);
    const odd = Buffer.from(bytes);
    odd.writeUInt32BE(41, 0);
    const next = s.pub.fileStream(FILE, data(1_000));
    expect(await readAll(s, next.sealed, odd, 2_000)).toEqual({
      ok: false,
      error: "file record of a wrong length",
    });
    const flipped = s.pub.fileStream(FILE, data(1_000));
    flipped.bytes[flipped.bytes.length - 1]! ^= 1;
    expect(await readAll(s, flipped.sealed, flipped.bytes, 2_000)).toEqual({
      ok: false,
      error: "file record does not verify",
    });
  });
});
