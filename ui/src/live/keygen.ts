// Key generation that survives this engine's sporadic refusals: WebKitGTK fails roughly one
// X25519 or Ed25519 generateKey in a few hundred with an OperationError, at random, and a fresh
// try succeeds. Any other error, or the same error every time, is a real refusal.
const ATTEMPTS = 6;

export async function generateKeyPair(
  subtle: SubtleCrypto,
  algorithm: "X25519" | "Ed25519",
  extractable: boolean,
  usages: KeyUsage[],
): Promise<CryptoKeyPair> {
  for (let attempt = 1; ; attempt++) {
    try {
      return (await subtle.generateKey({ name: algorithm }, extractable, usages)) as CryptoKeyPair;
    } catch (error) {
      if (attempt >= ATTEMPTS || (error as { name?: unknown } | null)?.name !== "OperationError") throw error;
    }
  }
}
