// The arithmetic of the voice audio worklet: capture resampling and framing, and the playback
// queue. No audio thread here, so it runs the same in tests and benchmarks.

export const PROCESSOR_NAME = "vantor-voice-audio";
export const CAPTURE_RATE = 16_000;
export const CAPTURE_FRAME = 1_600;
export const PLAYBACK_RATE = 24_000;
export const QUEUE_LIMIT_SAMPLES = PLAYBACK_RATE * 35;
export const PREBUFFER_SECONDS = 0.2;
export const UNDERRUN_WINDOW_SECONDS = 1.5;
export const REPORT_SECONDS = 0.1;
export const TOO_FAR_AHEAD = "The spoken response is too far ahead. Continue in chat.";

// Page → worklet.
export type WorkletCommand =
  | { type: "audio"; id: string; audio: Float32Array }
  | { type: "finish"; id: string }
  | { type: "pause"; paused: boolean }
  | { type: "mute"; muted: boolean }
  | { type: "clear" }
  | { type: "finish-capture" };

export interface PlayedReport {
  type: "played";
  id: string | null;
  seconds: number;
  buffered: number;
  paused: boolean;
  level: number;
  underruns: number;
  gapSeconds: number;
}

// Worklet → page.
export type WorkletMessage =
  | { type: "input"; pcm: Int16Array }
  | { type: "capture-finished" }
  | { type: "done"; id: string }
  | { type: "error"; id: string; message: string }
  | PlayedReport;

export type Post = (message: WorkletMessage) => void;

function toInt16(x: number): number {
  if (x >= 1) return 32767;
  if (x <= -1) return -32768;
  return Math.round(x < 0 ? x * 32768 : x * 32767);
}

// Box-filter resampling to 16 kHz. Positions are counted in integer units (an input sample
// weighs `out`, an output sample `in`), so no rounding error builds up over a long capture.
export class CaptureResampler {
  private readonly inRate: number;
  private readonly outRate: number;
  private sum = 0;
  private filled = 0;
  private frame = new Int16Array(CAPTURE_FRAME);
  private length = 0;

  constructor(
    inputRate: number,
    private readonly post: Post,
  ) {
    this.inRate = Math.round(inputRate);
    this.outRate = CAPTURE_RATE;
    if (!(this.inRate > 0)) throw new RangeError(`bad input rate ${inputRate}`);
  }

  push(input: Float32Array): void {
    const need = this.inRate;
    const weight = this.outRate;
    for (let i = 0; i < input.length; i++) {
      const x = input[i] as number;
      let rest = weight;
      while (rest > 0) {
        const take = Math.min(rest, need - this.filled);
        this.sum += x * take;
        this.filled += take;
        rest -= take;
        if (this.filled === need) {
          this.emit(this.sum / need);
          this.sum = 0;
          this.filled = 0;
        }
      }
    }
  }

  // Posts what the current frame holds, then says capture is over.
  finish(): void {
    if (this.length > 0) this.post({ type: "input", pcm: this.frame.slice(0, this.length) });
    this.drop();
    this.post({ type: "capture-finished" });
  }

  // Forgets the partial frame and the sample in progress.
  drop(): void {
    this.length = 0;
    this.sum = 0;
    this.filled = 0;
  }

  private emit(x: number): void {
    this.frame[this.length++] = toInt16(x);
    if (this.length === CAPTURE_FRAME) {
      this.post({ type: "input", pcm: this.frame });
      this.frame = new Int16Array(CAPTURE_FRAME);
      this.length = 0;
    }
  }
}

type Item = { kind: "audio"; id: string; data: Float32Array; at: number } | { kind: "finish"; id: string };

// The spoken-reply queue at 24 kHz, played by linear interpolation at the output rate.
export class PlaybackQueue {
  private readonly step: number;
  private readonly reportFrames: number;
  private readonly items: Item[] = [];
  private buffered = 0;
  private playing = false;
  private paused = false;
  private phase = 0;
  private a = 0;
  private b = 0;
  // The utterance whose audio is playing (or last played) and how long it has played.
  private current: string | null = null;
  private currentFrames = 0;
  // The utterance that audio last came for and that has not reached its finish yet.
  private speaking: string | null = null;
  private dryAt: number | null = null;
  private underruns = 0;
  private gapSeconds = 0;
  private frames = 0;
  private sinceReport = 0;
  private squares = 0;

  constructor(
    private readonly outputRate: number,
    private readonly post: Post,
  ) {
    if (!(outputRate > 0)) throw new RangeError(`bad output rate ${outputRate}`);
    this.step = PLAYBACK_RATE / outputRate;
    this.reportFrames = Math.round(outputRate * REPORT_SECONDS);
  }

  private now(): number {
    return this.frames / this.outputRate;
  }

