// File transfer against the fake room through a real live session, and with the test
// publisher's sealed streams on real Web Crypto.
import { webcrypto } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Authority, ScreenPublisher } from "../../../../tests/peers/screen-publisher/publisher.mjs";
import type { MockBridge } from "../../core/mockBridge";
import { installMockBridge } from "../../core/testing";
import { createScreenCrypto, declaredFileSize } from "../e2ee/session";
import { FakeParticipant, FakeRoom, FakeTrack } from "../session/fakeRoom";
import { DESKTOP_TOPIC, FILES_TOPIC } from "../session/room";
import { LiveSession } from "../session/session";
import { MAX_BYTES, normalisePath, readDragItems } from "./model";
import { RemoteFiles } from "./transfer";

const ROOM = "room-1";
const VIEWER = "viewer-1";
const PUB = "publisher-1";
const ID = "drop-abababababababab";
const MiB = 1024 * 1024;
const CAPABILITY = { kind: "publisher_status", files: { protocol: "v1", drop: true, drag_out: true } };
const crypto = webcrypto as unknown as Crypto;

const tick = () => new Promise<void>((resolve) => setImmediate(resolve));
// Real Web Crypto works off the page's thread, so a loaded machine needs more rounds: the bound is
// ten seconds of real time, which fake timers leave alone.
async function until(what: () => boolean): Promise<void> {
  const deadline = process.hrtime.bigint() + 10_000_000_000n;
  while (process.hrtime.bigint() < deadline) {
    if (what()) return;
    await tick();
  }
  throw new Error("never happened");
}
const settle = async () => {
  for (let i = 0; i < 40; i++) await tick();
};

const bytes = (size: number, seed = 1) => {
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i++) out[i] = (i * 7 + seed) & 0xff;
  return out;
};

let bridge: MockBridge;
let env: Awaited<ReturnType<typeof setup>> | null;

interface Setup {
  sealed?: boolean;
  name?: string;
  join?: boolean;
}

async function setup({ sealed = false, name = "Ada", join = true }: Setup = {}) {
  const authority = new Authority(new Uint8Array(32).fill(7));
  const peer = new ScreenPublisher({
    authority,
    identity: PUB,
    room: ROOM,
    seed: new Uint8Array(32).fill(1),
  });
  bridge.answer("livekit_token", {
    url: "wss://media.test",
    token: "tok",
    identity: VIEWER,
    room: ROOM,
    ...(sealed ? { screen_e2ee: { authority: authority.publicKey, required: false } } : {}),
  });
  let room: FakeRoom | null = null;
  const gate = { inputEnabled: true, filesPlanBlocked: false, controlling: true };
  let started = 0;
  let files: RemoteFiles | null = null;
  const session = new LiveSession({
    target: { kind: "agent", id: "ada" },
    caps: async () => ({ webrtc: true, canEncrypt: sealed, receivableCodecs: ["h264"], canGoDirect: false }),
    rooms: async () => (o, e) => (room = new FakeRoom(o, e)),
    onPublisherMessage: (m) => files?.handle(m),
    onReset: () => files?.reset(),
    onFileStream: (stream, sender) => void files?.incoming(stream, sender),
    ...(sealed ? { crypto: (o) => createScreenCrypto({ ...o, crypto }) } : {}),
    direct: "off",
  });
  files = new RemoteFiles({
    link: session,
    agentName: () => name,
    gate: () => gate,
    random: (b) => b.fill(0xab),
    onDragStarted: () => started++,
  });
  void session.start();
  await until(() => room?.connected === true);
  const r = room!;
  const publisher = new FakeParticipant(PUB, [
    new FakeTrack("t1", sealed ? "desktop+e2ee" : "desktop", "h264", sealed),
  ]);
  // Publisher messages: sealed records for an encrypting publisher.
  const say = (m: unknown) => {
    if (sealed) r.receiveBytes(peer.seal(m), publisher, FILES_TOPIC);
    else r.receive(m, publisher, FILES_TOPIC);
  };
  if (join) {
    r.join(publisher);
    if (sealed) {
      const accept = peer.accept({ viewer: VIEWER, viewerEpk: session.fileCrypto!.epk });
      r.receiveBytes(new TextEncoder().encode(JSON.stringify(accept)), publisher, DESKTOP_TOPIC);
      await until(() => session.encryption.value.state === "on");
    }
    say(CAPABILITY);
    await until(() => files!.capability.value !== null);
  }
  // What the viewer sent on the files topic, opened when sealed.
  const sent = () =>
    sealed
      ? r.sentBytes
          .filter((s) => s.topic === FILES_TOPIC)
          .map((s) => peer.open(s.payload).message as Record<string, unknown>)
      : r.sent.filter((s) => s.topic === FILES_TOPIC).map((s) => s.message);
  const kinds = () => sent().map((m) => m["kind"]);
  const logs = () => bridge.callsOf("desktop_files_log").map((c) => (c as { line: string }).line);
  const writes = () =>
    bridge.calls
      .filter((c) => c.cmd === "remote_file_write")
      .map(
        (c) =>
          ({ ...Object.fromEntries(c.headers), size: c.bytes?.length ?? -1, bytes: c.bytes! }) as Record<
            string,
            string
          > & { size: number; bytes: Uint8Array },
      );
  return {
    session,
    files,
    room: r,
    publisher,
    peer,
    gate,
    say,
    sent,
    kinds,
    logs,
    writes,
    started: () => started,
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  bridge = installMockBridge();
  bridge
    .answer("livekit_diagnostics", null)
    .answer("desktop_files_log", null)
    .answer("remote_file_write", null)
    .answer("remote_dir_create", null)
    .answer("start_file_drag", null);
  env = null;
});
afterEach(async () => {
  env?.files.dispose();
  await env?.session.dispose();
  vi.useRealTimers();
});

