// Bytes as base64 through the page's own btoa. The binary string is built in slices: spreading a
// large typed array into String.fromCharCode is many times slower than applying a small slice.
const SLICE = 0x2000;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += SLICE)
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE) as unknown as number[]);
  return btoa(binary);
}
