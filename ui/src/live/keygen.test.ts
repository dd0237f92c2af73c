import { describe, expect, it } from "vitest";
import { generateKeyPair } from "./keygen";

function flakySubtle(failures: Array<string>): { subtle: SubtleCrypto; calls: () => number } {
  let calls = 0;
  const subtle = {
    generateKey: async (...args: Parameters<SubtleCrypto["generateKey"]>) => {
      const name = failures[calls++];
      if (name) throw new DOMException("refused", name);
      return crypto.subtle.generateKey(...args);
    },
  } as SubtleCrypto;
  return { subtle, calls: () => calls };
}

describe("generateKeyPair", () => {
  it.each([
    ["made at once", [], 1, true],
    ["made after sporadic refusals", ["OperationError", "OperationError"], 3, true],
    ["refused every time", Array(10).fill("OperationError"), 6, false],
    ["not supported is final", ["NotSupportedError"], 1, false],
  ])("%s", async (_name, failures, calls, made) => {
    const fake = flakySubtle(failures);
    const got = generateKeyPair(fake.subtle, "X25519", false, ["deriveBits"]);
    if (made) expect((await got).privateKey.algorithm.name).toBe("X25519");
    else await expect(got).rejects.toThrow("refused");
    expect(fake.calls()).toBe(calls);
  });
});