// ---------------------------------------------------------------- dropping on the picture

function manifest(
  items: Array<{ path: string; size?: number; dir?: boolean }>,
  contents: Record<string, Buffer> = {},
) {
  const full = items.map((i, n) => ({
    path: i.path,
    size: i.size ?? 0,
    dir: i.dir ?? false,
    source: `src-${n}`,
  }));
  bridge.answer("file_drop_manifest", {
    items: full,
    totalBytes: full.reduce((s, i) => s + (i.dir ? 0 : i.size), 0),
    skipped: 0,
  });
  bridge.answer("file_drop_read", (args: unknown) => {
    const { source, offset, len } = args as { source: string; offset: number; len: number };
    const item = full.find((i) => i.source === source)!;
    const data = contents[item.path] ?? bytes(item.size);
    const part = data.subarray(offset, offset + len);
    return part.buffer.slice(part.byteOffset, part.byteOffset + part.length);
  });
}

async function begun(e: Awaited<ReturnType<typeof setup>>, point = { nx: 0.25, ny: 0.5 }) {
  const done = e.files.dropAt(point);
  await until(() => e.kinds().includes("file_drop_begin"));
  return { done };
}

describe("dropping files on the picture", () => {
  it("one empty a.txt: one stream without chunks, no read, the dropped text with the agent's name", async () => {
    const e = (env = await setup());
    manifest([{ path: "a.txt" }]);
    const { done } = await begun(e);
    expect(e.sent()[0]).toEqual({
      kind: "file_drop_begin",
      id: ID,
      nx: 0.25,
      ny: 0.5,
      total_bytes: 0,
      items: [{ path: "a.txt", size: 0, dir: false }],
    });
    expect(e.files.notice.value).toEqual({
      tone: "progress",
      text: "Sending a.txt to Ada’s computer…",
      progress: 1,
    });
    e.say({ type: "file_drop_status", id: ID, state: "accepted" });
    await until(() => e.room.streams.length === 1 && e.room.streams[0]!.closed);
    expect(e.room.streams[0]).toEqual({
      options: {
        topic: FILES_TOPIC,
        name: "a.txt",
        size: 0,
        attributes: { id: ID, path: "a.txt" },
        to: [PUB],
      },
      chunks: [],
      closed: true,
    });
    e.say({ type: "file_drop_status", id: ID, state: "delivered", target: "" });
    await done;
    expect(bridge.callsOf("file_drop_read")).toEqual([]);
    expect(e.files.notice.value).toEqual({ tone: "done", text: "Dropped a.txt on Ada’s computer." });
    expect(e.logs().filter((l) => l.startsWith("dropLocal:")).length).toBeGreaterThan(2);
    expect(e.logs()).toContain("notice done: Dropped a.txt on Ada’s computer.");
    expect(e.logs()).toContain("publisher_status files=v1 drop=true drag_out=true");
    vi.advanceTimersByTime(3_500);
    expect(e.files.notice.value).toBeNull();
  });

  it("a folder of three files counts one item and goes in 262,144-byte reads, in manifest order", async () => {
    const e = (env = await setup({ name: "" }));
    const big = bytes(300_000);
    manifest(
      [
        { path: "photos", dir: true },
        { path: "photos/b.png", size: 300_000 },
        { path: "photos/a.png", size: 3 },
        { path: "photos/c", size: 0 },
      ],
      { "photos/b.png": big },
    );
    const { done } = await begun(e);
    expect(e.files.notice.value?.text).toBe("Sending 1 item to the Agent’s computer…");
    e.say({ type: "file_drop_status", id: ID, state: "accepted" });
    await until(() => e.room.streams.length === 3 && e.room.streams[2]!.closed);
    expect(bridge.callsOf("file_drop_read")).toEqual([
      { source: "src-1", offset: 0, len: 262_144 },
      { source: "src-1", offset: 262_144, len: 300_000 - 262_144 },
      { source: "src-2", offset: 0, len: 3 },
    ]);
    expect(
      e.room.streams.map((s) => [s.options.name, s.options.attributes?.["path"], s.options.size]),
    ).toEqual([
      ["b.png", "photos/b.png", 300_000],
      ["a.png", "photos/a.png", 3],
      ["c", "photos/c", 0],
    ]);
    expect(Buffer.concat(e.room.streams[0]!.chunks).equals(big)).toBe(true);
    expect(e.files.notice.value?.progress).toBe(1);
    e.say({ type: "file_drop_status", id: ID, state: "delivered", target: "Desktop" });
    await done;
    expect(e.files.notice.value?.text).toBe("Dropped 1 item in Desktop on the Agent’s computer.");
  });

  it.each([
    ["outside the picture", ["outside"], "Drop onto the desktop picture itself."],
    [
      "files need a paid plan",
      ["plan", "viewOnly", "notControlling"],
      "Moving files to and from an Agent’s computer comes with paid plans. See Plan & spending in Settings.",
    ],
    [
      "view only",
      ["viewOnly", "notControlling"],
      "This screen is view only, so files can’t be dropped on it.",
    ],
    [
      "not controlling",
      ["notControlling", "noPublisher"],
      "Take control of the desktop to drop files on it.",
    ],
    ["no publisher yet", ["noPublisher"], "The Agent’s desktop isn’t connected yet. Try again in a moment."],
  ])("%s comes before the later checks", async (_, fails, text) => {
    const e = (env = await setup({ join: !fails.includes("noPublisher") }));
    if (fails.includes("noPublisher")) e.files.handle(CAPABILITY);
    e.gate.filesPlanBlocked = fails.includes("plan");
    e.gate.inputEnabled = !fails.includes("viewOnly");
    e.gate.controlling = !fails.includes("notControlling");
    manifest([{ path: "a.txt" }]);
    await e.files.dropAt(fails.includes("outside") ? null : { nx: 0.5, ny: 0.5 });
    expect(e.files.notice.value).toEqual({ tone: "error", text });
    expect(bridge.callsOf("file_drop_manifest")).toEqual([]);
    expect(e.kinds()).toEqual([]);
    vi.advanceTimersByTime(5_999);
    expect(e.files.notice.value).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(e.files.notice.value).toBeNull();
  });

  it("says the manifest's failure or that nothing could be read, and sends nothing", async () => {
    const e = (env = await setup());
    bridge.rejectOnce("file_drop_manifest", "too_many");
    await e.files.dropAt({ nx: 0.5, ny: 0.5 });
    expect(e.files.notice.value?.text).toBe("That’s more than 5,000 items — send fewer at once.");
    manifest([]);
    await e.files.dropAt({ nx: 0.5, ny: 0.5 });
    expect(e.files.notice.value?.text).toMatch(/^Vantor Chat couldn’t read those files\./);
    expect(e.kinds()).toEqual([]);
  });

  it("waits 15 s for an answer to the begin, and streams nothing without one", async () => {
    const e = (env = await setup());
    manifest([{ path: "a.txt", size: 4 }]);
    const { done } = await begun(e);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(e.files.notice.value?.tone).toBe("progress");
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(e.files.notice.value?.text).toBe("The Agent’s computer didn’t answer. Try again.");
    expect(e.room.streams).toEqual([]);
  });

  it("a second drop while one is under way is refused as busy", async () => {
    const e = (env = await setup());
    manifest([{ path: "a.txt", size: 4 }]);
    await begun(e);
    await e.files.dropAt({ nx: 0.5, ny: 0.5 });
    expect(e.files.notice.value?.text).toBe("Another drop is still arriving. Try again in a moment.");
    expect(bridge.callsOf("file_drop_manifest")).toHaveLength(1);
    expect(e.kinds()).toEqual(["file_drop_begin"]);
  });

  it("a control refusal while waiting refuses the drop as another viewer's", async () => {
    const e = (env = await setup());
    manifest([{ path: "a.txt", size: 4 }]);
    const { done } = await begun(e);
    e.room.receive(
      { kind: "control_status", granted: false, reason: "another_viewer" },
      e.publisher,
      DESKTOP_TOPIC,
    );
    await done;
    expect(e.files.notice.value?.text).toBe(
      "Someone else is controlling this desktop, so the drop wasn’t sent.",
    );
    expect(e.room.streams).toEqual([]);
  });

  it.each([
    ["not_permitted", "Only the Agent’s own team can move files to their computer."],
    ["too_large", "That’s more than 2 GB — send fewer files at once."],
    ["too_many", "That’s more than 5,000 items — send fewer at once."],
    ["no_space", "The Agent’s computer doesn’t have room for those files."],
    ["busy", "Another drop is still arriving. Try again in a moment."],
    ["invalid_path", "Some of those names can’t be used on the Agent’s computer."],
    ["control_lost", "Someone else took control, so the drop stopped."],
    ["another_viewer", "Someone else is controlling this desktop, so the drop wasn’t sent."],
    ["stalled", "The transfer stopped arriving, so it was cancelled."],
    ["drop_refused", "That spot doesn’t accept files. The files weren’t moved."],
    ["no_drop_target", "Nothing there accepts files."],
    ["toString", "The files couldn’t be dropped there."],
    ["", "The files couldn’t be dropped there."],
  ])("reason %j reads %j, refused at the begin or failed at the end", async (reason, text) => {
    const e = (env = await setup());
    manifest([{ path: "a.txt" }]);
    let { done } = await begun(e);
    e.say({ type: "file_drop_status", id: ID, state: "refused", reason });
    await done;
    expect(e.files.notice.value).toEqual({ tone: "error", text });
    expect(e.room.streams).toEqual([]);
    done = e.files.dropAt({ nx: 0.5, ny: 0.5 });
    await until(() => e.kinds().filter((k) => k === "file_drop_begin").length === 2);
    e.say({ type: "file_drop_status", id: ID, state: "accepted" });
    await until(() => e.room.streams.length === 1);
    e.say({ type: "file_drop_status", id: ID, state: "failed", reason });
    await done;
    expect(e.files.notice.value).toEqual({ tone: "error", text });
  });

  it.each([
    ["an empty read before the end", () => new ArrayBuffer(0)],
    ["a failed read", () => Promise.reject("unreadable")],
  ])("%s cancels the drop on the publisher", async (_, answer) => {
    const e = (env = await setup());
    manifest([{ path: "a.txt", size: 10 }]);
    bridge.answer("file_drop_read", answer);
    const { done } = await begun(e);
    e.say({ type: "file_drop_status", id: ID, state: "accepted" });
    await done;
    expect(e.kinds()).toEqual(["file_drop_begin", "file_drop_cancel"]);
    expect(e.sent()[1]).toEqual({ kind: "file_drop_cancel", id: ID });
    expect(e.files.notice.value?.text).toBe("A file couldn’t be read, so the drop was cancelled.");
  });

  it("waits 60 s for the delivery", async () => {
    const e = (env = await setup());
    manifest([
      { path: "a.txt", size: 2 },
      { path: "b.txt", size: 2 },
    ]);
    const { done } = await begun(e);
    expect(e.files.notice.value?.text).toBe("Sending 2 items to Ada’s computer…");
    e.say({ type: "file_drop_status", id: ID, state: "accepted" });
    await until(() => e.room.streams.filter((s) => s.closed).length === 2);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(e.files.notice.value?.tone).toBe("progress");
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(e.files.notice.value?.text).toBe("The Agent’s computer didn’t answer. Try again.");
  });
});

