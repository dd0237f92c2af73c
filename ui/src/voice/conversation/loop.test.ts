import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { socketRig, settle, voiceTicket } from "../voiceTestKit";
import {
  ConversationLoop,
  DETECT_SAMPLES,
  loudThreshold,
  type LoopAudio,
  type LoopAudioHooks,
  type Requester,
  type VoiceContext,
} from "./loop";

const LOUD = 3_000;
const QUIET = 20;

function frame(amplitude: number): Int16Array {
  return new Int16Array(1_600).fill(amplitude);
}

type Answer = (payload: Record<string, unknown>, options?: Parameters<Requester>[2]) => Promise<unknown>;

// A loop with scripted voice answers and a stand-in for the audio engine.
function rig(
  answers: Partial<Record<string, Answer>> = {},
  caps: Record<string, unknown> = {},
  send: (text: string) => Promise<void> = () => Promise.resolve(),
) {
  const calls: Array<{ op: string; payload: Record<string, unknown>; at: number }> = [];
  let inFlight = 0;
  let peak = 0;
  const request: Requester = (op, payload, options) => {
    calls.push({ op, payload: payload as Record<string, unknown>, at: Date.now() });
    inFlight++;
    peak = Math.max(peak, inFlight);
    const base: Answer =
      answers[op] ??
      (op === "capabilities"
        ? () => Promise.resolve({ available: true, speech_available: true, ...caps })
        : () => new Promise(() => {}));
    return base(payload as Record<string, unknown>, options).finally(() => inFlight--);
  };
  let hooks!: LoopAudioHooks;
  const played: string[] = [];
  const finishes = new Map<string, () => void>();
  const audio: LoopAudio & { paused: boolean[]; cleared: number } = {
    paused: [],
    cleared: 0,
    open: () => Promise.resolve(),
    play: (id) => void played.push(id),
    finish: (id) => new Promise<void>((resolve) => finishes.set(id, resolve)),
    pause: (p) => void audio.paused.push(p),
    mute: () => {},
    clear: () => void audio.cleared++,
    close: () => {},
  };
  const sent: Array<{ text: string; context: VoiceContext }> = [];
  const sockets = socketRig();
  const loop = new ConversationLoop({
    audio: (h) => {
      hooks = h;
      return audio;
    },
    request,
    socket: sockets.factory,
    send: (text, context) => {
      sent.push({ text, context });
      return send(text);
    },
  });
  // Frames arrive every 100 ms.
  const feed = async (amplitude: number, count = 1) => {
    for (let i = 0; i < count; i++) {
      hooks.onInput(frame(amplitude));
      vi.advanceTimersByTime(100);
      await settle();
    }
  };
  const ops = (op: string) => calls.filter((c) => c.op === op);
  return {
    loop,
    calls,
    ops,
    feed,
    audio,
    sent,
    played,
    finishes,
    sockets,
    hooks: () => hooks,
    peak: () => peak,
  };
}

async function started(r: ReturnType<typeof rig>) {
  await r.loop.start();
  await settle();
  return r;
}

