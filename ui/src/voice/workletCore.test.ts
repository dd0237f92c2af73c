import { describe, expect, it } from "vitest";
import {
  CAPTURE_FRAME,
  CaptureResampler,
  PLAYBACK_RATE,
  PlaybackQueue,
  QUEUE_LIMIT_SAMPLES,
  TOO_FAR_AHEAD,
  VoiceAudioCore,
  type PlayedReport,
  type WorkletMessage,
} from "./workletCore";

const QUANTUM = 128;

function collector() {
  const messages: WorkletMessage[] = [];
  return { messages, post: (m: WorkletMessage) => messages.push(m) };
}

function frames(messages: WorkletMessage[]): Int16Array[] {
  return messages.flatMap((m) => (m.type === "input" ? [m.pcm] : []));
}

function reports(messages: WorkletMessage[]): PlayedReport[] {
  return messages.flatMap((m) => (m.type === "played" ? [m] : []));
}

function render(queue: PlaybackQueue, seconds: number, rate: number): Float32Array {
  const quanta = Math.round((seconds * rate) / QUANTUM);
  const all = new Float32Array(quanta * QUANTUM);
  const block = new Float32Array(QUANTUM);
  for (let q = 0; q < quanta; q++) {
    queue.render(block);
    all.set(block, q * QUANTUM);
  }
  return all;
}

describe("capture", () => {
  it.each([48_000, 44_100])("turns ten minutes at %i Hz into whole 100 ms frames without drift", (rate) => {
    const { messages, post } = collector();
    const resampler = new CaptureResampler(rate, post);
    const block = new Float32Array(QUANTUM);
    let fed = 0;
    // A slow tone, so the last frame's values show whether the phase slipped.
    const total = rate * 600;
    for (; fed + QUANTUM <= total; fed += QUANTUM) {
      for (let i = 0; i < QUANTUM; i++) block[i] = 0.5 * Math.sin((2 * Math.PI * (fed + i)) / rate);
      resampler.push(block);
    }
    const out = frames(messages);
    expect(out.every((f) => f.length === CAPTURE_FRAME)).toBe(true);
    const produced = out.length * CAPTURE_FRAME;
    const expected = Math.floor((fed * 16_000) / rate);
    // Only the partial frame is still held back.
    expect(expected - produced).toBeGreaterThanOrEqual(0);
    expect(expected - produced).toBeLessThan(CAPTURE_FRAME);
    // A 1 Hz tone sampled at 16 kHz: sample n is sin(2πn/16000) (box-filter centred half an input
    // sample late, well inside one 16 kHz step).
    const last = out[out.length - 1] as Int16Array;
    const start = (out.length - 1) * CAPTURE_FRAME;
    for (const k of [0, 400, 1_599]) {
      const t = (start + k + 0.5) / 16_000;
      expect(Math.abs((last[k] as number) / 32767 - 0.5 * Math.sin(2 * Math.PI * t))).toBeLessThan(0.002);
    }
  });

  it("clamps at full scale and averages inside a step", () => {
    const { messages, post } = collector();
    const resampler = new CaptureResampler(48_000, post);
    const input = new Float32Array(CAPTURE_FRAME * 3);
    for (let i = 0; i < input.length; i++) {
      const n = Math.floor(i / 3);
      input[i] = n === 0 ? 3 : n === 1 ? -3 : n === 2 ? 1 : n === 3 ? -1 : n === 4 ? (i % 3) * 0.25 : 0;
    }
    resampler.push(input);
    const [frame] = frames(messages);
    expect(Array.from((frame as Int16Array).slice(0, 5))).toEqual([32767, -32768, 32767, -32768, 8192]);
  });

  it("posts the partial frame on finishing and drops it on mute", () => {
    const { messages, post } = collector();
    const core = new VoiceAudioCore(16_000, 48_000, post);
    const out = new Float32Array(QUANTUM);
    core.process(new Float32Array(1_000).fill(0.5), out);
    core.command({ type: "mute", muted: true });
    core.process(new Float32Array(1_000).fill(0.5), out);
    core.command({ type: "mute", muted: false });
    core.process(new Float32Array(300).fill(0.5), out);
    core.command({ type: "finish-capture" });
    const kinds = messages.filter((m) => m.type !== "played").map((m) => m.type);
    expect(kinds).toEqual(["input", "capture-finished"]);
    expect(frames(messages)[0]?.length).toBe(300);
  });
});

