// A person's initials and tone, for the account button and anywhere a person shows as a circle.
import { fnv1a } from "../appearance/cast";

export const PERSON_TONES = ["#a6635c", "#5f79a8", "#5f8b72", "#a27b4f", "#77699b", "#9b687f", "#4f858b", "#8f735f"] as const;

const SELF = "You";
const LETTER = /\p{L}/u;
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

const looksLikeEmail = (text: string) => !/\s/.test(text) && text.split("@").length === 2;

function firstChar(text: string): string {
  return [...text][0] ?? "";
}

function fromEmail(email: string): string {
  const local = email.split("@")[0] ?? "";
  const pieces = local.split(/[._+-]/).filter((p) => [...p].filter((c) => LETTER.test(c)).length >= 2);
  if (pieces.length >= 2) return (firstChar(pieces[0]!) + firstChar(pieces[pieces.length - 1]!)).toLocaleUpperCase();
  const first = [...local].find((c) => LETTER_OR_DIGIT.test(c));
  return first ? first.toLocaleUpperCase() : "";
}

function fromName(name: string): string {
  const words = name.split(/\s+/).filter((w) => LETTER.test(firstChar(w)));
  if (!words.length) return "";
  const letters = words.length === 1 ? firstChar(words[0]!) : firstChar(words[0]!) + firstChar(words[words.length - 1]!);
  return letters.toLocaleUpperCase();
}

export function initials(name: string | null | undefined, email: string | null | undefined): string {
  const n = (name ?? "").trim();
  let out = "";
  if (n && n !== SELF) out = looksLikeEmail(n) ? fromEmail(n) : fromName(n);
  if (!out && email?.trim()) out = fromEmail(email.trim());
  return out || "·";
}

export function personTone(text: string): string {
  return PERSON_TONES[fnv1a(text) % PERSON_TONES.length]!;
}
