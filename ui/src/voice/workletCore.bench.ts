// The audio thread's cost: one 128-frame render quantum of capture (48 kHz microphone to 16 kHz
// frames) and playback (24 kHz speech interpolated to 48 kHz), against the 2.67 ms a quantum lasts.
import { bench, describe } from "vitest";
import { PLAYBACK_RATE, VoiceAudioCore } from "./workletCore";

const RATE = 48_000;
const QUANTUM = 128;
const QUANTA = 20_000;
const BUDGET_US = (QUANTUM / RATE) * 1e6;

function runOnce(): number {
  let posted = 0;
  const core = new VoiceAudioCore(RATE, RATE, () => posted++);
  const input = new Float32Array(QUANTUM);
  for (let i = 0; i < QUANTUM; i++) input[i] = Math.sin(i / 7) * 0.3;
  const output = new Float32Array(QUANTUM);
  const speech = new Float32Array(PLAYBACK_RATE);
  for (let i = 0; i < speech.length; i++) speech[i] = Math.sin(i / 11) * 0.2;
  const started = performance.now();
  for (let q = 0; q < QUANTA; q++) {
    // A second of speech arrives every second of output, as a steady reply would.
    if (q % (RATE / QUANTUM) === 0) core.command({ type: "audio", id: "u", audio: speech.slice() });
    core.process(input, output);
  }
  const perQuantumUs = ((performance.now() - started) * 1000) / QUANTA;
  if (posted === 0) throw new Error("the core posted nothing");
  return perQuantumUs;
}

describe("voice audio worklet core", () => {
  let runs = 0;
  let sum = 0;
  bench(
    `${QUANTA} render quanta of capture and playback`,
    () => {
      sum += runOnce();
      runs++;
    },
    {
      iterations: 5,
      teardown: () => {
        if (!runs) return;
        const mean = sum / runs;
        console.log(
          `worklet core: ${mean.toFixed(2)} µs per ${QUANTUM}-frame quantum at ${RATE} Hz, ` +
            `${((mean / BUDGET_US) * 100).toFixed(2)} % of its ${BUDGET_US.toFixed(0)} µs budget (mean of ${runs})`,
        );
        runs = 0;
        sum = 0;
      },
    },
  );
});
