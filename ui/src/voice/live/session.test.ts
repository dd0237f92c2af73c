import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LoopAudio, LoopAudioHooks } from "../conversation/loop";
import { settle, socketRig, type ScriptedSocket } from "../voiceTestKit";
import { LIVE_CAPABILITIES, LiveVoiceSession, recapOf, type LiveSessionDeps } from "./session";

const URL = "wss://cell.example/v1/voice-live/google/stream";
const UUID = "0b8f3c1e-2d4a-4f6b-9c7d-1e2f3a4b5c6d";

type Answer = (payload: Record<string, unknown>) => Promise<unknown>;

function sessionAnswer(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { protocol: "cell-v1", websocket_url: URL, ticket: "tk-secret", session_ref: "ref-1", ...extra };
}

function rig(answers: Partial<Record<string, Answer>> = {}, deps: Partial<LiveSessionDeps> = {}) {
  const calls: Array<{ op: string; payload: Record<string, unknown> }> = [];
  const sockets = socketRig();
  let hooks: LoopAudioHooks | null = null;
  const audio = {
    open: vi.fn(() => Promise.resolve()),
    play: vi.fn(),
    finish: vi.fn(() => Promise.resolve()),
    pause: vi.fn(),
    mute: vi.fn(),
    clear: vi.fn(),
    close: vi.fn(),
  } satisfies LoopAudio;
  const sent: Array<{ text: string; context: unknown; origin: string | null }> = [];
  const ends: Array<string | null> = [];
  const session = new LiveVoiceSession({
    engine: "google",
    agent: "demo",
    audio: (h) => {
      hooks = h;
      return audio;
    },
    request: (op, payload) => {
      calls.push({ op, payload: payload as Record<string, unknown> });
      const answer =
        answers[op] ??
        (op === "live-session"
          ? () => Promise.resolve(sessionAnswer())
          : () => Promise.resolve({ ok: true }));
      return answer(payload as Record<string, unknown>);
    },
    send: (text, context, origin) => {
      sent.push({ text, context, origin });
      return Promise.resolve();
    },
    socket: sockets.factory,
    zone: () => "Europe/Berlin",
    language: () => "de-DE",
    onEnd: (m) => ends.push(m),
    ...deps,
  });
  return {
    session,
    calls,
    audio,
    sent,
    ends,
    sockets,
    mic: (pcm: Int16Array) => hooks!.onInput(pcm),
    refuse: (message: string) => hooks!.onRefused?.(message),
    ops: (op: string) => calls.filter((c) => c.op === op),
  };
}

async function started(r: ReturnType<typeof rig>): Promise<ScriptedSocket> {
  await r.session.start();
  await settle();
  const socket = r.sockets.last();
  socket.open();
  return socket;
}

