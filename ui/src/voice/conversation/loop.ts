// `ConversationLoop`: the page hears speech, has it transcribed, sends the text as a chat message
// and speaks the replies phrase by phrase. Its voice requests stay few on purpose: at most four
// inputs waiting, one detection, one turn check and one phrase at a time keep it under the core's
// limit of eight, so "voice.busy" never comes from the loop itself.
import { batch, signal } from "@preact/signals";
import { uuidV4 } from "../../core/identity";
import { cutText, lastOfText } from "../../core/text";
import { describeError, errorBody, isJsonObject, parseHttpError } from "../../errors/readers";
import { msg, t } from "../../i18n";
import { SpeechChunker, type ReplyText } from "../chunker";
import { voiceRequest, type VoiceOperation, type VoiceRequestOptions } from "../requests";
import { SpeechStreamError, SpeechStreamReader } from "../speech";
import { ContinuousListener, sentence, TranscriptionStream, type SocketFactory } from "../transcription";
import { PLAYBACK_RATE } from "../workletCore";
import { bytesToBase64 } from "../../core/base64";

export const FRAME_MS = 100;
export const FLOOR_START = 0.002;
export const PRE_ROLL_FRAMES = 4;
export const DROP_FRAMES = 600;
export const FINISH_FRAMES = 300;
export const DETECT_SPACING_MS = 450;
export const DETECT_MIN_FRAMES = 5;
export const DETECT_SAMPLES = 128_000;
export const ENDPOINT_QUIET_MS = 500;
export const FINAL_ENOUGH_QUIET_MS = 2_200;
export const NO_SPEECH_QUIET_MS = 600;
export const DETECT_FAILURES = 5;
export const TURN_QUIET_MS = 200;
export const TURN_END_QUIET_MS = 400;
export const TURN_STALE_QUIET_MS = 700;
export const TURN_GIVE_UP_QUIET_MS = 2_000;
export const TURN_TIMEOUT_MS = 3_000;
export const TURN_CHECKS_MAX = 64;
export const HEARD_FOR_TURN = 2_000;
export const WAITING_INPUTS_MAX = 4;
export const TRANSCRIBE_SAMPLES = 960_000;
export const LAST_HEARD_MAX = 512;
export const PHRASES_MAX = 400;
export const BUFFER_MAX_S = 2;
export const SPEECH_RETRY_MS = 300;
export const SPEECH_FAILURES = 3;
export const PROGRESS_MAX = 240;
export const PROGRESS_QUIET_MS = 10_000;
export const BURST_PRE_ROLL_FRAMES = 25;
export const BURST_FLUSH_FRAMES = 290;
export const BURST_QUIET_MS = 1_200;
export const BURST_QUIET_TEXT_MS = 800;
export const BURST_NO_TEXT_MS = 6_000;
export const FLUSH_CONFIRM_MS = 2_500;
export const REFUSAL_BACKOFF_MS = 1_000;
export const REFUSAL_BACKOFF_MAX_MS = 10_000;
export const REFUSALS_MAX = 3;
export const LISTENER_REOPEN_MS = 1_000;

const TEXTS = {
  noService: msg("Voice conversations need a connected speech service."),
  noSpeech: msg("Spoken replies aren’t available in this language, so replies stay in chat."),
  detection: msg("Voice detection disconnected. Tap Resume to reconnect."),
  earlier: msg("One moment—your earlier speech is still being transcribed."),
  notSent: msg("Your speech could not be sent. Continue in chat; nothing will be sent again automatically."),
  missed: msg("I missed that—please say it again."),
  restInChat: msg("The rest of this response is in chat."),
  speechLost: msg("Speech disconnected. Your response is in chat."),
  away: msg("Voice paused while the app was away. Tap Resume to continue."),
};

export type LoopPhase =
  "connecting" | "listening" | "hearing" | "transcribing" | "working" | "speaking" | "paused";

export interface VoiceContext {
  mode: "conversation";
  last_heard: string;
  interrupted: boolean;
}

// The microphone and speaker as the loop uses them.
export interface LoopAudio {
  open(): Promise<void>;
  play(id: string, samples: Float32Array): void;
  finish(id: string): Promise<void>;
  pause(paused: boolean): void;
  mute(muted: boolean): void;
  clear(): void;
  close(): void;
}

