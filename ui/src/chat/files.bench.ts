// The cost of opening the largest file the core answers for a preview: a 16 MiB
// "read_file_b64" answer decoded into bytes and wrapped as an object URL.
import { bench, describe } from "vitest";
import { objectUrlFromBase64 } from "./files";

const BYTES = 16 * 1024 * 1024;

function answer(): string {
  const bytes = new Uint8Array(BYTES);
  for (let i = 0; i < BYTES; i++) bytes[i] = (i * 31 + 7) & 0xff;
  return Buffer.from(bytes).toString("base64");
}

const heap = () => {
  (globalThis as { gc?: () => void }).gc?.();
  return process.memoryUsage().heapUsed + process.memoryUsage().arrayBuffers;
};

describe("file preview object URL", () => {
  const b64 = answer();
  const times: number[] = [];
  const growth: number[] = [];
  bench(
    "16 MiB answer into an object URL",
    () => {
      const before = heap();
      const started = performance.now();
      const url = objectUrlFromBase64(b64, "application/octet-stream");
      times.push(performance.now() - started);
      growth.push(heap() - before);
      URL.revokeObjectURL(url);
    },
    {
      iterations: 5,
      teardown: () => {
        if (!times.length) return;
        const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;
        console.log(
          `16 MiB read_file_b64 answer to object URL: ${mean(times).toFixed(1)} ms, heap growth ` +
            `${(mean(growth) / 1048576).toFixed(1)} MiB while the URL is held (mean of ${times.length})`,
        );
        times.length = 0;
        growth.length = 0;
      },
    },
  );
});