describe("playback", () => {
  const RATE = 48_000;

  it("refuses audio beyond 35 seconds with the error", () => {
    const { messages, post } = collector();
    const queue = new PlaybackQueue(RATE, post);
    const chunk = new Float32Array(PLAYBACK_RATE);
    for (let s = 0; s < QUEUE_LIMIT_SAMPLES / PLAYBACK_RATE; s++) queue.push("a", chunk);
    expect(messages).toEqual([]);
    queue.push("a", chunk);
    expect(messages).toEqual([{ type: "error", id: "a", message: TOO_FAR_AHEAD }]);
    expect(queue.bufferedSeconds).toBe(35);
  });

  it("waits for the prebuffer, interpolates to the output rate and answers done at the end", () => {
    const { messages, post } = collector();
    const queue = new PlaybackQueue(RATE, post);
    queue.push("a", new Float32Array(2_400).fill(0.5)); // 0.1 s: under the prebuffer
    expect(render(queue, 0.05, RATE).some((x) => x !== 0)).toBe(false);
    queue.push("a", new Float32Array(2_400).fill(0.5));
    const ramp = new Float32Array(2_400);
    for (let i = 0; i < ramp.length; i++) ramp[i] = i / ramp.length;
    queue.push("a", ramp);
    queue.finish("a");
    const out = render(queue, 0.5, RATE);
    const first = out.findIndex((x) => x !== 0);
    // Two output frames per source sample, the second halfway between its neighbours; playback
    // rises from silence over the first source sample.
    const rampStart = first - 1 + 2 * (4_800 + 1);
    expect(out[rampStart + 200]).toBeCloseTo(100 / 2_400, 5);
    expect(out[rampStart + 201]).toBeCloseTo(100.5 / 2_400, 5);
    expect(messages.filter((m) => m.type === "done")).toEqual([{ type: "done", id: "a" }]);
    expect(queue.bufferedSeconds).toBe(0);
  });

  it("starts a short utterance at once when its end is known, and answers done for an empty one", () => {
    const { messages, post } = collector();
    const queue = new PlaybackQueue(RATE, post);
    queue.finish("empty");
    queue.push("short", new Float32Array(240).fill(0.25));
    queue.finish("short");
    render(queue, 0.02, RATE);
    expect(messages.filter((m) => m.type === "done").map((m) => (m as { id: string }).id)).toEqual([
      "empty",
      "short",
    ]);
  });

  it("counts a refill within 1.5 s of running dry as an underrun and sums its gap", () => {
    const { post } = collector();
    const queue = new PlaybackQueue(RATE, post);
    const piece = () => new Float32Array(PLAYBACK_RATE * 0.3).fill(0.1);
    queue.push("a", piece());
    render(queue, 0.5, RATE); // plays 0.3 s, dry for about 0.2 s
    queue.push("a", piece());
    render(queue, 2.0, RATE); // plays, then dry for longer than the window
    queue.push("a", piece());
    expect(queue.underrunCount).toBe(1);
    expect(queue.gapTotal).toBeGreaterThan(0.19);
    expect(queue.gapTotal).toBeLessThan(0.21);
    // Running dry after the utterance's end is no underrun.
    queue.finish("a");
    render(queue, 1.0, RATE);
    queue.push("b", piece());
    expect(queue.underrunCount).toBe(1);
  });

  it("reports every 0.1 s of output with the level of what played, also while paused", () => {
    const { messages, post } = collector();
    const queue = new PlaybackQueue(RATE, post);
    queue.push("a", new Float32Array(PLAYBACK_RATE * 2).fill(0.5));
    render(queue, 0.6, RATE);
    queue.setPaused(true);
    render(queue, 0.4, RATE);
    const played = reports(messages);
    expect(played).toHaveLength(10);
    expect(played.map((r) => r.paused)).toEqual([
      false,
      false,
      false,
      false,
      false,
      false,
      true,
      true,
      true,
      true,
    ]);
    expect(played[3]?.level).toBeCloseTo(0.5, 3);
    expect(played[9]?.level).toBe(0);
    expect(played[5]?.id).toBe("a");
    expect(played[5]?.seconds).toBeCloseTo(0.6, 2);
    // Paused output holds the queue.
    expect(played[9]?.buffered).toBeCloseTo(played[6]?.buffered ?? 0, 6);
  });

  it("drops everything on clear", () => {
    const { messages, post } = collector();
    const queue = new PlaybackQueue(RATE, post);
    queue.push("a", new Float32Array(PLAYBACK_RATE).fill(0.5));
    queue.finish("a");
    render(queue, 0.1, RATE);
    queue.clear();
    expect(render(queue, 0.1, RATE).some((x) => x !== 0)).toBe(false);
    expect(queue.bufferedSeconds).toBe(0);
    expect(messages.some((m) => m.type === "done")).toBe(false);
  });
});