export interface LoopAudioHooks {
  onInput(pcm: Int16Array): void;
  // Seconds of audio queued for playback.
  onBuffered(seconds: number): void;
  onFailure(message: string): void;
  // Playback refused a reply's audio (the queue is too far ahead).
  onRefused?(message: string): void;
}

export type Requester = (
  operation: VoiceOperation,
  payload: unknown,
  options?: Pick<VoiceRequestOptions, "onChunk" | "signal">,
) => Promise<unknown>;

export interface LoopDeps {
  audio(hooks: LoopAudioHooks): LoopAudio;
  send(text: string, context: VoiceContext): Promise<void>;
  request?: Requester;
  language?: () => string | null;
  socket?: SocketFactory;
  // Who speaks a reply, shown before its caption (Rooms).
  speakerOf?: (replyId: string) => string | null;
  now?: () => number;
}

// What the turn check needs of an utterance being heard.
interface Heard {
  count: number;
  quietMs: number;
  lastLoudAt: number;
  interrupted: boolean;
  text: string;
  textAt: number;
  checkedText: string | null;
  checks: number;
  verdict: { complete: boolean; text: string; at: number } | null;
}

interface Input extends Heard {
  frames: Int16Array[];
  // Grows with every loud frame: a detection asked before it is out of date.
  version: number;
  confirmed: boolean;
  stream: TranscriptionStream | null;
}

// One utterance on the continuous listener.
interface Burst extends Heard {
  id: string;
  // Frames since it began (the pre-roll not counted).
  since: number;
  finals: string[];
  partial: string;
}

interface Flush {
  burst: Burst;
  timer: ReturnType<typeof setTimeout>;
  settle(refused: string | null): void;
}

type Outcome = { ok: true; value: string } | { ok: false; error: unknown };

interface Phrase {
  text: string;
  replyId: string | null;
}

export function frameRms(pcm: Int16Array): number {
  if (pcm.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < pcm.length; i++) sum += (pcm[i] as number) * (pcm[i] as number);
  return Math.sqrt(sum / pcm.length) / 32768;
}

export function loudThreshold(floor: number): number {
  return Math.max(0.006, Math.min(0.025, 3.5 * floor));
}

// The newest `max` samples of the frames, as base64 of little-endian 16-bit values.
export function newestBase64(frames: readonly Int16Array[], max: number): string {
  let total = 0;
  for (const f of frames) total += f.length;
  const take = Math.min(total, max);
  const bytes = new Uint8Array(take * 2);
  let skip = total - take;
  let at = 0;
  for (const f of frames) {
    // A long input holds a minute of frames: the older ones are passed over whole.
    if (skip >= f.length) {
      skip -= f.length;
      continue;
    }
    for (let i = skip; i < f.length; i++) {
      const v = f[i] as number;
      bytes[at++] = v & 0xff;
      bytes[at++] = (v >> 8) & 0xff;
    }
    skip = 0;
  }
  return bytesToBase64(bytes);
}

function textOf(answer: unknown): string {
  return isJsonObject(answer) && typeof answer["text"] === "string" ? answer["text"] : "";
}

export class ConversationLoop {
  readonly phase = signal<LoopPhase>("connecting");
  readonly level = signal(0);
  readonly caption = signal<string | null>(null);
  // What the person said last, partial or final.
  readonly you = signal<string | null>(null);
  readonly notice = signal<string | null>(null);
  readonly error = signal<string | null>(null);
  readonly muted = signal(false);
  readonly speechOn = signal(true);
  // The most voice requests this loop had in flight at once.
  inFlightPeak = 0;

