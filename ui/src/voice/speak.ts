// One spoken reply: the "speech" operation's stream played as one utterance, to its end.
import { voiceRequest, type VoiceRequestContext } from "./requests";
import { SpeechStreamReader } from "./speech";

export interface UtteranceSink {
  play(id: string, samples: Float32Array): void;
  // Settles once playback reaches the utterance's end.
  finish(id: string): Promise<void>;
}

export interface SpeakOptions {
  language?: string | null;
  context?: VoiceRequestContext | null;
  signal?: AbortSignal;
}

export async function speak(sink: UtteranceSink, id: string, text: string, options: SpeakOptions = {}) {
  const reader = new SpeechStreamReader((samples) => sink.play(id, samples));
  const payload = options.language ? { text, language: options.language } : { text };
  await voiceRequest("speech", payload, {
    context: options.context ?? null,
    signal: options.signal,
    onChunk: (bytes) => reader.push(bytes),
  });
  reader.close();
  await sink.finish(id);
}
