import { t } from "../i18n";
import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises, installMockBridge } from "../core/testing";
import { setTransport } from "../core/bridge";
import { speak, type UtteranceSink } from "./speak";
import {
  INVALID_SPEECH_AUDIO,
  SPEECH_INTERRUPTED,
  SPEECH_LINE_MAX,
  SpeechStreamError,
  SpeechStreamReader,
  decodeSpeechAudio,
} from "./speech";

const bytes = (text: string) => new TextEncoder().encode(text);

function pcm(samples: number[]): string {
  const b = new Uint8Array(samples.length * 2);
  const view = new DataView(b.buffer);
  samples.forEach((s, i) => view.setInt16(2 * i, s, true));
  return btoa(String.fromCharCode(...b));
}

const audio = (samples: number[], rate = 24_000) =>
  JSON.stringify({ type: "audio", sample_rate: rate, pcm: pcm(samples) }) + "\n";
const END = '{"type":"end"}\n';

// The whole stream as chunks cut at the given byte offsets; answers the audio read and the fault.
function read(stream: string, cuts: number[] = []) {
  const all = bytes(stream);
  const edges = [0, ...cuts, all.length];
  const got: number[] = [];
  const reader = new SpeechStreamReader((s) => got.push(...Array.from(s, (x) => Math.round(x * 32768))));
  try {
    for (let i = 0; i + 1 < edges.length; i++) reader.push(all.slice(edges[i], edges[i + 1]));
    reader.close();
    return { got, error: null };
  } catch (error) {
    return { got, error: (error as Error).message };
  }
}

describe("speech frames", () => {
  it.each([
    ["audio then end", audio([1, -2, 32767, -32768]) + END, [], null],
    [
      "lines and characters split across chunks",
      audio([5, 6]) + "\n" + audio([7]) + END,
      [3, 30, 31, 58],
      null,
    ],
    ["a 16,000 Hz line", audio([1], 16_000) + END, [], t(SPEECH_INTERRUPTED)],
    ["audio after end", END + audio([1]), [], t(SPEECH_INTERRUPTED)],
    ["no end", audio([1]), [], t(SPEECH_INTERRUPTED)],
    ["an unknown type", '{"type":"noise"}\n' + END, [], t(SPEECH_INTERRUPTED)],
    ["a line that is no JSON", "not json\n" + END, [], t(SPEECH_INTERRUPTED)],
    [
      "an odd byte count",
      JSON.stringify({ type: "audio", sample_rate: 24_000, pcm: btoa("abc") }) + "\n",
      [],
      t(INVALID_SPEECH_AUDIO),
    ],
    [
      "audio beyond 64,000 characters",
      JSON.stringify({ type: "audio", sample_rate: 24_000, pcm: "A".repeat(64_004) }) + "\n",
      [],
      t(INVALID_SPEECH_AUDIO),
    ],
    ["an error frame", '{"type":"error","message":"Voice is resting"}\n', [], "Voice is resting"],
    [
      "an unavailable frame",
      '{"type":"unavailable","message":"Speech is off here"}\n',
      [],
      "Speech is off here",
    ],
  ])("%s", (_name, stream, cuts, error) => {
    const result = read(stream, cuts);
    expect(result.error).toBe(error);
  });

  it("decodes little-endian 16-bit samples by 32768, in order across chunks", () => {
    expect(read(audio([1, -2, 32767, -32768]) + END, [10]).got).toEqual([1, -2, 32767, -32768]);
    expect(read(audio([5, 6]) + audio([7]) + END, [3, 40]).got).toEqual([5, 6, 7]);
    expect(Array.from(decodeSpeechAudio(pcm([-32768, 16384])))).toEqual([-1, 0.5]);
  });

  it("refuses a line of more than 128,000 characters, also before its newline arrives", () => {
    const long = '{"type":"end","pad":"' + "x".repeat(SPEECH_LINE_MAX - 22) + '"}';
    expect(long.length).toBe(SPEECH_LINE_MAX + 1);
    expect(read(long + "\n").error).toBe(t(SPEECH_INTERRUPTED));
    const reader = new SpeechStreamReader(() => {});
    expect(() => reader.push(bytes(long))).toThrow(SpeechStreamError);
    // Exactly the limit is fine.
    expect(read(long.slice(0, 21) + long.slice(22) + "\n").error).toBe(null);
  });
});

describe("speak", () => {
  afterEach(() => {
    setTransport(null);
    vi.useRealTimers();
  });

  it("plays each audio frame of the channel as one utterance and waits for its end", async () => {
    const bridge = installMockBridge();
    const played: number[] = [];
    const finished: string[] = [];
    const sink: UtteranceSink = {
      play: (id, s) => {
        expect(id).toBe("u1");
        played.push(s.length);
      },
      finish: (id) => {
        finished.push(id);
        return Promise.resolve();
      },
    };
    const stream = bytes(audio([1, 2, 3]) + audio([4]) + END);
    bridge.answer("voice_request", (args: unknown) => {
      const ref = Number(String((args as { onChunk: string }).onChunk).split(":")[1]);
      bridge.sendOnChannel(ref, Array.from(stream.slice(0, 20)));
      bridge.sendOnChannel(ref, Array.from(stream.slice(20)));
      bridge.sendOnChannel(ref, []);
      return {};
    });
    await speak(sink, "u1", "Hello there", { language: "de" });
    expect(played).toEqual([3, 1]);
    expect(finished).toEqual(["u1"]);
    const call = bridge.callsOf("voice_request")[0] as Record<string, unknown>;
    expect(call.operation).toBe("speech");
    expect(call.payload).toEqual({ text: "Hello there", language: "de" });
  });

  it("cancels the request when the stream breaks", async () => {
    const bridge = installMockBridge();
    bridge.answer("cancel_voice_request", null);
    bridge.answer("voice_request", (args: unknown) => {
      const ref = Number(String((args as { onChunk: string }).onChunk).split(":")[1]);
      bridge.sendOnChannel(ref, Array.from(bytes(audio([1], 16_000))));
      return new Promise(() => {});
    });
    const sink: UtteranceSink = { play: () => {}, finish: () => Promise.resolve() };
    await expect(speak(sink, "u", "Hi")).rejects.toThrow(t(SPEECH_INTERRUPTED));
    await flushPromises();
    const id = (bridge.callsOf("voice_request")[0] as { id: string }).id;
    expect(bridge.callsOf("cancel_voice_request")).toEqual([{ id }]);
  });
});