  private audio: LoopAudio | null = null;
  private readonly request: Requester;
  private readonly now: () => number;
  private streaming = false;
  private floor = FLOOR_START;
  private preRoll: Int16Array[] = [];
  private loudRun = 0;
  private input: Input | null = null;
  private detecting = false;
  private lastDetectAt = -Infinity;
  private detectFailures = 0;
  private turnBusy = false;
  private waiting = 0;
  private delivery: Promise<void> = Promise.resolve();
  private sending = 0;
  private working = false;
  private progress: string | null = null;
  private spokenProgress: string | null = null;
  private queue: Phrase[] = [];
  private silenced = new Set<string>();
  private current: { id: string; abort: AbortController; replyId: string | null } | null = null;
  private opened = false;
  private playing = new Set<string>();
  private playingReplies = new Set<string>();
  private buffered = 0;
  private lastSpeechAt: number;
  private speechFailures = 0;
  private heard = "";
  private chunker: SpeechChunker;
  private generation = 0;
  private inFlight = 0;
  private continuous = false;
  private listener: ContinuousListener | null = null;
  private reopened = false;
  private reopenTimer: ReturnType<typeof setTimeout> | null = null;
  private burst: Burst | null = null;
  private flushes = new Map<string, Flush>();
  private refusals = 0;
  private refusedUntil = -Infinity;

  constructor(private readonly deps: LoopDeps) {
    this.now = deps.now ?? Date.now;
    const request = deps.request ?? ((op, payload, options) => voiceRequest(op, payload, options));
    this.request = (op, payload, options) => {
      this.inFlight++;
      this.inFlightPeak = Math.max(this.inFlightPeak, this.inFlight);
      return request(op, payload, options).finally(() => this.inFlight--);
    };
    this.chunker = new SpeechChunker(this.now());
    this.lastSpeechAt = this.now();
  }

  get closed(): boolean {
    return this.generation < 0;
  }

  private live(gen: number): boolean {
    return gen === this.generation && !this.closed;
  }

  private language(): Record<string, string> {
    const language = this.deps.language?.() ?? null;
    return language ? { language } : {};
  }

  async start(): Promise<void> {
    if (this.closed) return;
    const gen = ++this.generation;
    this.reset();
    batch(() => {
      this.phase.value = "connecting";
      this.error.value = null;
      this.notice.value = null;
    });
    let caps: unknown;
    try {
      caps = await this.request("capabilities", {});
    } catch (error) {
      if (this.live(gen)) this.pause(describeError(error));
      return;
    }
    if (!this.live(gen)) return;
    const c = isJsonObject(caps) ? caps : {};
    if (c["available"] !== true) {
      const message =
        typeof c["message"] === "string" && c["message"].trim() ? c["message"] : t(TEXTS.noService);
      return this.pause(message);
    }
    this.streaming = c["transcription_streaming"] === true;
    this.continuous = c["continuous_listen_v1"] === true;
    this.speechOn.value = c["speech_available"] !== false;
    if (!this.speechOn.value) {
      const notice = c["speech_notice"];
      this.notice.value = typeof notice === "string" && notice.trim() ? notice : t(TEXTS.noSpeech);
    }
    const audio = this.deps.audio({
      onInput: (pcm) => {
        if (this.live(gen)) this.frame(pcm);
      },
      onBuffered: (seconds) => {
        this.buffered = seconds;
        if (this.live(gen)) this.pump();
      },
      onFailure: (message) => {
        if (this.live(gen)) this.pause(message);
      },
      onRefused: (message) => {
        if (this.live(gen)) this.pause(message);
      },
    });
    this.audio = audio;
    try {
      await audio.open();
    } catch (error) {
      if (this.live(gen)) this.pause(describeError(error));
      return;
    }
    if (!this.live(gen)) return;
    this.opened = true;
    if (this.muted.value) audio.mute(true);
    if (this.continuous) this.openListener(gen);
    this.refresh();
  }

  private reset(): void {
    this.floor = FLOOR_START;
    this.preRoll = [];
    this.loudRun = 0;
    this.input = null;
    this.detecting = false;
    this.detectFailures = 0;
    this.turnBusy = false;
    this.waiting = 0;
    this.delivery = Promise.resolve();
    this.queue = [];
    this.current = null;
    this.playing.clear();
    this.buffered = 0;
    this.speechFailures = 0;
    this.reopened = false;
    this.refusals = 0;
    this.refusedUntil = -Infinity;
  }

  // Stops everything and shows why; "Resume voice" starts again.
  pause(message: string): void {
    if (this.closed) return;
    this.generation++;
    this.teardown();
    batch(() => {
      this.error.value = message;
      this.phase.value = "paused";
      this.level.value = 0;
    });
  }