// ---------------------------------------------------------------- dragging out of the picture

describe("incoming item paths", () => {
  it.each([
    ["photos/a.png", "photos/a.png"],
    ["photos/", "photos"],
    [".x", ".x"],
    ["a/.config/b", "a/.config/b"],
    ["a/../b", null],
    ["..", null],
    ["./a", null],
    ["/etc/passwd", null],
    ["a\\b", null],
    ["a//b", null],
    ["", null],
    ["a/b\u0007", null],
    ["a\u007fb", null],
    [`${"x".repeat(255)}/y`, `${"x".repeat(255)}/y`],
    [`${"x".repeat(256)}`, null],
    [`${"a/".repeat(2_048)}b`, null],
  ])("%j → %j", (path, want) => expect(normalisePath(path)).toBe(want));

  it("drops bad sizes and repeated paths, and ignores drags too big to take", () => {
    expect(
      readDragItems([
        { path: "a", size: 1 },
        { path: "b", size: -1 },
        { path: "c", size: Infinity },
        { path: "d", size: "5" },
        { path: "a/", size: 2 },
        { path: "e", size: 0, dir: true },
      ]),
    ).toEqual({
      items: [
        { path: "a", size: 1, dir: false },
        { path: "e", size: 0, dir: true },
      ],
      total: 1,
    });
    const many = (n: number) => Array.from({ length: n }, (_, i) => ({ path: `f${i}`, size: 1 }));
    expect(readDragItems(many(5_000))?.items).toHaveLength(5_000);
    expect(readDragItems(many(5_001))).toBeNull();
    expect(readDragItems([{ path: "big", size: MAX_BYTES }])?.total).toBe(MAX_BYTES);
    expect(
      readDragItems([
        { path: "big", size: MAX_BYTES },
        { path: "one", size: 1 },
      ]),
    ).toBeNull();
    expect(readDragItems([{ path: "../x", size: 1 }])).toBeNull();
  });
});