function types(socket: ScriptedSocket): unknown[] {
  return socket.texts().map((m) => (m as Record<string, unknown>)["type"] ?? "ticket");
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("starting", () => {
  it("asks live-session with the exact payload and connects with binary array buffers", async () => {
    const r = rig({}, { room: "room-7" });
    const socket = await started(r);
    expect(r.ops("live-session")[0]!.payload).toEqual({
      agent: "demo",
      room: "room-7",
      engine: "google",
      protocol: "cell-v1",
      zone: "Europe/Berlin",
      language: "de-DE",
      capabilities: [
        "turn_ended_v1",
        "interrupt_v1",
        "mid_task_v1",
        "withdraw_v1",
        "engine_note_v1",
        "private_live_v1",
      ],
    });
    expect(LIVE_CAPABILITIES).toHaveLength(6);
    expect(socket.url).toBe(URL);
    expect(socket.binaryType).toBe("arraybuffer");
    expect(r.session.phase.value).toBe("listening");
  });

  it("ends with the playback's refusal, as a failure does", async () => {
    const r = rig();
    const socket = await started(r);
    r.refuse("The spoken response is too far ahead. Continue in chat.");
    expect(r.session.phase.value).toBe("paused");
    expect(r.session.failure.value).toBe("The spoken response is too far ahead. Continue in chat.");
    expect(socket.closed).toBe(true);
    expect(r.ends).toEqual(["The spoken response is too far ahead. Continue in chat."]);
  });

  it("warms the voice and ignores its failure", async () => {
    const warm = vi.fn(() => Promise.reject(new Error("no")));
    const r = rig({}, { warm });
    await started(r);
    expect(warm).toHaveBeenCalledOnce();
    expect(r.session.failure.value).toBeNull();
  });

  it.each([
    [
      "another protocol",
      () => Promise.resolve(sessionAnswer({ protocol: "cell-v2" })),
      "Live voice is unavailable right now.",
    ],
    [
      "no ticket",
      () => Promise.resolve(sessionAnswer({ ticket: undefined })),
      "Live voice is unavailable right now.",
    ],
    ["a failure without a message", () => Promise.reject(new Error("")), "Live voice is unavailable."],
    ["a failure with a message", () => Promise.reject(new Error("The cell is asleep")), "The cell is asleep"],
    [
      "a private unavailable reason",
      () =>
        Promise.reject(
          new Error(JSON.stringify({ code: "voice_live_unavailable", reason: "private_voice_busy" })),
        ),
      "Private voice is busy on the computer that keeps your workspace. Try again in a moment.",
    ],
  ])("ends on %s", async (_, answer, sentence) => {
    const r = rig({ "live-session": answer });
    await r.session.start();
    await settle();
    expect(r.session.phase.value).toBe("paused");
    expect(r.session.failure.value).toBe(sentence);
    expect(r.ends).toEqual([sentence]);
    expect(r.audio.close).toHaveBeenCalled();
  });
});

describe("the socket", () => {
  it("sends the ticket first, then held audio in 16,000-sample pieces, then kept control messages", async () => {
    const r = rig({ "live-session": () => Promise.resolve(sessionAnswer({ relay_assertion: "ra-1" })) });
    await r.session.start();
    await settle();
    const socket = r.sockets.last();
    r.mic(new Int16Array(10_000).fill(1));
    r.mic(new Int16Array(10_000).fill(2));
    r.session.agentWorking(true);
    r.session.agentWorking(false);
    r.session.agentReply({ replyId: "a", text: "Hello", final: true });
    r.session.interrupt();
    r.session.turnEnded("x", "answered");
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.texts()[0]).toEqual({ ticket: "tk-secret", relay_assertion: "ra-1" });
    expect(typeof socket.sent[0]).toBe("string");
    expect(socket.audio().map((a) => a.length)).toEqual([16_000, 4_000]);
    expect(socket.sent.indexOf(socket.audio()[0]!)).toBe(1);
    expect(socket.sent.indexOf(socket.audio()[1]!)).toBe(2);
    expect(Array.from(socket.audio()[0]!.subarray(9_998, 10_002))).toEqual([1, 1, 2, 2]);
    // Only the latest working state waits; the interrupt is not replayed.
    expect(socket.texts().slice(1)).toEqual([
      { type: "session.agent_working", working: false },
      { type: "session.agent_reply", reply_id: "a", final: true, text: "Hello" },
    ]);
  });

  it("holds at most 30 s of audio while not open", async () => {
    const r = rig();
    await r.session.start();
    await settle();
    for (let i = 0; i < 40; i++) r.mic(new Int16Array(16_000).fill(i));
    const socket = r.sockets.last();
    socket.open();
    const audio = socket.audio();
    expect(audio.reduce((n, a) => n + a.length, 0)).toBe(480_000);
    expect(audio[0]![0]).toBe(10);
  });

  it("fails when the buffer grows past 256,000 bytes beyond the flush", async () => {
    const r = rig();
    const socket = await started(r);
    socket.bufferedAmount = 1_000;
    r.mic(new Int16Array(1_600));
    expect(r.session.phase.value).toBe("listening");
    socket.bufferedAmount = 256_000;
    r.mic(new Int16Array(1_600));
    expect(r.session.phase.value).toBe("listening");
    socket.bufferedAmount = 256_001;
    r.mic(new Int16Array(1_600));
    expect(r.session.failure.value).toBe("Your connection is too slow for live voice.");
    expect(socket.closed).toBe(true);
  });

  it("plays server PCM, but not for 750 ms after the user interrupted", async () => {
    const r = rig();
    const socket = await started(r);
    const pcm = new Int16Array([16_384, -32_768]);
    const binary = () => socket.onmessage?.(new MessageEvent("message", { data: pcm.slice().buffer }));
    binary();
    expect(Array.from(r.audio.play.mock.calls[0]![1] as Float32Array)).toEqual([0.5, -1]);
    r.session.interrupt();
    expect(r.audio.clear).toHaveBeenCalled();
    expect(socket.texts().at(-1)).toEqual({ type: "session.interrupt" });
    vi.advanceTimersByTime(700);
    binary();
    expect(r.audio.play).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60);
    binary();
    expect(r.audio.play).toHaveBeenCalledTimes(2);
  });
});