  pauseAway(): void {
    this.pause(t(TEXTS.away));
  }

  close(): void {
    if (this.closed) return;
    this.teardown();
    this.generation = -1;
  }

  private teardown(): void {
    this.input?.stream?.cancel();
    this.input = null;
    this.listener?.close();
    this.listener = null;
    if (this.reopenTimer !== null) clearTimeout(this.reopenTimer);
    this.reopenTimer = null;
    this.burst = null;
    for (const flush of this.flushes.values()) clearTimeout(flush.timer);
    this.flushes.clear();
    this.current?.abort.abort();
    this.current = null;
    this.queue = [];
    this.audio?.close();
    this.audio = null;
    this.opened = false;
  }

  setMuted(muted: boolean): void {
    this.muted.value = muted;
    this.audio?.mute(muted);
  }

  // ---- hearing

  frame(pcm: Int16Array): void {
    const rms = frameRms(pcm);
    this.level.value = Math.min(1, rms * 12);
    const loud = rms > loudThreshold(this.floor);
    if (this.continuous) return this.continuousFrame(pcm, rms, loud);
    const input = this.input;
    if (!input) {
      this.floor = 0.98 * this.floor + 0.02 * rms;
      this.preRoll.push(pcm);
      if (this.preRoll.length > PRE_ROLL_FRAMES) this.preRoll.shift();
      this.loudRun = loud ? this.loudRun + 1 : 0;
      if (this.loudRun >= 2) this.begin();
      this.speakProgress();
      return;
    }
    input.frames.push(pcm);
    input.count++;
    input.stream?.sendAudio(pcm);
    if (loud) {
      input.quietMs = 0;
      input.version++;
      input.lastLoudAt = this.now();
    } else {
      input.quietMs += FRAME_MS;
    }
    if (input.count >= DROP_FRAMES) return this.drop();
    if (input.count >= FINISH_FRAMES) {
      if (input.confirmed) return this.finish();
      return this.detect(input.quietMs >= ENDPOINT_QUIET_MS);
    }
    if (this.streaming && input.confirmed) return this.turnRule(input);
    if ((!input.confirmed && input.count >= DETECT_MIN_FRAMES) || input.quietMs >= ENDPOINT_QUIET_MS)
      this.detect(input.quietMs >= ENDPOINT_QUIET_MS);
  }

  private begin(): void {
    if (this.waiting >= WAITING_INPUTS_MAX) {
      this.notice.value = t(TEXTS.earlier);
      return;
    }
    if (this.notice.peek() === t(TEXTS.earlier)) this.notice.value = null;
    const frames = this.preRoll;
    this.preRoll = [];
    this.loudRun = 0;
    this.input = {
      frames,
      count: frames.length,
      quietMs: 0,
      version: 0,
      lastLoudAt: this.now(),
      confirmed: false,
      interrupted: this.current !== null || this.playing.size > 0,
      stream: null,
      text: "",
      textAt: 0,
      checkedText: null,
      checks: 0,
      verdict: null,
    };
    this.audio?.pause(true);
    this.refresh();
  }

  private drop(): void {
    const input = this.input;
    if (!input) return;
    input.stream?.cancel();
    this.input = null;
    this.audio?.pause(false);
    this.refresh();
    this.pump();
  }

  private detect(endpoint: boolean): void {
    const input = this.input;
    if (!input || this.detecting || this.now() - this.lastDetectAt < DETECT_SPACING_MS) return;
    this.detecting = true;
    this.lastDetectAt = this.now();
    const gen = this.generation;
    const version = input.version;
    const quietAsked = input.quietMs;
    const payload = { pcm_base64: newestBase64(input.frames, DETECT_SAMPLES), endpoint };
    this.request("detect", payload).then(
      (answer) => {
        if (!this.live(gen)) return;
        this.detecting = false;
        this.detectFailures = 0;
        if (this.input !== input) return;
        const a = isJsonObject(answer) ? answer : {};
        if (a["speech"] === true) {
          if (!input.confirmed) this.confirm(input);
          const finalEnough = a["complete"] === true || quietAsked >= FINAL_ENOUGH_QUIET_MS;
          const unchanged = input.version === version || input.count >= FINISH_FRAMES;
          if ((endpoint && finalEnough && unchanged) || input.count >= FINISH_FRAMES) this.finish();
        } else if (Math.max(quietAsked, input.quietMs) >= NO_SPEECH_QUIET_MS) {
          this.drop();
        }
      },
      () => {
        if (!this.live(gen)) return;
        this.detecting = false;
        if (++this.detectFailures >= DETECT_FAILURES) this.pause(t(TEXTS.detection));
      },
    );
  }