describe("dragging files out of the picture", () => {
  const DRAG = "drag-7";
  async function dragOut(e: Awaited<ReturnType<typeof setup>>, items: unknown[], id = DRAG) {
    e.files.pressed(true);
    e.say({ type: "remote_file_drag", id, items });
    await settle();
  }
  function streamIn(
    e: Awaited<ReturnType<typeof setup>>,
    path: string,
    chunks: Uint8Array[],
    opts: { id?: string; from?: string } = {},
  ) {
    const size = chunks.reduce((s, c) => s + c.length, 0);
    e.room.streamIn(
      {
        id: `s-${path}`,
        topic: FILES_TOPIC,
        name: path.split("/").pop()!,
        size,
        attributes: { id: opts.id ?? DRAG, path },
      },
      chunks,
      opts.from ?? PUB,
    );
  }

  it("takes a drag only while the button is held, and a refusal only as its text", async () => {
    const e = (env = await setup());
    e.say({ type: "remote_file_drag", id: DRAG, items: [{ path: "a", size: 1 }] });
    await settle();
    expect(e.kinds()).toEqual([]);
    e.files.pressed(true);
    e.say({ type: "remote_file_drag", id: DRAG, refused: "not_permitted" });
    await settle();
    expect(e.files.notice.value?.text).toBe("Only the Agent’s own team can move files to their computer.");
    expect(e.kinds()).toEqual([]);
  });

  it.each([
    ["5,001 items", Array.from({ length: 5_001 }, (_, i) => ({ path: `f${i}`, size: 1 })), null],
    [
      "5,000 items",
      Array.from({ length: 5_000 }, (_, i) => ({ path: `f${i}`, size: 1 })),
      "remote_file_fetch",
    ],
    [
      "over 2^31 bytes",
      [
        { path: "a", size: MAX_BYTES },
        { path: "b", size: 1 },
      ],
      null,
    ],
    ["64 MiB", [{ path: "a", size: 64 * MiB }], "remote_file_fetch"],
    ["just over 64 MiB", [{ path: "a", size: 64 * MiB + 1 }], null],
    ["only bad paths", [{ path: "../a", size: 1 }], null],
  ])("%s: fetched at once? %s", async (_, items, fetched) => {
    const e = (env = await setup());
    await dragOut(e, items);
    expect(e.kinds()).toEqual(fetched ? [fetched] : []);
  });

  it("writes each file in pieces, the last one marked, and starts the native drag after leaving", async () => {
    const e = (env = await setup());
    const a = bytes(262_144, 3);
    const b = Buffer.from("hello");
    await dragOut(e, [
      { path: "photos", size: 0, dir: true },
      { path: "photos/a b.bin", size: a.length },
      { path: "photos/b.txt", size: 5 },
      { path: "c", size: 0 },
      { path: "../escape", size: 1 },
    ]);
    expect(e.sent()).toEqual([{ kind: "remote_file_fetch", id: DRAG }]);
    streamIn(e, "photos/a b.bin", [
      a.subarray(0, 100_000),
      a.subarray(100_000, 200_000),
      a.subarray(200_000),
    ]);
    streamIn(e, "photos/b.txt", [b.subarray(0, 3), b.subarray(3)]);
    streamIn(e, "c", []);
    // Not for this drag: another participant, another id, an unlisted path, a path already taken.
    streamIn(e, "photos/b.txt", [b], { from: "someone-else" });
    streamIn(e, "photos/b.txt", [b], { id: "drag-old" });
    streamIn(e, "../escape", [Buffer.from("x")]);
    streamIn(e, "c", [Buffer.from("again")]);
    await until(() => e.writes().length === 4);
    await settle();
    // Per file in order; files may interleave.
    const of = (path: string) =>
      e
        .writes()
        .filter((w) => w["x-vantor-path"] === path)
        .map((w) => [w["x-vantor-id"], w["x-vantor-first"], w["x-vantor-last"], w.size]);
    expect(of("photos%2Fa%20b.bin")).toEqual([
      [DRAG, "1", "0", 262_144],
      // the file ended on a piece boundary
      [DRAG, "0", "1", 0],
    ]);
    expect(of("photos%2Fb.txt")).toEqual([[DRAG, "1", "1", 5]]);
    expect(of("c")).toEqual([[DRAG, "1", "1", 0]]);
    const first = e.writes().find((w) => w["x-vantor-path"] === "photos%2Fa%20b.bin")!;
    expect(Buffer.from(first.bytes).equals(a)).toBe(true);
    e.say({ type: "remote_file_fetch_status", id: DRAG, state: "done", files: 3 });
    await e.files.leftWindow({ x: -1, y: 40 });
    expect(e.sent()).toEqual([
      { kind: "remote_file_fetch", id: DRAG },
      { kind: "remote_file_drag_leave", id: DRAG },
    ]);
    expect(bridge.callsOf("remote_dir_create")).toEqual([{ id: DRAG, path: "photos" }]);
    expect(bridge.callsOf("start_file_drag")).toEqual([{ id: DRAG, names: ["photos", "c"] }]);
    expect(e.files.notice.value).toBeNull();
    expect(e.started()).toBe(1);
    // The native drag has the button: a second leave does nothing.
    await e.files.leftWindow();
    expect(bridge.callsOf("start_file_drag")).toHaveLength(1);
  });

  it.each([
    ["a file that arrives 1 byte short", [Buffer.alloc(9)], "truncated"],
    ["a file longer than listed", [Buffer.alloc(6), Buffer.alloc(5)], "write_failed"],
  ])("%s fails the whole drag", async (_, chunks, reason) => {
    const e = (env = await setup());
    await dragOut(e, [
      { path: "a", size: 10 },
      { path: "b", size: 1 },
    ]);
    streamIn(e, "a", chunks);
    streamIn(e, "b", [Buffer.from("b")]);
    e.say({ type: "remote_file_fetch_status", id: DRAG, state: "done", files: 2 });
    await e.files.leftWindow();
    expect(e.files.notice.value).toEqual({
      tone: "error",
      text: "Those files couldn’t be brought over from the Agent’s computer.",
    });
    expect(e.logs().some((l) => l.includes(`reason=${reason}`))).toBe(true);
    expect(bridge.callsOf("start_file_drag")).toEqual([]);
  });

  it("a failed write or fetch fails the drag", async () => {
    const e = (env = await setup());
    bridge.rejectOnce("remote_file_write", "bad_path");
    await dragOut(e, [{ path: "a", size: 1 }]);
    streamIn(e, "a", [Buffer.from("a")]);
    await until(() => e.logs().some((l) => l.includes("reason=write_failed")));
    await dragOut(e, [{ path: "a", size: 1 }], "drag-8");
    e.say({ type: "remote_file_fetch_status", id: "drag-8", state: "failed" });
    await e.files.leftWindow();
    expect(e.logs().some((l) => l.includes("id=drag-8 reason=fetch_failed"))).toBe(true);
    expect(e.files.notice.value?.text).toBe(
      "Those files couldn’t be brought over from the Agent’s computer.",
    );
  });

  it("a 100 MiB drag is fetched only after leaving, and waits up to 600 s with progress", async () => {
    const e = (env = await setup());
    await dragOut(e, [{ path: "big", size: 100 * MiB }]);
    expect(e.kinds()).toEqual([]);
    const done = e.files.leftWindow();
    expect(e.kinds()).toEqual(["remote_file_drag_leave", "remote_file_fetch"]);
    expect(e.files.notice.value).toEqual({ tone: "progress", text: "Bringing the files over…", progress: 0 });
    // A stream still arriving.
    e.room.handlers.get(FILES_TOPIC)!(
      {
        info: {
          id: "s",
          topic: FILES_TOPIC,
          name: "big",
          size: 100 * MiB,
          attributes: { id: DRAG, path: "big" },
        },
        chunks: (async function* () {
          yield Buffer.alloc(MiB);
          await new Promise(() => {});
        })(),
      },
      PUB,
    );
    await until(() => (e.files.notice.value?.progress ?? 0) > 0);
    expect(e.files.notice.value?.progress).toBeCloseTo(0.01);
    await vi.advanceTimersByTimeAsync(599_999);
    expect(e.files.notice.value?.tone).toBe("progress");
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(e.files.notice.value?.text).toBe(
      "Those files couldn’t be brought over from the Agent’s computer.",
    );
  });

  it("a small drag waits 10 s after leaving", async () => {
    const e = (env = await setup());
    await dragOut(e, [{ path: "a", size: 1 }]);
    const done = e.files.leftWindow();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(bridge.callsOf("start_file_drag")).toEqual([]);
    expect(e.files.notice.value).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(e.files.notice.value?.tone).toBe("error");
  });

  it.each([
    [
      "the button released meanwhile",
      "release",
      { tone: "done", text: "Files are ready — drag them out again while holding the mouse button." },
    ],
    [
      "the native drag failing",
      "reject",
      { tone: "error", text: "Couldn’t start dragging those files here." },
    ],
  ])("%s", async (_, how, notice) => {
    const e = (env = await setup());
    if (how === "reject") bridge.reject("start_file_drag", "no_drag");
    await dragOut(e, [{ path: "a", size: 1 }]);
    const done = e.files.leftWindow();
    if (how === "release") e.files.pressed(false);
    streamIn(e, "a", [Buffer.from("a")]);
    e.say({ type: "remote_file_fetch_status", id: DRAG, state: "done", files: 1 });
    await done;
    expect(e.files.notice.value).toEqual(notice);
    expect(bridge.callsOf("start_file_drag")).toHaveLength(how === "reject" ? 1 : 0);
    expect(e.started()).toBe(0);
  });

  it("a new publisher drops the drag and the capability", async () => {
    const e = (env = await setup());
    await dragOut(e, [{ path: "a", size: 1 }]);
    e.room.leave(e.publisher);
    expect(e.files.capability.value).toBeNull();
    await e.files.leftWindow();
    expect(e.kinds()).toEqual(["remote_file_fetch"]);
    expect(e.files.notice.value).toBeNull();
  });
});

