// Reading the errors that commands reject with, and turning them into what the person sees.
// The readers sit below the chat error sentences; the toast line uses both.
import { errorSentence } from "./errorSentence";
import { cleanErrorText, describeError, isJsonObject, trimmedText } from "./readers";

export * from "./readers";

export interface ErrorToast {
  line: string;
  detail: string | null;
}

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

// Whether a sentence can stand in a toast line as it is, rather than behind "Details".
function readsAsProse(sentence: string): boolean {
  if (!/^[\p{Lu}\p{Lt}\p{Lo}\p{Nd}¿¡"“„«]/u.test(sentence)) return false;
  if (/:\/\/|::|[{}<>`\\@]/.test(sentence)) return false;
  if (/[\p{Ll}\d]_+[\p{Ll}\d]/u.test(sentence)) return false;
  if (/\(os error \d+\)/i.test(sentence)) return false;
  for (const run of sentence.match(/[\p{L}\p{N}]{20,}/gu) ?? []) {
    if (/\p{N}/u.test(run) || [...run].length >= 32) return false;
  }
  return true;
}

export function errorToast(prefix: string, error: unknown): ErrorToast {
  const text = trimmedText(error);
  if (!text) return { line: prefix, detail: null };
  const cleaned = cleanErrorText(text);
  const rowCode = isJsonObject(error) && typeof error["code"] === "string" ? (error["code"] as string) : null;
  const recognised = errorSentence(text, rowCode);
  if (recognised.recognised) return { line: `${prefix} ${recognised.sentence}`, detail: cleaned };
  const sentence = describeError(error);
  if (readsAsProse(sentence)) {
    return {
      line: `${prefix} ${sentence}`,
      detail: collapse(cleaned) === collapse(sentence) ? null : cleaned,
    };
  }
  return { line: prefix, detail: cleaned };
}
