// The locale table and the rules that pick the interface language from what the account,
// the webview and the page address say.
import type { Direction } from "./types";

export type Surface = "console" | "chat" | "host" | "server";

export interface LocaleEntry {
  code: string;
  nativeName: string;
  dir: Direction;
  // The surfaces that offer it; pseudo-locales are offered nowhere.
  published: readonly Surface[];
  pseudo: boolean;
}

const ALL: readonly Surface[] = ["console", "chat", "host", "server"];

export const LOCALES: readonly LocaleEntry[] = [
  { code: "en", nativeName: "English", dir: "ltr", published: ALL, pseudo: false },
  { code: "de", nativeName: "Deutsch", dir: "ltr", published: ALL, pseudo: false },
  { code: "es", nativeName: "Español", dir: "ltr", published: ALL, pseudo: false },
  { code: "fr", nativeName: "Français", dir: "ltr", published: ALL, pseudo: false },
  { code: "it", nativeName: "Italiano", dir: "ltr", published: ALL, pseudo: false },
  { code: "pt-BR", nativeName: "Português (Brasil)", dir: "ltr", published: ALL, pseudo: false },
  { code: "he", nativeName: "עברית", dir: "rtl", published: ALL, pseudo: false },
  { code: "en-XA", nativeName: "Pseudo accents", dir: "ltr", published: [], pseudo: true },
  { code: "ar-XB", nativeName: "Pseudo right-to-left", dir: "rtl", published: [], pseudo: true },
];

// This interface is the "chat" surface.
export const SURFACE: Surface = "chat";

export function findLocale(code: string | null | undefined): LocaleEntry | null {
  if (typeof code !== "string") return null;
  const lower = code.toLowerCase();
  return LOCALES.find((l) => l.code.toLowerCase() === lower) ?? null;
}

export function offeredLocales(surface: Surface = SURFACE): LocaleEntry[] {
  return LOCALES.filter((l) => !l.pseudo && l.published.includes(surface));
}

// A non-pseudo code of the table in its table spelling, else null.
export function accountLocaleCode(code: unknown): string | null {
  const entry = typeof code === "string" ? findLocale(code) : null;
  return entry && !entry.pseudo ? entry.code : null;
}

const RTL_LANGUAGES = new Set(["ar", "he", "fa", "ur", "yi", "ps", "sd", "ug", "dv", "ckb"]);

export function primaryLanguage(tag: string): string {
  return (tag.split("-")[0] ?? "").toLowerCase();
}

export function directionOf(code: string): Direction {
  const entry = findLocale(code);
  if (entry) return entry.dir;
  return RTL_LANGUAGES.has(primaryLanguage(code)) ? "rtl" : "ltr";
}

const TAG_SHAPE = /^[A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8})*$/;

export function canonicalTag(raw: unknown): string | null {
  if (typeof raw !== "string") return null;
  const text = raw.trim().replace(/_/g, "-");
  if (!text || text.length > 35 || !TAG_SHAPE.test(text)) return null;
  try {
    return Intl.getCanonicalLocales(text)[0] ?? null;
  } catch {
    return null;
  }
}

// The webview's list followed by its primary language, canonical, first spelling kept.
export function deviceLanguages(
  languages: readonly unknown[] | null | undefined,
  primary: unknown,
): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const raw of [...(languages ?? []), primary]) {
    const tag = canonicalTag(raw);
    if (!tag || seen.has(tag.toLowerCase())) continue;
    seen.add(tag.toLowerCase());
    out.push(tag);
  }
  return out;
}

// The `lang` of the query, else of the fragment read as parameters; only codes of the table.
export function previewLocale(search: string, hash: string): string | null {
  const read = (text: string) => {
    try {
      return new URLSearchParams(text).get("lang");
    } catch {
      return null;
    }
  };
  const fromQuery = read(search.startsWith("?") ? search.slice(1) : search);
  const raw = fromQuery ?? read(hash.startsWith("#") ? hash.slice(1) : hash);
  return findLocale(raw)?.code ?? null;
}

export function matchLocale(candidate: string | null | undefined, offered: readonly string[]): string | null {
  const tag = canonicalTag(candidate);
  if (!tag) return null;
  const lower = tag.toLowerCase();
  const exact = offered.find((c) => c.toLowerCase() === lower);
  if (exact) return exact;
  const primary = primaryLanguage(tag);
  const sameAsPrimary = offered.find((c) => c.toLowerCase() === primary);
  if (sameAsPrimary) return sameAsPrimary;
  return offered.find((c) => primaryLanguage(c) === primary) ?? null;
}

export interface LocaleInputs {
  preview: string | null;
  accountChoice: string | null;
  device: readonly string[];
}

export interface LocaleChoice {
  ui: string;
  format: string;
  preferred: string | null;
}

export function chooseLocale(inputs: LocaleInputs, surface: Surface = SURFACE): LocaleChoice {
  const offered = offeredLocales(surface).map((l) => l.code);
  if (inputs.preview && !offered.includes(inputs.preview)) offered.push(inputs.preview);
  let ui: string | null = null;
  for (const candidate of [inputs.preview, inputs.accountChoice, ...inputs.device]) {
    ui = matchLocale(candidate, offered);
    if (ui) break;
  }
  if (!ui) ui = offered.includes("en") ? "en" : (offered[0] ?? "en");

  const account = canonicalTag(inputs.accountChoice);
  const firstDevice = inputs.device[0] ?? null;
  const previewEntry = findLocale(inputs.preview);
  let format: string;
  if (previewEntry?.pseudo) format = "en";
  else format = canonicalTag(inputs.preview) ?? account ?? firstDevice ?? "en";
  return { ui, format, preferred: account ?? firstDevice };
}
