// The audio worklet processor "vantor-voice-audio": the page's one duplex audio path. It runs on
// the audio rendering thread and talks to the page only through its port.
import { PROCESSOR_NAME, VoiceAudioCore, type WorkletCommand, type WorkletMessage } from "./workletCore";

// The worklet scope's globals, which the DOM library does not describe.
declare const sampleRate: number;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
declare function registerProcessor(name: string, processor: new () => AudioWorkletProcessor): void;

class VoiceAudioProcessor extends AudioWorkletProcessor {
  private readonly core: VoiceAudioCore;

  constructor() {
    super();
    const post = (message: WorkletMessage) => {
      // Frames are handed over, not copied; each is posted once.
      if (message.type === "input") this.port.postMessage(message, [message.pcm.buffer]);
      else this.port.postMessage(message);
    };
    this.core = new VoiceAudioCore(sampleRate, sampleRate, post);
    this.port.onmessage = (event: MessageEvent<WorkletCommand>) => this.core.command(event.data);
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const output = outputs[0];
    const first = output?.[0];
    if (!first) return true;
    this.core.process(inputs[0]?.[0], first);
    for (let c = 1; c < (output?.length ?? 0); c++) (output as Float32Array[])[c]!.set(first);
    return true;
  }
}

registerProcessor(PROCESSOR_NAME, VoiceAudioProcessor);
