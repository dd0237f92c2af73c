import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ContinuousListener,
  DictationStream,
  FINISH_WAIT_MS,
  KEPT_AUDIO_MAX,
  TranscriptionStream,
  type DictationEvents,
} from "./transcription";
import type { TranscriptionError } from "./ticket";
import { settle, socketRig, voiceTicket } from "./voiceTestKit";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

async function openUtterance() {
  const rig = socketRig();
  const partials: string[] = [];
  const stream = new TranscriptionStream({
    ticket: async () => voiceTicket({ relay_assertion: "relay-secret" }),
    socket: rig.factory,
    onPartial: (text) => partials.push(text),
  });
  await stream.start();
  rig.last().open();
  return { rig, stream, partials, socket: rig.last() };
}

describe("one utterance", () => {
  it("sends the ticket first, then audio and its end, and answers the final text", async () => {
    const { stream, socket, partials } = await openUtterance();
    stream.sendAudio(new Int16Array(1600));
    stream.end();
    socket.frame({ type: "ready" });
    socket.frame({ type: "partial", text: "hel" });
    socket.frame({ type: "final", text: "hello" });
    await expect(stream.result).resolves.toBe("hello");
    expect(partials).toEqual(["hel"]);
    expect(socket.texts()).toEqual([
      { ticket: expect.stringMatching(/secret$/), relay_assertion: "relay-secret" },
      { type: "end" },
    ]);
    expect(socket.audio()).toHaveLength(1);
    expect(socket.binaryType).toBe("arraybuffer");
    expect(socket.closed).toBe(true);
  });

  it.each([
    [
      "a frame of 32,001 characters",
      (s: ReturnType<typeof socketRig>["sockets"][0]) => s.raw(" ".repeat(32_001)),
    ],
    [
      "256,001 characters in all",
      (s: ReturnType<typeof socketRig>["sockets"][0]) => {
        const frame = JSON.stringify({ type: "partial", text: "x".repeat(31_000) });
        let sent = 0;
        while (sent + frame.length <= 256_000) {
          s.raw(frame);
          sent += frame.length;
        }
        s.raw(" ".repeat(256_001 - sent));
      },
    ],
  ])("%s is an interruption", async (_, send) => {
    const { stream, socket } = await openUtterance();
    send(socket);
    await expect(stream.result).rejects.toThrow("Voice transcription was interrupted");
  });

  it("stops at 960,001 bytes of audio, a frame over 32,000 bytes or too much waiting", async () => {
    const total = await openUtterance();
    for (let i = 0; i < 60; i++) total.stream.sendAudio(new Int16Array(8_000));
    total.stream.sendAudio(new Int8Array(1) as unknown as Int16Array);
    await expect(total.stream.result).rejects.toThrow("Voice input connection is too slow");

    const frame = await openUtterance();
    frame.stream.sendAudio(new Int16Array(16_001));
    await expect(frame.stream.result).rejects.toThrow("Voice input connection is too slow");

    const waiting = await openUtterance();
    waiting.socket.bufferedAmount = 256_001;
    waiting.stream.sendAudio(new Int16Array(10));
    await expect(waiting.stream.result).rejects.toThrow("Voice input connection is too slow");
  });

  it("times out after 60 s; reads codes, closes, socket errors and a cancel", async () => {
    const slow = await openUtterance();
    vi.advanceTimersByTime(60_000);
    await expect(slow.stream.result).rejects.toThrow("Voice transcription timed out");

    const cases: Array<
      [(s: ReturnType<typeof socketRig>["sockets"][0], t: TranscriptionStream) => void, string]
    > = [
      [(s) => s.frame({ type: "error", code: "empty_turn" }), "No speech was detected. Try again."],
      [(s) => s.frame({ type: "error", code: "made_up" }), "The voice connection was lost."],
      [(s) => s.frame({ type: "error" }), "The voice connection was lost."],
      [(s) => s.drop(), "Voice transcription ended before the final transcript"],
      [(s) => s.fail(), "Voice transcription disconnected"],
      [(_, t) => t.cancel(), "Voice input cancelled"],
    ];
    for (const [act, text] of cases) {
      const { stream, socket } = await openUtterance();
      act(socket, stream);
      await expect(stream.result).rejects.toThrow(text);
    }
  });
});