  private confirm(input: Input): void {
    input.confirmed = true;
    if (!this.streaming) return;
    const gen = this.generation;
    const stream = new TranscriptionStream({
      ticket: () => this.request("transcription-session", { ...this.language() }),
      ...(this.deps.socket ? { socket: this.deps.socket } : {}),
      onPartial: (text) => {
        if (!this.live(gen) || this.input !== input) return;
        input.text = text;
        input.textAt = this.now();
        this.you.value = text;
      },
    });
    input.stream = stream;
    void stream.start();
    for (const f of input.frames) stream.sendAudio(f);
  }

  // With streaming transcription the turn check decides when the person is done.
  private turnRule(input: Input): void {
    if (input.quietMs >= TURN_GIVE_UP_QUIET_MS) return this.finish();
    if (this.turnEnds(input)) return this.finish();
    this.askTurn(input);
  }

  private turnEnds(heard: Heard): boolean {
    const v = heard.verdict;
    return (
      v !== null &&
      v.complete &&
      v.text === heard.text &&
      heard.quietMs >= TURN_END_QUIET_MS &&
      (v.at >= heard.lastLoudAt || heard.quietMs >= TURN_STALE_QUIET_MS)
    );
  }

  private askTurn(heard: Heard): void {
    if (
      heard.text &&
      heard.text !== heard.checkedText &&
      !this.turnBusy &&
      heard.checks < TURN_CHECKS_MAX &&
      this.now() - Math.max(heard.textAt, heard.lastLoudAt) >= TURN_QUIET_MS &&
      heard.quietMs >= TURN_QUIET_MS
    )
      this.turnCheck(heard);
  }

