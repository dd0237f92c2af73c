// Derived message ids: the first six characters of the URL-safe base64 SHA-256 of the
// source text, a unit separator and the (always empty) context. The build computes the same
// ids when it extracts the catalogue, so both sides use one function.
import { generateMessageId } from "@lingui/message-utils/generateMessageId";

const cache = new Map<string, string>();

export function derivedId(source: string): string {
  const known = cache.get(source);
  if (known !== undefined) return known;
  const id = String(generateMessageId(source, ""));
  cache.set(source, id);
  return id;
}
