import { describe, expect, it } from "vitest";
import { WORKLET_URL, microphoneConstraints, microphoneErrorSentence, outputLevel } from "./engine";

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