describe("heartbeats", () => {
  it.each([
    [3, 5_000],
    [undefined, 15_000],
    [30, 30_000],
  ])("heartbeat_seconds %s beats every %i ms with the audio health", async (seconds, every) => {
    const r = rig({ "live-session": () => Promise.resolve(sessionAnswer({ heartbeat_seconds: seconds })) });
    const socket = await started(r);
    vi.advanceTimersByTime(every - 1);
    expect(r.ops("live-heartbeat")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(r.ops("live-heartbeat").map((c) => c.payload)).toEqual([{ session_ref: "ref-1" }]);
    expect(socket.texts().at(-1)).toEqual({ type: "session.audio_health", underruns: 0, gap_ms: 0 });
    vi.advanceTimersByTime(every);
    expect(r.ops("live-heartbeat")).toHaveLength(2);
  });

  it("an unknown session ends it", async () => {
    const r = rig({ "live-heartbeat": () => Promise.resolve({ status: "unknown" }) });
    await started(r);
    vi.advanceTimersByTime(15_000);
    await settle();
    expect(r.session.failure.value).toBe("The live voice session ended.");
    expect(r.ops("live-end").map((c) => c.payload)).toEqual([{ session_ref: "ref-1" }]);
  });
});

describe("turns", () => {
  it("sends a dispatch with the live voice context; only a UUID becomes the origin id", async () => {
    const r = rig();
    const socket = await started(r);
    socket.frame({
      type: "session.dispatch",
      message_id: UUID,
      text: "Book a table",
      voice_context: { turn: 3 },
    });
    socket.frame({ type: "session.dispatch", message_id: "turn-4", text: "And a taxi" });
    await settle();
    expect(r.sent).toEqual([
      {
        text: "Book a table",
        context: { mode: "live", last_heard: "", talker_said: "", interrupted: false, turn: 3 },
        origin: UUID,
      },
      {
        text: "And a taxi",
        context: { mode: "live", last_heard: "", talker_said: "", interrupted: false },
        origin: null,
      },
    ]);
  });

  it("reports a failed send as dispatch_failed", async () => {
    const r = rig({}, { send: () => Promise.reject(new Error("no")) });
    const socket = await started(r);
    socket.frame({ type: "session.dispatch", message_id: UUID, text: "Hi" });
    await settle();
    expect(socket.texts().at(-1)).toEqual({
      type: "session.dispatch_failed",
      message_id: UUID,
      reason: "send_failed",
    });
  });

  it("relays the turn's front event as its route", async () => {
    let front: ((f: Record<string, unknown>) => void) | undefined;
    const r = rig(
      {},
      {
        send: (_text, _context, _origin, onFront) => {
          front = onFront;
          return new Promise(() => {});
        },
      },
    );
    const socket = await started(r);
    socket.frame({ type: "session.dispatch", message_id: UUID, text: "Hi" });
    front!({ type: "front", route: "voice", ack_only: true, farewell: false });
    front!({ type: "front" });
    expect(socket.texts().slice(1)).toEqual([
      { type: "session.agent_route", message_id: UUID, route: "voice", ack_only: true, farewell: false },
    ]);
  });

  it("passes a withdraw to the queue", async () => {
    const withdraw = vi.fn();
    const r = rig({}, { withdraw });
    const socket = await started(r);
    socket.frame({ type: "session.withdraw", message_id: UUID });
    expect(withdraw).toHaveBeenCalledWith(UUID);
  });

  it("sends partial growth at most 2,000 characters per message, 200 ms apart, cut to 6,000", async () => {
    const r = rig();
    const socket = await started(r);
    const long = "x".repeat(7_000);
    r.session.agentReply({ replyId: "r", text: long, final: false });
    const replies = () =>
      socket.texts().filter((m) => (m as Record<string, unknown>)["type"] === "session.agent_reply") as Array<
        Record<string, unknown>
      >;
    expect(replies().map((m) => [m["offset"], (m["delta"] as string).length])).toEqual([[0, 2_000]]);
    vi.advanceTimersByTime(199);
    expect(replies()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(replies()).toHaveLength(2);
    vi.advanceTimersByTime(1_000);
    expect(replies().map((m) => [m["offset"], (m["delta"] as string).length])).toEqual([
      [0, 2_000],
      [2_000, 2_000],
      [4_000, 2_000],
    ]);
    expect(replies().every((m) => (m["text"] as string).length <= 1_500)).toBe(true);
  });

  it.each([
    ["", "The answer is in the chat."],
    ["  \n ", "The answer is in the chat."],
    ["y".repeat(2_000), "y".repeat(1_500)],
  ])("a final reply %j is sent as its speakable text", async (text, spoken) => {
    const r = rig();
    const socket = await started(r);
    r.session.agentReply({ replyId: "r", text, final: true, front: true });
    expect(socket.texts().at(-1)).toEqual({
      type: "session.agent_reply",
      reply_id: "r",
      final: true,
      text: spoken,
      front: true,
    });
  });

  it("ends a dispatched turn with no work for 20 s as failed", async () => {
    const r = rig();
    const socket = await started(r);
    socket.frame({ type: "session.dispatch", message_id: UUID, text: "Hi" });
    socket.frame({ type: "session.dispatch", message_id: "quiet", text: "Also" });
    vi.advanceTimersByTime(10_000);
    r.session.turnEnded(UUID, "answered");
    vi.advanceTimersByTime(9_000);
    r.session.agentProgress("still going");
    const ended = () =>
      socket.texts().filter((m) => (m as Record<string, unknown>)["type"] === "session.turn_ended");
    vi.advanceTimersByTime(19_000);
    expect(ended()).toEqual([{ type: "session.turn_ended", message_id: UUID, outcome: "answered" }]);
    vi.advanceTimersByTime(1_500);
    expect(ended().at(-1)).toEqual({ type: "session.turn_ended", message_id: "quiet", outcome: "failed" });
    expect(ended()).toHaveLength(2);
  });
});

describe("the chat's replies", () => {
  it("relays working, progress and replies once each; a final answer ends its turn", async () => {
    const r = rig();
    const socket = await started(r);
    socket.frame({ type: "session.dispatch", message_id: UUID, text: "Hi" });
    r.session.replies([{ id: `turn:${UUID}`, text: "Let me", final: false }], true, "Looking");
    r.session.replies([{ id: `turn:${UUID}`, text: "Let me", final: false }], true, "Looking");
    expect(r.session.phase.value).toBe("working");
    vi.advanceTimersByTime(200);
    r.session.replies([{ id: `turn:${UUID}`, text: "Let me see.", final: true }], false, null);
    r.session.replies([{ id: `turn:${UUID}`, text: "Let me see.", final: true }], false, null);
    expect(socket.texts().slice(1)).toEqual([
      { type: "session.agent_working", working: true },
      { type: "session.agent_progress", text: "Looking" },
      {
        type: "session.agent_reply",
        reply_id: `turn:${UUID}`,
        final: false,
        text: "Let me",
        offset: 0,
        delta: "Let me",
      },
      { type: "session.agent_working", working: false },
      { type: "session.agent_reply", reply_id: `turn:${UUID}`, final: true, text: "Let me see." },
      { type: "session.turn_ended", message_id: UUID, outcome: "answered" },
    ]);
  });
});

describe("drops and the end", () => {
  it("reconnects once with a recap, then ends on a second drop", async () => {
    const r = rig();
    const first = await started(r);
    first.frame({ type: "session.input_transcript.delta", delta: "What's the " });
    first.frame({ type: "session.input_transcript.delta", delta: "weather?" });
    first.frame({ type: "session.output_transcript.delta", delta: "Sunny." });
    first.drop();
    await settle();
    expect(r.session.phase.value).toBe("connecting");
    expect(r.audio.clear).toHaveBeenCalled();
    expect(r.ops("live-session")[1]!.payload["recap"]).toBe("Person: What's the weather?\nAgent: Sunny.");
    expect(r.ops("live-session")[0]!.payload).not.toHaveProperty("recap");
    const second = r.sockets.last();
    expect(second).not.toBe(first);
    second.open();
    expect(r.session.phase.value).toBe("listening");
    second.drop();
    await settle();
    expect(r.session.failure.value).toBe("The live voice session ended.");
    expect(r.sockets.sockets).toHaveLength(2);
    expect(r.ops("live-end")).toHaveLength(1);
  });

  it("keeps the recap to 1,500 characters of whole lines", () => {
    const lines = Array.from(
      { length: 40 },
      (_, i) => `Person: ${String(i).padStart(2, "0")} ${"w".repeat(50)}`,
    );
    const recap = recapOf(lines);
    expect(recap.length).toBeLessThanOrEqual(1_500);
    expect(recap.split("\n").at(-1)).toBe(lines.at(-1));
    expect(recap.startsWith("Person: ")).toBe(true);
  });

  it("ends with live-end and session.close when the user leaves, and stops its timers", async () => {
    const r = rig();
    const socket = await started(r);
    r.session.end();
    expect(socket.texts().at(-1)).toEqual({ type: "session.close" });
    expect(socket.closed).toBe(true);
    expect(r.session.failure.value).toBeNull();
    await settle();
    expect(r.ops("live-end").map((c) => c.payload)).toEqual([{ session_ref: "ref-1" }]);
    vi.advanceTimersByTime(60_000);
    expect(r.ops("live-heartbeat")).toHaveLength(0);
  });

  it.each([
    [
      "google_unmanaged_home",
      "This Agent’s live voice uses Google, which works only while your workspace is kept on Vantor Cloud, and no other live voice is offered right now. Ask your admin.",
    ],
    [
      "private_voice_busy",
      "Private voice is busy on the computer that keeps your workspace. Try again in a moment.",
    ],
    ["done", "The live voice session ended."],
  ])("session.closed %s ends with its sentence", async (reason, sentence) => {
    const r = rig();
    const socket = await started(r);
    socket.frame({ type: "session.closed", reason });
    expect(r.session.failure.value).toBe(sentence);
  });

  it("says so when the service switched the engine", async () => {
    const r = rig();
    const socket = await started(r);
    socket.frame({ type: "session.started", engine: "google" });
    expect(r.session.notice.value).toBeNull();
    socket.frame({ type: "session.started", engine: "openai" });
    expect(r.session.notice.value).toBe("Using OpenAI live voice here.");
    expect(types(socket)[0]).toBe("ticket");
  });
});
