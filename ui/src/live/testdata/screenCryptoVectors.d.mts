export function screenCryptoVectors(
  subtle: SubtleCrypto,
  inputs: Record<string, string>,
): Promise<Record<string, unknown>>;
