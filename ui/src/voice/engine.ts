// `VoiceAudioEngine`: the microphone and the speaker behind one audio worklet. The page keeps
// only the bookkeeping; every sample is handled on the audio thread.
import { msg, t } from "../i18n";
import workletUrl from "./voice-audio.worklet.ts?worker&url";
import {
  PROCESSOR_NAME,
  TOO_FAR_AHEAD,
  type PlayedReport,
  type WorkletCommand,
  type WorkletMessage,
} from "./workletCore";

export const WORKLET_URL: string = workletUrl;
export const FINISH_CAPTURE_WAIT_MS = 500;
export const RESUME_WAIT_MS = 2_000;
export const TRACK_MUTE_WAIT_MS = 1_000;
export const REOPEN_WINDOW_MS = 60_000;
export const REOPEN_LIMIT = 2;

const PERMISSION_SENTENCES = {
  macos: msg(
    "Vantor Chat isn’t allowed to use the microphone. Allow it in System Settings → Privacy & Security → Microphone, then try again.",
  ),
  windows: msg(
    "Vantor Chat isn’t allowed to use the microphone. Allow it in Settings → Privacy & security → Microphone, then try again.",
  ),
  ios: msg(
    "Vantor Chat isn’t allowed to use the microphone. Open Settings, choose Vantor Chat, turn on Microphone, then try again.",
  ),
  android: msg(
    "Vantor Chat isn’t allowed to use the microphone. Open Settings → Apps → Vantor Chat → Permissions, allow Microphone, then try again.",
  ),
  other: msg(
    "Vantor Chat isn’t allowed to use the microphone. Allow it in your device’s settings, then try again.",
  ),
};
const NO_MICROPHONE = msg("No microphone was found. Connect a microphone and try again.");
const MICROPHONE_BUSY = msg(
  "The microphone could not be opened. Check that it is connected and available, then try again.",
);
const AUDIO_PAUSED = msg("Audio was paused by your device. Tap Resume when you’re ready.");
const MICROPHONE_DISCONNECTED = msg("Microphone disconnected. Tap Resume to reconnect.");
const MICROPHONE_STOPPED = msg("Your device stopped the microphone. Tap Resume to reconnect.");

export type MicrophonePlatform = keyof typeof PERMISSION_SENTENCES;

export function permissionSentence(platform: string): string {
  return t(PERMISSION_SENTENCES[platform as MicrophonePlatform] ?? PERMISSION_SENTENCES.other);
}

// The sentence for a failed microphone request, by the error's name; null for other failures.
export function microphoneErrorSentence(error: unknown, platform: string): string | null {
  const name = (error as { name?: unknown } | null)?.name;
  switch (name) {
    case "NotAllowedError":
    case "SecurityError":
      return permissionSentence(platform);
    case "NotFoundError":
    case "OverconstrainedError":
      return t(NO_MICROPHONE);
    case "NotReadableError":
    case "AbortError":
      return t(MICROPHONE_BUSY);
    default:
      return null;
  }
}

// Echo cancellation and noise suppression would take the other people of a Room out of it.
export function microphoneConstraints(inRoom: boolean): MediaStreamConstraints {
  return {
    audio: {
      channelCount: 1,
      echoCancellation: !inRoom,
      noiseSuppression: !inRoom,
      autoGainControl: true,
    },
    video: false,
  };
}

export function outputLevel(rms: number): number {
  return Math.min(1, Math.max(0, rms) * 12);
}

// The worklet has no catalogue: it names its refusal in English and the page translates it.
const TOO_FAR = msg("The spoken response is too far ahead. Continue in chat.");

export function refusalSentence(message: string): string {
  return message === TOO_FAR_AHEAD ? t(TOO_FAR) : message;
}

export class VoiceAudioError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "VoiceAudioError";
  }
}

export interface VoiceAudioEngineOptions {
  inRoom?: boolean;
  // "macos", "windows", "ios", "android" or anything else.
  platform: string;
  onInput?: (pcm: Int16Array) => void;
  onPlayed?: (report: PlayedReport, level: number) => void;
  // A failure after opening; the engine has stopped by then.
  onFailure?: (message: string) => void;
  // Audio that the queue refused.
  onRefused?: (id: string, message: string) => void;
  // Stand-ins for tests.
  media?: Pick<MediaDevices, "getUserMedia">;
  createContext?: () => AudioContext;
  now?: () => number;
}

export class VoiceAudioEngine {
  private context: AudioContext | null = null;
  private node: AudioWorkletNode | null = null;
  private stream: MediaStream | null = null;
  private source: MediaStreamAudioSourceNode | null = null;
  private readonly finishes = new Map<string, Array<() => void>>();
  private captureWaiters: Array<() => void> = [];
  private reopenings: number[] = [];
  private muteTimer: ReturnType<typeof setTimeout> | null = null;
  private resumeTimer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;

  constructor(private readonly options: VoiceAudioEngineOptions) {}

  private now(): number {
    return this.options.now ? this.options.now() : Date.now();
  }

