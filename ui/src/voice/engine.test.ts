import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  FINISH_CAPTURE_WAIT_MS,
  RESUME_WAIT_MS,
  TRACK_MUTE_WAIT_MS,
  VoiceAudioEngine,
  WORKLET_URL,
  microphoneConstraints,
  microphoneErrorSentence,
  outputLevel,
} from "./engine";

const named = (name: string) => Object.assign(new Error(name), { name });

describe("microphone failures", () => {
  it.each([
    [
      "NotAllowedError",
      "linux",
      "Vantor Chat isn’t allowed to use the microphone. Allow it in your device’s settings, then try again.",
    ],
    [
      "SecurityError",
      "windows",
      "Vantor Chat isn’t allowed to use the microphone. Allow it in Settings → Privacy & security → Microphone, then try again.",
    ],
    [
      "NotAllowedError",
      "macos",
      "Vantor Chat isn’t allowed to use the microphone. Allow it in System Settings → Privacy & Security → Microphone, then try again.",
    ],
    ["NotFoundError", "linux", "No microphone was found. Connect a microphone and try again."],
    ["OverconstrainedError", "linux", "No microphone was found. Connect a microphone and try again."],
    [
      "NotReadableError",
      "linux",
      "The microphone could not be opened. Check that it is connected and available, then try again.",
    ],
    [
      "AbortError",
      "linux",
      "The microphone could not be opened. Check that it is connected and available, then try again.",
    ],
    ["TypeError", "linux", null],
  ])("%s on %s", (name, platform, sentence) => {
    expect(microphoneErrorSentence(named(name), platform)).toBe(sentence);
  });

  it("keeps echo cancellation and noise suppression off in Rooms only", () => {
    expect(microphoneConstraints(true).audio).toMatchObject({
      echoCancellation: false,
      noiseSuppression: false,
      autoGainControl: true,
    });
    expect(microphoneConstraints(false).audio).toMatchObject({
      echoCancellation: true,
      noiseSuppression: true,
      channelCount: 1,
    });
    expect(outputLevel(0.05)).toBeCloseTo(0.6, 9);
    expect(outputLevel(0.5)).toBe(1);
  });

  it("loads the worklet from a script of its own", () => {
    expect(WORKLET_URL).toMatch(/voice-audio\.worklet/);
  });
});

// ---- the engine over stand-ins of the audio context, the worklet node and the microphone

class FakeTrack {
  muted = false;
  stopped = false;
  onended: (() => void) | null = null;
  onmute: (() => void) | null = null;
  onunmute: (() => void) | null = null;
  stop() {
    this.stopped = true;
  }
}

function rig(getUserMedia?: () => Promise<unknown>) {
  const sent: unknown[] = [];
  const tracks: FakeTrack[] = [];
  let node: { port: { onmessage: ((e: { data: unknown }) => void) | null } } | null = null;
  class FakeNode {
    port = {
      postMessage: (m: unknown) => sent.push(m),
      onmessage: null as ((e: { data: unknown }) => void) | null,
    };
    constructor() {
      node = this;
    }
    connect() {}
    disconnect() {}
  }
  vi.stubGlobal("AudioWorkletNode", FakeNode);
  const context = {
    state: "running" as string,
    resumes: 0,
    closed: false,
    onstatechange: null as (() => void) | null,
    destination: { channelCount: 2 },
    audioWorklet: { addModule: () => Promise.resolve() },
    resume() {
      this.resumes++;
      return Promise.resolve();
    },
    close() {
      this.closed = true;
      return Promise.resolve();
    },
    createMediaStreamSource: () => ({ connect() {}, disconnect() {} }),
  };
  const failures: string[] = [];
  let opens = 0;
  const media = {
    getUserMedia:
      getUserMedia ??
      (() => {
        opens++;
        const track = new FakeTrack();
        tracks.push(track);
        return Promise.resolve({ getTracks: () => [track], getAudioTracks: () => [track] });
      }),
  };
  let now = 0;
  const engine = new VoiceAudioEngine({
    platform: "linux",
    media: media as unknown as MediaDevices,
    createContext: () => context as unknown as AudioContext,
    onFailure: (m) => failures.push(m),
    now: () => now,
  });
  return {
    engine,
    context,
    failures,
    sent,
    tracks,
    opens: () => opens,
    advanceClock: (ms: number) => (now += ms),
    fromWorklet: (data: unknown) => node?.port.onmessage?.({ data }),
  };
}

describe("VoiceAudioEngine", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("turns a refused microphone into the permission sentence and closes the context", async () => {
    const r = rig(() => Promise.reject(named("NotAllowedError")));
    await expect(r.engine.open()).rejects.toThrow("Allow it in your device’s settings");
    expect(r.context.closed).toBe(true);
  });

  it("resumes a stopped context and fails when it is still stopped 2 s later", async () => {
    const r = rig();
    await r.engine.open();
    r.context.state = "suspended";
    r.context.onstatechange?.();
    expect(r.context.resumes).toBe(1);
    await vi.advanceTimersByTimeAsync(RESUME_WAIT_MS - 1);
    expect(r.failures).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.failures).toEqual(["Audio was paused by your device. Tap Resume when you’re ready."]);
    expect(r.tracks[0]?.stopped).toBe(true);
  });

  it("reopens a microphone muted for 1 s at most twice a minute, and fails when its track ends", async () => {
    const r = rig();
    await r.engine.open();
    for (let i = 0; i < 2; i++) {
      const track = r.tracks.at(-1) as FakeTrack;
      track.muted = true;
      track.onmute?.();
      await vi.advanceTimersByTimeAsync(TRACK_MUTE_WAIT_MS);
      r.advanceClock(10_000);
    }
    expect(r.opens()).toBe(3);
    expect(r.failures).toEqual([]);
    const third = r.tracks.at(-1) as FakeTrack;
    third.muted = true;
    third.onmute?.();
    await vi.advanceTimersByTimeAsync(TRACK_MUTE_WAIT_MS);
    expect(r.failures).toEqual(["Your device stopped the microphone. Tap Resume to reconnect."]);

    const again = rig();
    await again.engine.open();
    again.tracks[0]?.onended?.();
    expect(again.failures).toEqual(["Microphone disconnected. Tap Resume to reconnect."]);
  });

  it("waits for the worklet's answers: done per utterance, capture-finished at most 500 ms", async () => {
    const r = rig();
    await r.engine.open();
    let done = false;
    void r.engine.finish("u1").then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    r.fromWorklet({ type: "done", id: "u1" });
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);

    let finished = false;
    void r.engine.finishCapture().then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(FINISH_CAPTURE_WAIT_MS - 1);
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(finished).toBe(true);
    expect(r.sent.map((m) => (m as { type: string }).type)).toEqual(["finish", "finish-capture"]);
  });
});
