// A person's initials, first name and tone, for the account button and anywhere a person
// shows as a circle.
import { fnv1a } from "../appearance/cast";

export const PERSON_TONES = [
  "#a6635c",
  "#5f79a8",
  "#5f8b72",
  "#a27b4f",
  "#77699b",
  "#9b687f",
  "#4f858b",
  "#8f735f",
] as const;

// The word that stands for the signed-in person.
export const SELF = "You";
const LETTER = /\p{L}/u;
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

const looksLikeEmail = (text: string) => !/\s/.test(text) && text.split("@").length === 2;

function firstChar(text: string): string {
  return [...text][0] ?? "";
}

const letterCount = (text: string) => [...text].filter((c) => LETTER.test(c)).length;
const startsWithLetter = (word: string) => LETTER.test(firstChar(word));

// The local part split into its pieces: "jean.luc-picard" → jean, luc, picard.
function localPieces(email: string): string[] {
  return (email.split("@")[0] ?? "").split(/[._+-]/);
}

function fromEmail(email: string): string {
  const pieces = localPieces(email).filter((p) => letterCount(p) >= 2);
  if (pieces.length >= 2)
    return (firstChar(pieces[0]!) + firstChar(pieces[pieces.length - 1]!)).toLocaleUpperCase();
  const first = [...(email.split("@")[0] ?? "")].find((c) => LETTER_OR_DIGIT.test(c));
  return first ? first.toLocaleUpperCase() : "";
}

function fromName(name: string): string {
  const words = name.split(/\s+/).filter(startsWithLetter);
  if (!words.length) return "";
  const letters =
    words.length === 1 ? firstChar(words[0]!) : firstChar(words[0]!) + firstChar(words[words.length - 1]!);
  return letters.toLocaleUpperCase();
}

export function initials(name: string | null | undefined, email: string | null | undefined): string {
  const n = (name ?? "").trim();
  let out = "";
  if (n && n !== SELF) out = looksLikeEmail(n) ? fromEmail(n) : fromName(n);
  if (!out && email?.trim()) out = fromEmail(email.trim());
  return out || "·";
}

// What to call a person: a word of their name, else a readable first piece of their e-mail
// address ("grace.hopper@…" → "Grace"); null when neither gives one.
export function firstName(name: string | null | undefined, email: string | null | undefined): string | null {
  const n = (name ?? "").trim();
  if (n && n !== SELF && !looksLikeEmail(n)) {
    const word = n.split(/\s+/).find(startsWithLetter);
    if (word) return word;
  }
  const first = email?.trim() ? localPieces(email.trim())[0] : undefined;
  if (!first || letterCount(first) < 2) return null;
  const [head = "", ...rest] = [...first];
  return head.toLocaleUpperCase() + rest.join("").toLocaleLowerCase();
}

export function personTone(text: string): string {
  return PERSON_TONES[fnv1a(text) % PERSON_TONES.length]!;
}

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((at) => {
    const c = parseInt(hex.slice(at, at + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

// The contrast ratio of two "#rrggbb" colours.
export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

// White or black initials, whichever reads better on the tone.
export function personInk(tone: string): string {
  return contrast("#ffffff", tone) >= contrast("#000000", tone) ? "#ffffff" : "#000000";
}