function dictationRig(ticket: Record<string, unknown> = { dictation: 1 }) {
  const rig = socketRig();
  const seen: string[] = [];
  const failures: TranscriptionError[] = [];
  const events: DictationEvents = {
    onReady: () => seen.push("ready"),
    onText: (kind, id, text) => seen.push(`${kind}:${id}:${text}`),
    onReconnecting: () => seen.push("reconnecting"),
    onReconnected: (missing) => seen.push(missing ? "reconnected, words missing" : "reconnected"),
    onEnd: (reason) => seen.push(`end:${reason}`),
    onFailure: (error) => failures.push(error),
  };
  let tickets = 0;
  const stream = new DictationStream({
    ticket: async () => {
      tickets++;
      return voiceTicket(ticket);
    },
    socket: rig.factory,
    events,
  });
  return { rig, stream, seen, failures, tickets: () => tickets };
}

async function ready(socket: ReturnType<typeof socketRig>["sockets"][0]) {
  socket.open();
  socket.frame({ type: "ready" });
  await settle();
}

describe("dictation stream", () => {
  it("fails with the ticket request's own error, else could not connect", async () => {
    for (const [error, text] of [
      ["Someone else is dictating here.", "Someone else is dictating here."],
      ["", "Voice transcription could not connect"],
    ]) {
      const rig = socketRig();
      const stream = new DictationStream({
        ticket: () => Promise.reject(error),
        socket: rig.factory,
        events: {},
      });
      await expect(stream.start()).rejects.toThrow(text);
      expect(rig.sockets).toHaveLength(0);
    }
  });

  it("refuses a ticket that does not say dictation 1", async () => {
    const { stream } = dictationRig({ dictation: 0 });
    await expect(stream.start()).rejects.toThrow("Dictation isn't available here right now.");
  });

  it("reconnects 500 ms after a lost connection with a fresh ticket and replays the kept audio", async () => {
    const { rig, stream, seen, tickets } = dictationRig();
    await stream.start();
    await ready(rig.last());
    const a = new Int16Array([1, 2]);
    const b = new Int16Array([3, 4]);
    stream.sendAudio(a);
    stream.sendAudio(b);
    rig.last().frame({ type: "error", code: "connection_interrupted" });
    expect(seen).toEqual(["ready", "reconnecting"]);
    vi.advanceTimersByTime(499);
    await settle();
    expect(rig.sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await settle();
    expect(tickets()).toBe(2);
    expect(rig.sockets).toHaveLength(2);
    await ready(rig.last());
    expect(rig.last().audio()).toEqual([a, b]);
    expect(seen.at(-1)).toBe("reconnected");
  });

  it("says words may be missing when kept audio was trimmed; a final drops what was kept", async () => {
    const { rig, stream, seen } = dictationRig();
    await stream.start();
    await ready(rig.last());
    stream.sendAudio(new Int16Array([9]));
    rig.last().frame({ type: "final", utterance_id: "u1", text: "heard" });
    for (let i = 0; i <= KEPT_AUDIO_MAX / 32_000; i++) stream.sendAudio(new Int16Array(16_000));
    rig.last().drop();
    vi.advanceTimersByTime(500);
    await settle();
    await ready(rig.last());
    expect(seen.at(-1)).toBe("reconnected, words missing");
    const replayed = rig.last().audio();
    expect(replayed.reduce((n, p) => n + p.byteLength, 0)).toBeLessThanOrEqual(KEPT_AUDIO_MAX);
    expect(replayed.some((p) => p.length === 1)).toBe(false);
  });

  it("gives up after three reconnections: disconnected once started, couldn't connect before", async () => {
    const started = dictationRig();
    await started.stream.start();
    await ready(started.rig.last());
    for (let attempt = 1; attempt <= 3; attempt++) {
      started.rig.last().drop();
      vi.advanceTimersByTime(500 * attempt);
      await settle();
      started.rig.last().open();
    }
    started.rig.last().drop();
    expect(started.failures.map((e) => e.message)).toEqual(["Voice transcription disconnected"]);

    const never = dictationRig();
    await never.stream.start();
    for (let attempt = 1; attempt <= 3; attempt++) {
      never.rig.last().open();
      // No ready within a minute counts as a lost connection.
      vi.advanceTimersByTime(60_000);
      vi.advanceTimersByTime(500 * attempt);
      await settle();
    }
    vi.advanceTimersByTime(60_000);
    expect(never.failures.map((e) => e.message)).toEqual([
      "Dictation couldn't connect, so nothing was transcribed. Try again in a moment.",
    ]);
  });

  it("counts attempts again after a minute of a healthy connection", async () => {
    const { rig, stream, failures } = dictationRig();
    await stream.start();
    await ready(rig.last());
    for (let round = 0; round < 2; round++) {
      for (let attempt = 1; attempt <= 3; attempt++) {
        rig.last().frame({ type: "error", code: "provider_unavailable" });
        vi.advanceTimersByTime(500 * attempt);
        await settle();
        await ready(rig.last());
      }
      vi.advanceTimersByTime(60_000);
    }
    expect(failures).toEqual([]);
  });

  it("fails at once on other codes and pings every 15 s", async () => {
    const { rig, stream, failures } = dictationRig();
    await stream.start();
    await ready(rig.last());
    vi.advanceTimersByTime(30_000);
    expect(
      rig
        .last()
        .texts()
        .filter((m) => (m as { type?: string }).type === "ping"),
    ).toHaveLength(2);
    rig.last().frame({ type: "error", code: "budget_unavailable" });
    expect(failures[0]?.message).toMatch(/no voice credits left/);
    expect(rig.sockets).toHaveLength(1);
  });

  it("finishes on the end frame, at most 90 s", async () => {
    const { rig, stream, seen, failures } = dictationRig();
    await stream.start();
    await ready(rig.last());
    const done = stream.finish();
    expect(rig.last().texts().at(-1)).toEqual({ type: "end" });
    rig.last().frame({ type: "end", reason: "finished" });
    await done;
    expect(seen).toEqual(["ready"]);

    const slow = dictationRig();
    await slow.stream.start();
    await ready(slow.rig.last());
    const waiting = slow.stream.finish();
    vi.advanceTimersByTime(FINISH_WAIT_MS);
    await waiting;
    expect(slow.failures[0]?.message).toMatch(/took too long to connect or finish/);
    expect(failures).toEqual([]);
  });
});

describe("continuous listener", () => {
  it("needs a continuous ticket, sends begin, audio, flush and cancel, pings every 30 s", async () => {
    const refused = new ContinuousListener({ ticket: async () => voiceTicket(), events: {} });
    await expect(refused.start()).rejects.toThrow("Voice transcription could not connect");

    const rig = socketRig();
    const heard: string[] = [];
    const failures: string[] = [];
    const listener = new ContinuousListener({
      ticket: async () => voiceTicket({ continuous: true }),
      socket: rig.factory,
      events: {
        onText: (kind, id, text) => heard.push(`${kind}:${id}:${text}`),
        onFlushed: (id, error) => heard.push(`flushed:${id}:${error}`),
        onFailure: (error) => failures.push(error.message),
      },
    });
    await listener.start();
    const socket = rig.last();
    socket.open();
    socket.frame({ type: "ready" });
    listener.begin("t1");
    listener.sendAudio(new Int16Array(4));
    listener.flush("t1");
    listener.cancelUtterance("t2");
    socket.frame({ type: "final", id: "t1", text: "yes" });
    socket.frame({ type: "flushed", id: "t1" });
    vi.advanceTimersByTime(30_000);
    expect(socket.texts().slice(1)).toEqual([
      { type: "begin", id: "t1" },
      { type: "flush", id: "t1" },
      { type: "cancel", id: "t2" },
      { type: "ping" },
    ]);
    expect(socket.audio()).toHaveLength(1);
    expect(heard).toEqual(["final:t1:yes", "flushed:t1:null"]);

    socket.bufferedAmount = 255_999;
    listener.sendAudio(new Int16Array(1));
    expect(failures).toEqual(["Voice input connection is too slow"]);
  });
});