describe("an encrypting publisher", () => {
  it("gets each dropped file sealed in a stream named file", async () => {
    const e = (env = await setup({ sealed: true }));
    const data = bytes(70_000, 5);
    manifest([{ path: "notes/a.bin", size: data.length }], { "notes/a.bin": data });
    const { done } = await begun(e);
    expect(e.sent()[0]).toMatchObject({ kind: "file_drop_begin", id: ID, total_bytes: 70_000 });
    expect(e.room.sent.filter((s) => s.topic === FILES_TOPIC)).toEqual([]);
    e.say({ type: "file_drop_status", id: ID, state: "accepted" });
    await until(() => e.room.streams[0]?.closed === true);
    const stream = e.room.streams[0]!;
    expect(stream.options).toMatchObject({
      topic: FILES_TOPIC,
      name: "file",
      size: declaredFileSize(70_000),
      to: [PUB],
    });
    expect(Object.keys(stream.options.attributes ?? {})).toEqual(["sealed"]);
    const got = e.peer.openFileStream(stream.options.attributes!["sealed"]!, Buffer.concat(stream.chunks));
    expect({ id: got.id, path: got.path, same: got.data.equals(data) }).toEqual({
      id: ID,
      path: "notes/a.bin",
      same: true,
    });
    e.say({ type: "file_drop_status", id: ID, state: "delivered", target: "Documents" });
    await done;
    expect(e.files.notice.value?.text).toBe("Dropped notes/a.bin in Documents on Ada’s computer.");
  });

  it("sends its files sealed; plain or unreadable ones are not taken", async () => {
    const e = (env = await setup({ sealed: true }));
    const data = bytes(300_000, 9);
    e.files.pressed(true);
    e.say({ type: "remote_file_drag", id: "drag-s", items: [{ path: "x/y.bin", size: data.length }] });
    await until(() => e.kinds().includes("remote_file_fetch"));
    // a plain stream naming the file is nobody's
    e.room.streamIn(
      { id: "p", topic: FILES_TOPIC, name: "y.bin", size: 1, attributes: { id: "drag-s", path: "x/y.bin" } },
      [Buffer.from("x")],
      PUB,
    );
    const { sealed, bytes: body } = e.peer.fileStream({ id: "drag-s", path: "x/y.bin" }, data);
    e.room.streamIn(
      { id: "s", topic: FILES_TOPIC, name: "file", size: body.length, attributes: { sealed } },
      [body.subarray(0, 100_000), body.subarray(100_000)],
      PUB,
    );
    await until(() => e.writes().some((w) => w["x-vantor-last"] === "1"));
    expect(Buffer.concat(e.writes().map((w) => w.bytes)).equals(data)).toBe(true);
    expect(e.writes().map((w) => [w["x-vantor-path"], w["x-vantor-first"], w["x-vantor-last"]])).toEqual([
      ["x%2Fy.bin", "1", "0"],
      ["x%2Fy.bin", "0", "1"],
    ]);
    e.say({ type: "remote_file_fetch_status", id: "drag-s", state: "done", files: 1 });
    await e.files.leftWindow();
    expect(bridge.callsOf("start_file_drag")).toEqual([{ id: "drag-s", names: ["x"] }]);

    e.files.pressed(true);
    e.say({ type: "remote_file_drag", id: "drag-t", items: [{ path: "z", size: 3 }] });
    await until(() => e.kinds().filter((k) => k === "remote_file_fetch").length === 2);
    e.room.streamIn(
      { id: "u", topic: FILES_TOPIC, name: "file", size: 3, attributes: { sealed: "AAAA" } },
      [Buffer.alloc(3)],
      PUB,
    );
    await until(() => e.logs().some((l) => l.includes("id=drag-t reason=unreadable")));
  });
});