  push(id: string, audio: Float32Array): void {
    if (this.buffered + audio.length > QUEUE_LIMIT_SAMPLES) {
      this.post({ type: "error", id, message: TOO_FAR_AHEAD });
      return;
    }
    if (audio.length === 0) return;
    if (this.dryAt !== null) {
      const gap = this.now() - this.dryAt;
      if (gap <= UNDERRUN_WINDOW_SECONDS && this.speaking === id) {
        this.underruns++;
        this.gapSeconds += gap;
      }
      this.dryAt = null;
    }
    this.speaking = id;
    this.items.push({ kind: "audio", id, data: audio, at: 0 });
    this.buffered += audio.length;
  }

  finish(id: string): void {
    this.items.push({ kind: "finish", id });
    if (this.speaking === id) this.speaking = null;
    if (this.dryAt !== null && this.speaking === null) this.dryAt = null;
  }

  setPaused(paused: boolean): void {
    this.paused = paused;
  }

  clear(): void {
    this.items.length = 0;
    this.buffered = 0;
    this.playing = false;
    this.speaking = null;
    this.dryAt = null;
    this.a = this.b = this.phase = 0;
  }

  get bufferedSeconds(): number {
    return this.buffered / PLAYBACK_RATE;
  }

  get underrunCount(): number {
    return this.underruns;
  }

  get gapTotal(): number {
    return this.gapSeconds;
  }

  // Fills `out` with the next frames of output (silence when nothing plays).
  render(out: Float32Array): void {
    if (!this.playing && !this.paused) this.maybeStart();
    for (let i = 0; i < out.length; i++) {
      let y = 0;
      if (this.playing && !this.paused) {
        y = this.a + (this.b - this.a) * this.phase;
        this.currentFrames++;
        this.phase += this.step;
        while (this.phase >= 1 && this.playing) {
          this.phase -= 1;
          this.a = this.b;
          const next = this.pull();
          if (next === null) {
            this.runDry(i + 1);
            break;
          }
          this.b = next;
        }
      }
      out[i] = y;
      this.squares += y * y;
      this.frames++;
      if (++this.sinceReport >= this.reportFrames) this.report();
    }
  }

  private maybeStart(): void {
    // Markers at the head belong to utterances that have nothing left to play.
    this.settleMarkers();
    const finishing = this.items.some((item) => item.kind === "finish");
    if (this.buffered === 0) return;
    if (this.buffered < PLAYBACK_RATE * PREBUFFER_SECONDS && !finishing) return;
    this.playing = true;
    this.phase = 0;
    this.a = 0;
    this.b = this.pull() ?? 0;
  }

  private settleMarkers(): void {
    while (this.items[0]?.kind === "finish") {
      const marker = this.items.shift() as { id: string };
      this.post({ type: "done", id: marker.id });
    }
  }

  // The next 24 kHz sample, crossing finished utterances; null when the queue is empty.
  private pull(): number | null {
    for (;;) {
      const head = this.items[0];
      if (!head) return null;
      if (head.kind === "finish") {
        this.items.shift();
        this.post({ type: "done", id: head.id });
        continue;
      }
      if (head.at >= head.data.length) {
        this.items.shift();
        continue;
      }
      if (this.current !== head.id) {
        this.current = head.id;
        this.currentFrames = 0;
      }
      this.buffered--;
      return head.data[head.at++] as number;
    }
  }

  private runDry(offset: number): void {
    this.playing = false;
    this.a = this.b = this.phase = 0;
    if (this.speaking !== null) this.dryAt = (this.frames + offset) / this.outputRate;
  }

  private report(): void {
    const level = Math.sqrt(this.squares / this.sinceReport);
    this.post({
      type: "played",
      id: this.current,
      seconds: this.currentFrames / this.outputRate,
      buffered: this.bufferedSeconds,
      paused: this.paused,
      level,
      underruns: this.underruns,
      gapSeconds: this.gapSeconds,
    });
    this.sinceReport = 0;
    this.squares = 0;
  }
}

// Both halves behind the worklet's message port.
export class VoiceAudioCore {
  readonly capture: CaptureResampler;
  readonly playback: PlaybackQueue;
  private muted = false;

  constructor(inputRate: number, outputRate: number, post: Post) {
    this.capture = new CaptureResampler(inputRate, post);
    this.playback = new PlaybackQueue(outputRate, post);
  }

  command(message: WorkletCommand): void {
    switch (message.type) {
      case "audio":
        this.playback.push(message.id, message.audio);
        break;
      case "finish":
        this.playback.finish(message.id);
        break;
      case "pause":
        this.playback.setPaused(message.paused);
        break;
      case "mute":
        this.muted = message.muted;
        if (this.muted) this.capture.drop();
        break;
      case "clear":
        this.playback.clear();
        break;
      case "finish-capture":
        this.capture.finish();
        break;
    }
  }

  // One render quantum: `input` is the microphone's channel (absent when none), `output` the
  // first output channel.
  process(input: Float32Array | undefined, output: Float32Array): void {
    if (input && !this.muted) this.capture.push(input);
    this.playback.render(output);
  }
}