  async open(): Promise<void> {
    const context = this.options.createContext ? this.options.createContext() : new AudioContext();
    this.context = context;
    try {
      await context.audioWorklet.addModule(WORKLET_URL);
      const node = new AudioWorkletNode(context, PROCESSOR_NAME, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [context.destination.channelCount > 1 ? 2 : 1],
      });
      this.node = node;
      node.port.onmessage = (event: MessageEvent<WorkletMessage>) => this.onMessage(event.data);
      node.connect(context.destination);
      context.onstatechange = () => this.watchContext();
      await this.openMicrophone();
      if (context.state !== "running") await context.resume().catch(() => {});
    } catch (error) {
      this.close();
      if (error instanceof VoiceAudioError) throw error;
      const sentence = microphoneErrorSentence(error, this.options.platform);
      throw sentence !== null ? new VoiceAudioError(sentence) : error;
    }
  }

  private async openMicrophone(): Promise<void> {
    const media = this.options.media ?? navigator.mediaDevices;
    if (!media?.getUserMedia) throw new VoiceAudioError(t(NO_MICROPHONE));
    const stream = await media.getUserMedia(microphoneConstraints(this.options.inRoom ?? false));
    if (this.closed) {
      for (const track of stream.getTracks()) track.stop();
      return;
    }
    this.stream = stream;
    const track = stream.getAudioTracks()[0];
    if (!track) throw new VoiceAudioError(t(NO_MICROPHONE));
    track.onended = () => this.fail(t(MICROPHONE_DISCONNECTED));
    track.onmute = () => {
      if (this.muteTimer !== null) return;
      this.muteTimer = setTimeout(() => {
        this.muteTimer = null;
        if (track.muted && !this.closed) void this.reopenMicrophone();
      }, TRACK_MUTE_WAIT_MS);
    };
    track.onunmute = () => {
      if (this.muteTimer !== null) clearTimeout(this.muteTimer);
      this.muteTimer = null;
    };
    if (this.context && this.node) {
      this.source = this.context.createMediaStreamSource(stream);
      this.source.connect(this.node);
    }
  }

  private releaseMicrophone(): void {
    this.source?.disconnect();
    this.source = null;
    for (const track of this.stream?.getTracks() ?? []) {
      track.onended = track.onmute = track.onunmute = null;
      track.stop();
    }
    this.stream = null;
  }

  private async reopenMicrophone(): Promise<void> {
    const now = this.now();
    this.reopenings = this.reopenings.filter((at) => now - at < REOPEN_WINDOW_MS);
    if (this.reopenings.length >= REOPEN_LIMIT) return this.fail(t(MICROPHONE_STOPPED));
    this.reopenings.push(now);
    this.releaseMicrophone();
    try {
      await this.openMicrophone();
    } catch (error) {
      this.fail(microphoneErrorSentence(error, this.options.platform) ?? t(MICROPHONE_STOPPED));
    }
  }

  private watchContext(): void {
    const context = this.context;
    if (!context || this.closed || context.state === "running" || context.state === "closed") return;
    void context.resume().catch(() => {});
    if (this.resumeTimer !== null) return;
    this.resumeTimer = setTimeout(() => {
      this.resumeTimer = null;
      if (this.context && !this.closed && this.context.state !== "running") this.fail(t(AUDIO_PAUSED));
    }, RESUME_WAIT_MS);
  }

  private fail(message: string): void {
    if (this.closed) return;
    this.close();
    this.options.onFailure?.(message);
  }

  private onMessage(message: WorkletMessage): void {
    switch (message.type) {
      case "input":
        this.options.onInput?.(message.pcm);
        break;
      case "played":
        this.options.onPlayed?.(message, outputLevel(message.level));
        break;
      case "done":
        this.settleFinish(message.id);
        break;
      case "error":
        this.options.onRefused?.(message.id, refusalSentence(message.message));
        break;
      case "capture-finished": {
        const waiters = this.captureWaiters;
        this.captureWaiters = [];
        for (const w of waiters) w();
        break;
      }
    }
  }

  private send(command: WorkletCommand, transfer: Transferable[] = []): void {
    this.node?.port.postMessage(command, transfer);
  }

  private settleFinish(id: string): void {
    const waiters = this.finishes.get(id);
    this.finishes.delete(id);
    for (const w of waiters ?? []) w();
  }

  play(id: string, samples: Float32Array): void {
    this.send({ type: "audio", id, audio: samples }, [samples.buffer]);
  }

  // Settles when playback reaches the end of `id`, or when the queue is cleared or closed.
  finish(id: string): Promise<void> {
    if (!this.node) return Promise.resolve();
    return new Promise((resolve) => {
      this.finishes.set(id, [...(this.finishes.get(id) ?? []), resolve]);
      this.send({ type: "finish", id });
    });
  }

  pause(paused: boolean): void {
    this.send({ type: "pause", paused });
  }

  mute(muted: boolean): void {
    this.send({ type: "mute", muted });
  }

  clear(): void {
    this.send({ type: "clear" });
    for (const id of [...this.finishes.keys()]) this.settleFinish(id);
  }

  // Posts what capture still holds; settles at once it is posted, or after 500 ms at most.
  finishCapture(): Promise<void> {
    if (!this.node) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, FINISH_CAPTURE_WAIT_MS);
      this.captureWaiters.push(() => {
        clearTimeout(timer);
        resolve();
      });
      this.send({ type: "finish-capture" });
    });
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    if (this.muteTimer !== null) clearTimeout(this.muteTimer);
    if (this.resumeTimer !== null) clearTimeout(this.resumeTimer);
    this.releaseMicrophone();
    if (this.node) {
      this.node.port.onmessage = null;
      this.node.disconnect();
    }
    this.node = null;
    const context = this.context;
    this.context = null;
    if (context) {
      context.onstatechange = null;
      void context.close().catch(() => {});
    }
    for (const id of [...this.finishes.keys()]) this.settleFinish(id);
    for (const w of this.captureWaiters.splice(0)) w();
  }
}