// A spoken reply: two lines of silence, then the end.
function speechBody(): Uint8Array {
  const pcm = btoa(String.fromCharCode(...new Uint8Array(4_800)));
  const line = (v: unknown) => JSON.stringify(v) + "\n";
  return new TextEncoder().encode(line({ type: "audio", sample_rate: 24_000, pcm }) + line({ type: "end" }));
}
const speaks: Answer = (_p, options) => {
  options?.onChunk?.(speechBody());
  return Promise.resolve({});
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe("loudness", () => {
  it.each([
    [0, 0.006],
    [0.001, 0.006],
    [0.004, 0.014],
    [0.01, 0.025],
    [0.5, 0.025],
  ])("a floor of %f makes frames loud above %f", (floor, threshold) => {
    expect(loudThreshold(floor)).toBeCloseTo(threshold, 6);
  });

  it("the floor follows steady noise, so the same level no longer starts speech", async () => {
    // 0.012 × 32768 ≈ 393: loud over the starting floor, not over a floor of 0.004.
    const fresh = await started(rig());
    await fresh.feed(393, 2);
    expect(fresh.loop.phase.value).toBe("hearing");

    const noisy = await started(rig());
    await noisy.feed(131, 200); // 0.004
    await noisy.feed(393, 2);
    expect(noisy.loop.phase.value).toBe("listening");
    expect(noisy.loop.level.value).toBeCloseTo(0.012 * 12, 2);
  });
});

describe("collecting", () => {
  it("two quiet frames between loud ones keep collecting", async () => {
    const r = await started(rig());
    await r.feed(LOUD, 2);
    await r.feed(QUIET, 2);
    await r.feed(LOUD, 1);
    await r.feed(QUIET, 2);
    expect(r.loop.phase.value).toBe("hearing");
    expect(r.audio.paused).toEqual([true]);
  });

  it.each([
    ["detections never answer", () => new Promise(() => {})],
    ["speech is never confirmed", () => Promise.resolve({ speech: false })],
  ])("600 frames always drop the input (%s)", async (_name, detect) => {
    const r = await started(rig({ detect }));
    await r.feed(LOUD, 599);
    expect(r.loop.phase.value).toBe("hearing");
    await r.feed(LOUD, 1);
    expect(r.loop.phase.value).toBe("listening");
    expect(r.ops("transcribe")).toHaveLength(0);
  });

  it("300 frames finish a confirmed input, and detect an unconfirmed one", async () => {
    const confirmed = await started(
      rig({ detect: () => Promise.resolve({ speech: true, complete: false }) }),
    );
    await confirmed.feed(LOUD, 299);
    expect(confirmed.ops("transcribe")).toHaveLength(0);
    await confirmed.feed(LOUD, 1);
    expect(confirmed.ops("transcribe")).toHaveLength(1);

    let answer!: (v: unknown) => void;
    const held = await started(rig({ detect: () => new Promise((resolve) => (answer = resolve)) }));
    await held.feed(LOUD, 300);
    expect(held.ops("detect")).toHaveLength(1);
    answer({ speech: true, complete: false });
    await held.feed(LOUD, 1);
    expect(held.ops("transcribe")).toHaveLength(1);
  });

  it("detections go one at a time, 450 ms apart, with the newest 128,000 samples", async () => {
    const r = await started(rig({ detect: () => Promise.resolve({ speech: false }) }));
    await r.feed(LOUD, 120);
    const detects = r.ops("detect");
    expect(detects.length).toBeGreaterThan(10);
    for (let i = 1; i < detects.length; i++)
      expect(detects[i]!.at - detects[i - 1]!.at).toBeGreaterThanOrEqual(450);
    const first = detects[0]!;
    expect(Object.keys(first.payload).sort()).toEqual(["endpoint", "pcm_base64"]);
    expect(first.payload.endpoint).toBe(false);
    expect(atob(first.payload.pcm_base64 as string).length).toBe(5 * 1_600 * 2);
    expect(atob(detects.at(-1)!.payload.pcm_base64 as string).length).toBe(DETECT_SAMPLES * 2);
  });

  it("an endpoint answer finishes only when final enough and the input has not changed", async () => {
    const r = await started(rig({ detect: () => Promise.resolve({ speech: true, complete: true }) }));
    await r.feed(LOUD, 6);
    expect(r.ops("transcribe")).toHaveLength(0);
    await r.feed(QUIET, 5);
    expect(r.ops("detect").at(-1)!.payload.endpoint).toBe(true);
    expect(r.ops("transcribe")).toHaveLength(1);
  });

  it("no speech after 600 ms of quiet drops the input", async () => {
    const r = await started(rig({ detect: () => Promise.resolve({ speech: false }) }));
    await r.feed(LOUD, 2);
    await r.feed(QUIET, 5);
    expect(r.loop.phase.value).toBe("hearing");
    await r.feed(QUIET, 5);
    expect(r.loop.phase.value).toBe("listening");
    expect(r.ops("transcribe")).toHaveLength(0);
  });

  it("five failed detections in a row pause the voice", async () => {
    const r = await started(rig({ detect: () => Promise.reject(new Error("down")) }));
    await r.feed(LOUD, 30);
    expect(r.ops("detect")).toHaveLength(5);
    expect(r.loop.phase.value).toBe("paused");
    expect(r.loop.error.value).toBe("Voice detection disconnected. Tap Resume to reconnect.");
  });
});

describe("finishing", () => {
  const complete = () => Promise.resolve({ speech: true, complete: true });

  it("sends the transcript with its voice context and says who interrupted", async () => {
    const r = await started(
      rig({ detect: complete, transcribe: () => Promise.resolve({ text: " Hello from the microphone " }) }),
    );
    await r.feed(LOUD, 6);
    await r.feed(QUIET, 6);
    expect(r.sent).toEqual([
      {
        text: "Hello from the microphone",
        context: { mode: "conversation", last_heard: "", interrupted: false },
      },
    ]);
    expect(r.loop.you.value).toBe("Hello from the microphone");
    const clip = r.ops("transcribe")[0]!.payload;
    expect(Object.keys(clip)).toEqual(["pcm_base64"]);
    expect(atob(clip.pcm_base64 as string).length).toBe(11 * 1_600 * 2);
  });

  it.each([
    [
      "a 409 shows its message",
      'HTTP 409 (voice): {"detail":"Voice is in use on another device."}',
      "Voice is in use on another device.",
    ],
    ["anything else asks again", "HTTP 502 (voice): {}", "I missed that—please say it again."],
  ])("a failed transcription: %s", async (_name, error, notice) => {
    const r = await started(rig({ detect: complete, transcribe: () => Promise.reject(new Error(error)) }));
    await r.feed(LOUD, 6);
    await r.feed(QUIET, 6);
    expect(r.loop.notice.value).toBe(notice);
    expect(r.sent).toEqual([]);
    expect(r.loop.phase.value).toBe("listening");
  });

  it("an empty transcript sends nothing and lets the paused reply play on", async () => {
    const r = await started(rig({ detect: complete, transcribe: () => Promise.resolve({ text: "  " }) }));
    await r.feed(LOUD, 6);
    await r.feed(QUIET, 6);
    expect(r.sent).toEqual([]);
    expect(r.audio.paused).toEqual([true, false]);
  });

  it("a fifth waiting input is refused with a notice", async () => {
    const r = await started(rig({ detect: complete }));
    for (let i = 0; i < 5; i++) {
      await r.feed(LOUD, 6);
      await r.feed(QUIET, 6);
    }
    expect(r.ops("transcribe")).toHaveLength(4);
    expect(r.loop.notice.value).toBe("One moment—your earlier speech is still being transcribed.");
    expect(r.loop.phase.value).toBe("transcribing");
  });

  it("a failed send pauses and sends nothing again", async () => {
    const r = await started(
      rig({ detect: complete, transcribe: () => Promise.resolve({ text: "hi" }) }, {}, () =>
        Promise.reject(new Error("no")),
      ),
    );
    await r.feed(LOUD, 6);
    await r.feed(QUIET, 6);
    await settle();
    expect(r.loop.phase.value).toBe("paused");
    expect(r.loop.error.value).toBe(
      "Your speech could not be sent. Continue in chat; nothing will be sent again automatically.",
    );
    expect(r.sent).toHaveLength(1);
  });
});

describe("turn checks", () => {
  // Streaming: the detection confirms, the socket's partial is the text, "turn" decides.
  async function streaming(turn: Answer) {
    const r = await started(
      rig(
        {
          detect: () => Promise.resolve({ speech: true, complete: false }),
          "transcription-session": () => Promise.resolve(voiceTicket()),
          turn,
        },
        { transcription_streaming: true },
      ),
    );
    await r.feed(LOUD, 5);
    await settle();
    const socket = r.sockets.last();
    socket.open();
    socket.frame({ type: "ready" });
    socket.frame({ type: "partial", text: "book a table" });
    return { r, socket };
  }
  const ended = (r: ReturnType<typeof rig>, socket: ReturnType<ReturnType<typeof socketRig>["last"]>) =>
    socket.texts().some((m) => (m as { type?: string }).type === "end") && r.loop.phase.value !== "hearing";

  it.each([
    ["complete: ends at 400 ms of quiet, not at 300", { complete: true }, 3, 4],
    ["not complete: ends only after 2 s of quiet", { complete: false }, 19, 20],
  ])("%s", async (_name, verdict, before, at) => {
    const { r, socket } = await streaming(() => Promise.resolve(verdict));
    await r.feed(QUIET, before);
    expect(ended(r, socket)).toBe(false);
    await r.feed(QUIET, at - before);
    expect(ended(r, socket)).toBe(true);
    expect(r.ops("turn")[0]!.payload).toEqual({ text: "book a table", context: "" });
  });

  it("text older than the last loud frame waits for 700 ms of quiet", async () => {
    const { r, socket } = await streaming(() => Promise.resolve({ complete: true }));
    await r.feed(QUIET, 3);
    // The verdict was for text the person has since spoken over.
    await r.feed(LOUD, 1);
    await r.feed(QUIET, 6);
    expect(ended(r, socket)).toBe(false);
    await r.feed(QUIET, 1);
    expect(ended(r, socket)).toBe(true);
  });
});

describe("continuous listening", () => {
  type Sent = { type?: string; id?: string };
  async function listening(
    caps: Record<string, unknown> = {},
    answers: Partial<Record<string, Answer>> = {},
  ) {
    const r = await started(
      rig(
        { "transcription-session": () => Promise.resolve(voiceTicket({ continuous: true })), ...answers },
        { continuous_listen_v1: true, ...caps },
      ),
    );
    const socket = r.sockets.last();
    socket.open();
    socket.frame({ type: "ready" });
    return { r, socket };
  }
  type Socket = ReturnType<ReturnType<typeof socketRig>["last"]>;
  // What the page told the listener, pings and the ticket left out.
  const told = (socket: Socket) =>
    (socket.texts() as Sent[]).filter((m) => m.type && m.type !== "ping").map((m) => m.type);
  const lastId = (socket: Socket) => (socket.texts() as Sent[]).filter((m) => m.id).at(-1)!.id!;
  // Speech begins a burst; returns its id.
  async function burst(r: ReturnType<typeof rig>, socket: Socket, text?: string) {
    await r.feed(LOUD, 2);
    const id = lastId(socket);
    if (text !== undefined) socket.frame({ type: "partial", id, text });
    return id;
  }

  it("two loud frames begin a burst with the pre-roll once the listener is ready; nothing else is asked", async () => {
    const r = await started(
      rig(
        { "transcription-session": () => Promise.resolve(voiceTicket({ continuous: true })) },
        { continuous_listen_v1: true },
      ),
    );
    const socket = r.sockets.last();
    socket.open();
    expect(r.ops("transcription-session")[0]!.payload).toEqual({ continuous: true });
    await r.feed(LOUD, 3);
    expect(told(socket)).toEqual([]);
    await r.feed(QUIET, 10);
    socket.frame({ type: "ready" });
    await r.feed(QUIET, 6);
    await r.feed(LOUD, 2);
    expect(told(socket)).toEqual(["begin"]);
    // Four quiet frames, and the loud ones on top.
    expect(socket.audio()).toHaveLength(6);
    expect(r.loop.phase.value).toBe("hearing");
    expect(r.audio.paused).toEqual([true]);
    await r.feed(LOUD, 3);
    expect(socket.audio()).toHaveLength(9);
    expect(r.ops("detect")).toHaveLength(0);
    expect(r.ops("transcribe")).toHaveLength(0);
  });

  it.each([
    ["1,200 ms of quiet without text", undefined, QUIET, 11, 12],
    ["800 ms of quiet with text", "book a table", QUIET, 7, 8],
    ["290 frames, pre-roll included", "book a table", LOUD, 287, 288],
  ])("a burst is flushed after %s", async (_name, text, amplitude, before, at) => {
    const { r, socket } = await listening();
    await burst(r, socket, text);
    await r.feed(amplitude, before);
    expect(told(socket)).toEqual(["begin"]);
    await r.feed(amplitude, at - before);
    expect(told(socket)).toEqual(["begin", "flush"]);
    expect(r.loop.phase.value).toBe("transcribing");
  });

  it("a burst with no text after 6 s is cancelled and the reply plays on", async () => {
    const { r, socket } = await listening();
    await burst(r, socket);
    await r.feed(LOUD, 59);
    expect(told(socket)).toEqual(["begin"]);
    await r.feed(LOUD, 1);
    expect(told(socket)).toEqual(["begin", "cancel"]);
    expect(r.audio.paused).toEqual([true, false]);
    expect(r.loop.phase.value).toBe("listening");
  });

  it("with turn checks a complete verdict flushes at 400 ms of quiet", async () => {
    const { r, socket } = await listening(
      { transcription_streaming: true },
      { turn: () => Promise.resolve({ complete: true }) },
    );
    await burst(r, socket, "book a table");
    await r.feed(QUIET, 3);
    expect(r.ops("turn")[0]!.payload.text).toBe("book a table");
    expect(told(socket)).toEqual(["begin"]);
    await r.feed(QUIET, 1);
    expect(told(socket)).toEqual(["begin", "flush"]);
  });

  it("the burst's final and partial texts go out once the flush is confirmed", async () => {
    const { r, socket } = await listening();
    const id = await burst(r, socket);
    socket.frame({ type: "final", id, text: "Book a table" });
    socket.frame({ type: "partial", id, text: "for two" });
    expect(r.loop.you.value).toBe("Book a table for two");
    await r.feed(QUIET, 8);
    expect(r.sent).toEqual([]);
    socket.frame({ type: "final", id, text: "for two." });
    socket.frame({ type: "flushed", id });
    await settle();
    expect(r.sent).toEqual([
      {
        text: "Book a table for two.",
        context: { mode: "conversation", last_heard: "", interrupted: false },
      },
    ]);
  });

  it("a flush not confirmed within 2.5 s counts as done", async () => {
    const { r, socket } = await listening();
    await burst(r, socket, "book a table");
    await r.feed(QUIET, 8);
    await r.feed(QUIET, 23);
    expect(r.sent).toEqual([]);
    await r.feed(QUIET, 1);
    expect(r.sent.map((s) => s.text)).toEqual(["book a table"]);
  });

  it.each([
    ["while a flush waits, holds everything since", false, 22],
    ["after it was confirmed, holds four quiet frames", true, 6],
  ])("the pre-roll of the next burst %s", async (_name, confirmed, frames) => {
    const { r, socket } = await listening();
    const id = await burst(r, socket, "book a table");
    await r.feed(QUIET, 8);
    if (confirmed) socket.frame({ type: "flushed", id });
    const before = socket.audio().length;
    await r.feed(QUIET, 20);
    await r.feed(LOUD, 2);
    expect(told(socket)).toEqual(["begin", "flush", "begin"]);
    expect(socket.audio().length - before).toBe(frames);
  });

  it("a refused flush backs off 1 s, then 2 s; three refusals in a row close the listener, reopened once", async () => {
    const { r, socket } = await listening();
    const begins = () => told(socket).filter((m) => m === "begin").length;
    const refuse = () => {
      socket.frame({ type: "flushed", id: lastId(socket), error: "busy" });
      return settle();
    };
    await burst(r, socket, "book a table");
    for (const held of [10, 20]) {
      await r.feed(QUIET, 8);
      await refuse();
      const before = begins();
      await r.feed(LOUD, held);
      expect(begins()).toBe(before);
      await r.feed(LOUD, 1);
      expect(begins()).toBe(before + 1);
      socket.frame({ type: "partial", id: lastId(socket), text: "again" });
    }
    expect(r.loop.notice.value).toBe("I missed that—please say it again.");
    expect(r.sent).toEqual([]);
    await r.feed(QUIET, 8);
    await refuse();
    expect(socket.closed).toBe(true);
    expect(r.ops("transcription-session")).toHaveLength(1);
    await r.feed(QUIET, 10);
    expect(r.ops("transcription-session")).toHaveLength(2);
    expect(r.loop.phase.value).toBe("listening");
  });

  it("a burst still open when a flush is refused waits out the back-off before its quiet flush", async () => {
    const { r, socket } = await listening();
    const first = await burst(r, socket, "book a table");
    await r.feed(QUIET, 8);
    await burst(r, socket, "for two");
    socket.frame({ type: "flushed", id: first, error: "busy" });
    await settle();
    await r.feed(QUIET, 10);
    expect(told(socket)).toEqual(["begin", "flush", "begin"]);
    await r.feed(QUIET, 1);
    expect(told(socket)).toEqual(["begin", "flush", "begin", "flush"]);
  });

  it("a listener that closes is reopened once after 1 s; closing again pauses", async () => {
    const { r, socket } = await listening();
    await burst(r, socket, "book a table");
    socket.drop();
    expect(r.loop.phase.value).toBe("listening");
    expect(r.audio.paused).toEqual([true, false]);
    vi.advanceTimersByTime(999);
    await settle();
    expect(r.sockets.sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await settle();
    expect(r.sockets.sockets).toHaveLength(2);
    const again = r.sockets.last();
    again.open();
    // Speech while the new listener gets ready is held, 25 frames at most.
    await r.feed(LOUD, 30);
    again.frame({ type: "ready" });
    await r.feed(LOUD, 1);
    expect(told(again)).toEqual(["begin"]);
    expect(again.audio()).toHaveLength(25);
    again.drop();
    expect(r.loop.phase.value).toBe("paused");
    expect(r.loop.error.value).toBe("Voice transcription disconnected");
    expect(r.sent).toEqual([]);
  });
});

describe("replies", () => {
  const manyPhrases = (n: number) => Array.from({ length: n }, (_, i) => `Sentence ${i}.`).join(" ");

  it("speaks one phrase at a time, each with its own playback id", async () => {
    let answer!: () => void;
    const r = await started(
      rig({ speech: (p, o) => new Promise((resolve) => (answer = () => resolve(speaks(p, o)))) }),
    );
    r.loop.replies([{ id: "a", text: "One. Two.", final: true }], true);
    await settle();
    expect(r.ops("speech").map((c) => c.payload.text)).toEqual(["One."]);
    answer();
    await settle();
    expect(r.ops("speech").map((c) => c.payload.text)).toEqual(["One.", "Two."]);
    answer();
    await settle();
    expect(new Set(r.played).size).toBe(2);
    expect(r.loop.phase.value).toBe("speaking");
  });

  it("more than 400 queued phrases stop speech with a notice", async () => {
    const r = await started(rig());
    r.loop.replies([{ id: "a", text: manyPhrases(401), final: true }], true);
    await settle();
    expect(r.loop.notice.value).toBe("The rest of this response is in chat.");
    expect(r.ops("speech")).toHaveLength(0);
    // The rest of that reply stays unspoken.
    r.loop.replies([{ id: "a", text: `${manyPhrases(401)} More.`, final: true }], true);
    await settle();
    expect(r.ops("speech")).toHaveLength(0);
  });

  it("waits while 2 s of audio is buffered", async () => {
    let answer!: () => void;
    const r = await started(
      rig({ speech: (p, o) => new Promise((resolve) => (answer = () => resolve(speaks(p, o)))) }),
    );
    r.loop.replies([{ id: "a", text: "One. Two.", final: true }], true);
    await settle();
    r.hooks().onBuffered(2.5);
    answer();
    await settle();
    expect(r.ops("speech")).toHaveLength(1);
    r.hooks().onBuffered(1.5);
    await settle();
    expect(r.ops("speech")).toHaveLength(2);
  });

  it("retries a failed phrase once after 300 ms; three failures in a row pause", async () => {
    const r = await started(rig({ speech: () => Promise.reject(new Error("down")) }));
    r.loop.replies([{ id: "a", text: "One. Two. Three. Four.", final: true }], true);
    await settle();
    expect(r.ops("speech")).toHaveLength(1);
    vi.advanceTimersByTime(299);
    await settle();
    expect(r.ops("speech")).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await settle();
    expect(r.ops("speech").map((c) => c.payload.text)).toEqual(["One.", "One.", "Two."]);
    expect(r.loop.phase.value).not.toBe("paused");
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(300);
      await settle();
      await settle();
    }
    expect(
      r.ops("speech").map((c) => c.payload.text),
      String(r.loop.phase.value),
    ).toEqual(["One.", "One.", "Two.", "Two.", "Three.", "Three."]);
    expect(r.loop.phase.value).toBe("paused");
    expect(r.loop.error.value).toBe("Speech disconnected. Your response is in chat.");
  });

  it("speaks a changed progress line once 10 s passed since the last speech", async () => {
    const r = await started(rig({ speech: speaks }));
    r.loop.replies([], true, "Looking through your files");
    await r.feed(QUIET, 99);
    expect(r.ops("speech")).toHaveLength(0);
    await r.feed(QUIET, 2);
    expect(r.ops("speech").map((c) => c.payload.text)).toEqual(["Looking through your files"]);
    r.finishes.get(r.played[0]!)!();
    r.loop.replies([], true, "Looking through your files");
    await r.feed(QUIET, 120);
    expect(r.ops("speech")).toHaveLength(1);
  });

  it("the person speaking pauses playback; their words stop the reply for good", async () => {
    let signal: AbortSignal | undefined;
    const r = await started(
      rig({
        speech: (_p, o) => ((signal = o?.signal), new Promise(() => {})),
        detect: () => Promise.resolve({ speech: true, complete: true }),
        transcribe: () => Promise.resolve({ text: "wait" }),
      }),
    );
    r.loop.replies([{ id: "a", text: "One. Two.", final: true }], true);
    await settle();
    await r.feed(LOUD, 6);
    expect(r.audio.paused).toEqual([true]);
    await r.feed(QUIET, 6);
    expect(r.sent[0]!.context.interrupted).toBe(true);
    expect(signal?.aborted).toBe(true);
    expect(r.audio.cleared).toBe(1);
    r.loop.replies([{ id: "a", text: "One. Two. Three.", final: true }], true);
    await settle();
    expect(r.ops("speech")).toHaveLength(1);
  });
});

it("a scripted five-minute conversation never has more than 8 voice requests in flight", async () => {
  const later = (value: unknown, ms: number) =>
    new Promise((resolve) => setTimeout(() => resolve(value), ms));
  let replies = 0;
  const r = await started(
    rig({
      detect: () => later({ speech: true, complete: true }, 700),
      transcribe: () => later({ text: "and another thing" }, 1_500),
      speech: (_p, o) => later({}, 900).then((v) => (o?.onChunk?.(speechBody()), v)),
    }),
  );
  // Each round: 1.2 s of speech, 3 s of quiet, the reply, then 1 s more while it is spoken.
  for (let ms = 0; ms < 300_000; ms += 5_200) {
    await r.feed(LOUD, 12);
    await r.feed(QUIET, 30);
    r.loop.replies([{ id: `reply-${replies++}`, text: "Sure. Here it is. More soon.", final: true }], true);
    await r.feed(QUIET, 10);
    for (const finish of r.finishes.values()) finish();
  }
  expect(r.ops("transcribe").length).toBeGreaterThan(20);
  expect(r.ops("speech").length).toBeGreaterThan(20);
  expect(r.peak()).toBeLessThanOrEqual(8);
});