  private turnCheck(input: Heard): void {
    const text = input.text;
    const at = input.textAt;
    input.checkedText = text;
    input.checks++;
    this.turnBusy = true;
    const gen = this.generation;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), TURN_TIMEOUT_MS);
    this.request("turn", { text, context: lastOfText(this.heard, HEARD_FOR_TURN) }, { signal: abort.signal })
      .then(
        (answer) => isJsonObject(answer) && answer["complete"] === true,
        // A check that failed or took too long reads as not complete.
        () => false,
      )
      .then((complete) => {
        clearTimeout(timer);
        if (!this.live(gen)) return;
        this.turnBusy = false;
        if (this.input === input || this.burst === input) input.verdict = { complete, text, at };
      });
  }

  private finish(): void {
    const input = this.input;
    if (!input) return;
    this.input = null;
    this.preRoll = [];
    this.loudRun = 0;
    const gen = this.generation;
    let text: Promise<string>;
    if (input.stream) {
      input.stream.end();
      text = input.stream.result;
    } else {
      const payload = { pcm_base64: newestBase64(input.frames, TRANSCRIBE_SAMPLES), ...this.language() };
      text = this.request("transcribe", payload).then(textOf);
    }
    this.await(
      text.then(
        (value): Outcome => ({ ok: true, value }),
        (error: unknown): Outcome => ({ ok: false, error }),
      ),
      input.interrupted,
      gen,
    );
  }

  // An input waits for its text; the texts go out in the order the person spoke them.
  private await(outcome: Promise<Outcome>, interrupted: boolean, gen: number): void {
    this.waiting++;
    this.refresh();
    this.delivery = this.delivery.then(async () => {
      const result = await outcome;
      if (!this.live(gen)) return;
      this.waiting--;
      if (result.ok) await this.deliver(result.value, interrupted, gen);
      else this.missed(result.error);
      if (!this.live(gen)) return;
      // Nothing was said after all: the reply that was paused for it plays on.
      if (!this.input) this.audio?.pause(false);
      this.refresh();
      this.pump();
    });
  }

  private missed(error: unknown): void {
    const http = parseHttpError(error);
    const detail = errorBody(error)?.["detail"];
    this.notice.value =
      http?.status === 409 && typeof detail === "string" && detail.trim() ? detail : t(TEXTS.missed);
  }

  private async deliver(text: string, interrupted: boolean, gen: number): Promise<void> {
    const said = text.trim();
    if (!said) return;
    this.you.value = said;
    this.stopTalking();
    this.sending++;
    this.refresh();
    try {
      await this.deps.send(said, {
        mode: "conversation",
        last_heard: lastOfText(this.heard, LAST_HEARD_MAX),
        interrupted,
      });
    } catch {
      if (this.live(gen)) this.pause(t(TEXTS.notSent));
      return;
    } finally {
      this.sending--;
    }
  }

  // ---- continuous listening

  private openListener(gen: number): void {
    const listener: ContinuousListener = new ContinuousListener({
      ticket: () => this.request("transcription-session", { continuous: true, ...this.language() }),
      ...(this.deps.socket ? { socket: this.deps.socket } : {}),
      events: {
        onText: (kind, id, text) => {
          if (this.live(gen) && this.listener === listener) this.burstText(kind, id, text);
        },
        onFlushed: (id, error) => {
          if (this.live(gen) && this.listener === listener) this.flushed(id, error);
        },
        onFailure: (error) => {
          if (this.live(gen) && this.listener === listener) this.listenerLost(error.message);
        },
      },
    });
    this.listener = listener;
    listener.start().catch((error: unknown) => {
      if (this.live(gen) && this.listener === listener) this.listenerLost(describeError(error));
    });
  }

  // The listener went: a burst still being heard goes with it, and it is reopened once.
  private listenerLost(message: string): void {
    this.listener?.close();
    this.listener = null;
    if (this.burst) {
      this.burst = null;
      this.audio?.pause(false);
    }
    // What a waiting flush heard so far is all it will hear.
    for (const flush of [...this.flushes.values()]) flush.settle(null);
    if (this.reopened) return this.pause(message);
    this.reopened = true;
    this.refusals = 0;
    this.refusedUntil = -Infinity;
    const gen = this.generation;
    this.reopenTimer = setTimeout(() => {
      this.reopenTimer = null;
      if (this.live(gen)) this.openListener(gen);
    }, LISTENER_REOPEN_MS);
    this.refresh();
    this.pump();
  }

  private refusedRecently(): boolean {
    return this.now() < this.refusedUntil;
  }

  private continuousFrame(pcm: Int16Array, rms: number, loud: boolean): void {
    const burst = this.burst;
    if (!burst) {
      this.floor = 0.98 * this.floor + 0.02 * rms;
      this.preRoll.push(pcm);
      // Speech that cannot begin yet is kept longer, so it is not lost once it can.
      const keep = this.flushes.size > 0 || loud ? BURST_PRE_ROLL_FRAMES : PRE_ROLL_FRAMES;
      while (this.preRoll.length > keep) this.preRoll.shift();
      this.loudRun = loud ? this.loudRun + 1 : 0;
      if (this.loudRun >= 2 && this.listener?.ready && !this.refusedRecently()) this.beginBurst();
      this.speakProgress();
      return;
    }
    burst.count++;
    burst.since++;
    if (loud) {
      burst.quietMs = 0;
      burst.lastLoudAt = this.now();
    } else {
      burst.quietMs += FRAME_MS;
    }
    this.listener?.sendAudio(pcm);
    if (this.burst !== burst) return;
    if (!burst.text && burst.since * FRAME_MS >= BURST_NO_TEXT_MS) return this.cancelBurst();
    if (burst.count >= BURST_FLUSH_FRAMES) return this.flush();
    const quietEnough = burst.quietMs >= (burst.text ? BURST_QUIET_TEXT_MS : BURST_QUIET_MS);
    if (quietEnough && !this.refusedRecently()) return this.flush();
    if (!this.streaming) return;
    if (this.turnEnds(burst)) return this.flush();
    this.askTurn(burst);
  }

  private beginBurst(): void {
    const listener = this.listener;
    if (!listener) return;
    if (this.waiting >= WAITING_INPUTS_MAX) {
      this.notice.value = t(TEXTS.earlier);
      return;
    }
    if (this.notice.peek() === t(TEXTS.earlier)) this.notice.value = null;
    const frames = this.preRoll;
    this.preRoll = [];
    this.loudRun = 0;
    const burst: Burst = {
      id: uuidV4(),
      count: frames.length,
      since: 0,
      quietMs: 0,
      lastLoudAt: this.now(),
      interrupted: this.speaking,
      finals: [],
      partial: "",
      text: "",
      textAt: 0,
      checkedText: null,
      checks: 0,
      verdict: null,
    };
    this.burst = burst;
    this.audio?.pause(true);
    listener.begin(burst.id);
    for (const f of frames) if (this.burst === burst) listener.sendAudio(f);
    this.refresh();
  }

  private burstText(kind: "partial" | "final", id: string, text: string): void {
    const burst = this.burst?.id === id ? this.burst : this.flushes.get(id)?.burst;
    if (!burst) return;
    if (kind === "final") {
      burst.finals.push(text);
      burst.partial = "";
    } else {
      burst.partial = text;
    }
    const joined = [...burst.finals, burst.partial]
      .map((s) => s.trim())
      .filter(Boolean)
      .join(" ");
    if (joined === burst.text) return;
    burst.text = joined;
    burst.textAt = this.now();
    this.you.value = joined;
  }

  private cancelBurst(): void {
    const burst = this.burst;
    if (!burst) return;
    this.burst = null;
    this.listener?.cancelUtterance(burst.id);
    this.audio?.pause(false);
    this.refresh();
    this.pump();
  }

  private flush(): void {
    const burst = this.burst;
    const listener = this.listener;
    if (!burst || !listener) return;
    this.burst = null;
    this.preRoll = [];
    this.loudRun = 0;
    const gen = this.generation;
    const outcome = new Promise<Outcome>((resolve) => {
      const flush: Flush = {
        burst,
        // Unconfirmed after a while, the flush counts as done with what was heard.
        timer: setTimeout(() => {
          this.refusals = 0;
          flush.settle(null);
        }, FLUSH_CONFIRM_MS),
        settle: (refused) => {
          if (this.flushes.get(burst.id) !== flush) return;
          clearTimeout(flush.timer);
          this.flushes.delete(burst.id);
          resolve(
            refused === null ? { ok: true, value: burst.text } : { ok: false, error: new Error(refused) },
          );
        },
      };
      this.flushes.set(burst.id, flush);
    });
    listener.flush(burst.id);
    this.await(outcome, burst.interrupted, gen);
  }

  private flushed(id: string, error: string | null): void {
    const flush = this.flushes.get(id);
    if (!flush) return;
    if (error === null) {
      this.refusals = 0;
      return flush.settle(null);
    }
    this.refusals++;
    this.refusedUntil =
      this.now() + Math.min(REFUSAL_BACKOFF_MAX_MS, REFUSAL_BACKOFF_MS * 2 ** (this.refusals - 1));
    flush.settle(error);
    if (this.refusals >= REFUSALS_MAX) this.listenerLost(sentence("disconnected"));
  }

  // ---- replies

  // The agent's replies so far, whether it is working, and its progress line.
  replies(replies: readonly ReplyText[], working: boolean, progress: string | null = null): void {
    if (this.closed) return;
    this.working = working;
    this.progress = progress ? cutText(progress, PROGRESS_MAX) : null;
    if (this.speechOn.value) {
      for (const reply of replies) {
        const phrases = this.chunker.take(reply);
        if (this.silenced.has(reply.id)) continue;
        for (const text of phrases) this.queue.push({ text, replyId: reply.id });
      }
      if (this.queue.length > PHRASES_MAX) {
        for (const p of this.queue) if (p.replyId) this.silenced.add(p.replyId);
        this.queue = [];
        this.notice.value = t(TEXTS.restInChat);
      }
    }
    this.refresh();
    this.pump();
  }

  private speakProgress(): void {
    const line = this.progress;
    if (!line || !this.working || line === this.spokenProgress || !this.speechOn.value) return;
    if (this.queue.length || this.current || this.playing.size || this.waiting || this.sending) return;
    if (this.now() - this.lastSpeechAt < PROGRESS_QUIET_MS) return;
    this.spokenProgress = line;
    this.queue.push({ text: line, replyId: null });
    this.pump();
  }

  private pump(): void {
    if (this.closed || this.phase.peek() === "paused" || !this.opened || !this.speechOn.value) return;
    if (this.current || this.input || this.burst || this.waiting > 0 || this.buffered >= BUFFER_MAX_S) return;
    const phrase = this.queue.shift();
    if (!phrase) return;
    void this.speak(phrase, false);
  }

  private async speak(phrase: Phrase, retry: boolean): Promise<void> {
    const audio = this.audio;
    if (!audio) return;
    const gen = this.generation;
    const id = uuidV4();
    const abort = new AbortController();
    this.current = { id, abort, replyId: phrase.replyId };
    const speaker = phrase.replyId ? (this.deps.speakerOf?.(phrase.replyId) ?? null) : null;
    this.caption.value = speaker ? `${speaker}: ${phrase.text}` : phrase.text;
    this.refresh();
    let audioCame = false;
    const reader = new SpeechStreamReader((samples) => {
      audioCame = true;
      this.buffered += samples.length / PLAYBACK_RATE;
      if (!this.playing.has(id)) this.playing.add(id);
      audio.play(id, samples);
    });
    try {
      await this.request(
        "speech",
        { text: phrase.text, ...this.language() },
        { signal: abort.signal, onChunk: (bytes) => reader.push(bytes) },
      );
      reader.close();
    } catch (error) {
      if (!this.live(gen) || this.current?.id !== id) return;
      this.current = null;
      if (error instanceof SpeechStreamError && error.unavailable) {
        this.speechOn.value = false;
        this.queue = [];
        this.notice.value = error.message;
        this.refresh();
        return;
      }
      if (!retry && !audioCame) {
        setTimeout(() => {
          if (this.live(gen) && !this.current) void this.speak(phrase, true);
        }, SPEECH_RETRY_MS);
        return;
      }
      if (++this.speechFailures >= SPEECH_FAILURES) return this.pause(t(TEXTS.speechLost));
      this.refresh();
      this.pump();
      return;
    }
    if (!this.live(gen) || this.current?.id !== id) return;
    this.current = null;
    this.speechFailures = 0;
    this.lastSpeechAt = this.now();
    if (!this.playing.has(id)) this.playing.add(id);
    if (phrase.replyId) this.playingReplies.add(phrase.replyId);
    this.pump();
    this.refresh();
    await audio.finish(id).catch(() => {});
    if (!this.live(gen)) return;
    this.playing.delete(id);
    if (phrase.replyId) this.playingReplies.delete(phrase.replyId);
    this.heard = lastOfText((this.heard + " " + phrase.text).trim(), HEARD_FOR_TURN);
    this.lastSpeechAt = this.now();
    if (!this.playing.size && !this.current) this.caption.value = null;
    this.refresh();
    this.pump();
  }

  // The person spoke or pressed stop: queued phrases and playback go, the replies stay in chat.
  stopTalking(): void {
    for (const p of this.queue) if (p.replyId) this.silenced.add(p.replyId);
    if (this.current?.replyId) this.silenced.add(this.current.replyId);
    for (const id of this.playingReplies) this.silenced.add(id);
    this.playingReplies.clear();
    this.queue = [];
    this.current?.abort.abort();
    this.current = null;
    this.playing.clear();
    this.buffered = 0;
    this.caption.value = null;
    this.audio?.clear();
    this.audio?.pause(false);
    this.refresh();
  }

  // A reply that is still growing keeps being spoken unless it was interrupted.
  silence(replyId: string): void {
    this.silenced.add(replyId);
  }

  get speaking(): boolean {
    return this.current !== null || this.playing.size > 0;
  }

  private refresh(): void {
    if (this.closed || this.phase.peek() === "paused") return;
    let phase: LoopPhase;
    if (!this.opened) phase = "connecting";
    else if (this.input || this.burst) phase = "hearing";
    else if (this.waiting > 0) phase = "transcribing";
    else if (this.speaking) phase = "speaking";
    else if (this.sending > 0 || this.working) phase = "working";
    else phase = "listening";
    this.phase.value = phase;
  }
}
