import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DESKTOP_TOPIC, SCREEN_TOPIC, type IncomingByteStream, type RoomEvents } from "../session/room";
import { DirectRoom, FRAME, HIGH_WATER, MAX_CHUNK_FRAME } from "./channel";
import { FakeChannel } from "./fakePeer";

let reliable: FakeChannel;
let lossy: FakeChannel;
let seen: unknown[];
let revoked: number;
let closed: number;

const events = {
  participantJoined: (p: { identity: string }) => seen.push(["joined", p.identity]),
  trackSubscribed: (t: { sid: string; name: string; codec: string }) =>
    seen.push(["track", t.sid, t.name, t.codec]),
  disconnected: () => seen.push(["disconnected"]),
  data: (payload: Uint8Array, sender: { identity: string } | null, topic: string) =>
    seen.push(["data", new TextDecoder().decode(payload), sender?.identity ?? null, topic]),
} as unknown as RoomEvents;

function room() {
  const r = new DirectRoom({
    publisher: "pub",
    reliable,
    lossy,
    track: null,
    setGroupKey: () => {},
    onRevoked: () => revoked++,
    close: () => closed++,
    random: () => 0.5,
  });
  r.bind(events);
  return r;
}
const frames = (c: FakeChannel) => c.sent.map((b) => [b[0], b.length]);

beforeEach(() => {
  reliable = new FakeChannel("vantor-screen-v1");
  lossy = new FakeChannel("vantor-screen-v1-lossy");
  reliable.open();
  lossy.open();
  seen = [];
  revoked = closed = 0;
});
afterEach(() => vi.useRealTimers());

describe("the direct room", () => {
  it("holds what arrives before connecting, then shows the publisher, its track and the messages", async () => {
    const r = room();
    reliable.receive(FRAME.data, '{"kind":"windows"}');
    lossy.receive(FRAME.notice, '{"kind":"replaced"}');
    expect(seen).toEqual([]);
    await r.connect();
    expect(seen).toEqual([
      ["joined", "pub"],
      ["track", "direct", "desktop-target-v1+e2ee", "h264"],
      ["data", '{"kind":"windows"}', "pub", DESKTOP_TOPIC],
      // screen notices come without a sender, so the session's check keeps them
      ["data", '{"kind":"replaced"}', null, SCREEN_TOPIC],
    ]);
    reliable.receive(FRAME.revoked, "");
    expect(revoked).toBe(1);
  });

  it("puts the picture into the viewer's element when it gives one", async () => {
    const track = { kind: "video" } as unknown as MediaStreamTrack;
    vi.stubGlobal(
      "MediaStream",
      class {
        constructor(readonly tracks: MediaStreamTrack[]) {}
      },
    );
    const r = new DirectRoom({
      publisher: "pub",
      reliable,
      lossy,
      track,
      setGroupKey: () => {},
      onRevoked: () => {},
      close: () => {},
      random: () => 0.5,
    });
    const video = r.participant.videoTracks()[0]!;
    const mine = document.createElement("video");
    // happy-dom checks the stream's class; the stub stream is enough here.
    Object.defineProperty(mine, "srcObject", { value: null, writable: true });
    const view = video.attach(mine);
    expect(view.element).toBe(mine);
    expect((mine.srcObject as unknown as { tracks: unknown[] }).tracks).toEqual([track]);
    view.detach();
    expect(mine.srcObject).toBeNull();
    vi.unstubAllGlobals();
  });

  it("sends unreliable data on the lossy channel while it is open, else on the reliable one", async () => {
    const r = room();
    const m = new Uint8Array([123, 125]);
    await r.send(m, { reliable: false, topic: DESKTOP_TOPIC });
    lossy.close();
    await r.send(m, { reliable: false, topic: DESKTOP_TOPIC });
    await r.send(m, { reliable: true, topic: DESKTOP_TOPIC });
    expect([frames(lossy), frames(reliable)]).toEqual([
      [[0, 3]],
      [
        [0, 3],
        [0, 3],
      ],
    ]);
    reliable.close();
    await r.send(m, { reliable: true, topic: DESKTOP_TOPIC });
    expect(reliable.sent).toHaveLength(2);
  });

  it("streams bytes out in chunks of at most 61,440 bytes with its id, and waits while 1 MiB is buffered", async () => {
    vi.useFakeTimers();
    const r = room();
    const out = await r.streamBytes({ topic: "files", name: "a.bin", size: 130_000 });
    const open = JSON.parse(new TextDecoder().decode(reliable.sent[0]!.subarray(1)));
    expect(open).toEqual({ id: "v1-iiiiiiii", topic: "files", name: "a.bin", size: 130_000, attributes: {} });
    reliable.bufferedAmount = HIGH_WATER + 1;
    const writing = out.write(new Uint8Array(130_000));
    await vi.advanceTimersByTimeAsync(100);
    expect(reliable.sent).toHaveLength(1);
    reliable.bufferedAmount = 0;
    await vi.advanceTimersByTimeAsync(20);
    await writing;
    await out.close();
    const sizes = reliable.sent.slice(1).map((b) => b.length);
    expect(sizes.every((n) => n <= MAX_CHUNK_FRAME)).toBe(true);
    expect(sizes.slice(0, -1).reduce((a, n) => a + n - 13, 0)).toBe(130_000);
    expect(reliable.sent.at(-1)![0]).toBe(FRAME.end);
    reliable.bufferedAmount = HIGH_WATER + 1;
    const stuck = expect(out.write(new Uint8Array(10))).rejects.toThrow("direct channel closed");
    reliable.close();
    await vi.advanceTimersByTimeAsync(20);
    await stuck;
  });

  it("takes at most four incoming streams, each only for a registered topic, and fails them when closed", async () => {
    const r = room();
    await r.connect();
    const got: IncomingByteStream[] = [];
    r.onByteStream("files", (s) => got.push(s));
    const openFrame = (id: string, topic = "files") =>
      reliable.receive(
        FRAME.open,
        JSON.stringify({ id, topic, name: "n", size: 3, attributes: { sealed: "x", n: 1 } }),
      );
    openFrame("s0", "other");
    for (let i = 1; i <= 5; i++) openFrame(`s${i}`);
    expect(got.map((s) => s.info.id)).toEqual(["s1", "s2", "s3", "s4"]);
    expect(got[0]!.info.attributes).toEqual({ sealed: "x" });
    const chunk = (id: string, bytes: number[]) =>
      reliable.receive(FRAME.chunk, new Uint8Array([id.length, ...new TextEncoder().encode(id), ...bytes]));
    chunk("s1", [1, 2]);
    chunk("s1", [3]);
    reliable.receive(FRAME.end, "s1");
    const read: number[] = [];
    for await (const c of got[0]!.chunks) read.push(...c);
    expect(read).toEqual([1, 2, 3]);
    const pending = got[1]!.chunks[Symbol.asyncIterator]().next();
    await r.disconnect();
    await expect(pending).rejects.toThrow("closed");
    expect(closed).toBe(1);
  });
});
