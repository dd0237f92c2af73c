// The spoken-language chooser: which language dictation listens for, kept for the account until
// sign-out or the session's end.
import { signal } from "@preact/signals";
import { compareInUiLanguage, msg, t } from "../i18n";
import { activeLocale, formatLocale } from "../i18n/runtime";
import { SpokenLanguageSource, type SpokenLanguages } from "./language";
import { voiceRequest } from "./requests";

export const LANGUAGE_SET_TIMEOUT_MS = 10_000;

const TEXTS = {
  same: msg("Same as my language ({resolved})"),
  automatic: msg("Automatic"),
};

// The page's language as a plain tag: the pseudo-locales stand for their base language.
export function pageLanguage(): string {
  const locale = activeLocale() ?? "en";
  if (locale === "en-XA") return "en";
  if (locale === "ar-XB") return "ar";
  return locale;
}

export function languageName(tag: string): string {
  try {
    return new Intl.DisplayNames([formatLocale()], { type: "language" }).of(tag) ?? tag;
  } catch {
    return tag;
  }
}

// The offered tag that stands for `language`: the same tag, else the same primary language.
export function offeredMatch(offered: readonly string[], language: string): string | null {
  const lower = language.toLowerCase();
  const exact = offered.find((tag) => tag.toLowerCase() === lower);
  if (exact) return exact;
  const primary = lower.split("-")[0];
  return offered.find((tag) => tag.toLowerCase().split("-")[0] === primary) ?? null;
}

export interface ChooserEntry {
  // null: follow the account's language.
  value: string | null;
  label: string;
}

export function chooserEntries(
  choices: SpokenLanguages,
  page: string,
  name: (tag: string) => string = languageName,
): ChooserEntry[] {
  const { languages, language } = choices;
  const resolved = offeredMatch(languages, page);
  const entries: ChooserEntry[] = [
    { value: null, label: resolved ? t(TEXTS.same, { resolved: name(resolved) }) : t(TEXTS.automatic) },
  ];
  const current = language ? (offeredMatch(languages, language) ?? language) : null;
  if (current) entries.push({ value: current, label: name(current) });
  const rest = languages
    .filter((tag) => tag !== current)
    .map((tag) => ({ value: tag, label: name(tag) }))
    .sort((a, b) => compareInUiLanguage(a.label, b.label));
  return [...entries, ...rest];
}

type SetLanguage = (language: string | null) => Promise<unknown>;
const sendLanguage: SetLanguage = (language) => voiceRequest("language-set", { language });

export class SpokenLanguageChoice {
  readonly choices = signal<SpokenLanguages | null>(null);
  readonly busy = signal(false);
  private source: SpokenLanguageSource;

  constructor(
    private readonly read?: () => Promise<unknown>,
    private readonly set: SetLanguage = sendLanguage,
  ) {
    this.source = new SpokenLanguageSource(read);
  }

  async load(): Promise<SpokenLanguages | null> {
    const value = await this.source.get();
    if (value) this.choices.value = value;
    return value;
  }

  // The languages a dictation asks for: the chosen one first, then the page's.
  async languages(): Promise<string[]> {
    const value = await this.load();
    const out: string[] = [];
    if (value?.language) out.push(value.language);
    const page = pageLanguage();
    if (!out.some((tag) => tag.toLowerCase() === page.toLowerCase())) out.push(page);
    return out;
  }

  // Sends the choice; the answer's language is kept, a failure brings the previous one back.
  async choose(language: string | null): Promise<boolean> {
    const before = this.choices.value;
    if (!before) return false;
    this.choices.value = { ...before, language };
    this.busy.value = true;
    try {
      const answer = await new Promise<unknown>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("timeout")), LANGUAGE_SET_TIMEOUT_MS);
        this.set(language).then(
          (value) => {
            clearTimeout(timer);
            resolve(value);
          },
          (error: unknown) => {
            clearTimeout(timer);
            reject(error);
          },
        );
      });
      const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
      const kept = typeof a.language === "string" ? a.language : a.language === null ? null : language;
      this.choices.value = { ...before, language: kept };
      if (kept) this.source.set(kept);
      else this.source = new SpokenLanguageSource(this.read);
      return true;
    } catch {
      this.choices.value = before;
      return false;
    } finally {
      this.busy.value = false;
    }
  }
}

let shared: SpokenLanguageChoice | null = null;

export function spokenLanguage(): SpokenLanguageChoice {
  shared ??= new SpokenLanguageChoice();
  return shared;
}

// Sign-out and the session's end: the next account reads its own choice.
export function resetSpokenLanguage(): void {
  shared = null;
}
