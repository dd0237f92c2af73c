// The spoken language the account chose: read once, with a short wait, and again only a while
// after a failure.
import { voiceRequest } from "./requests";

export const LANGUAGE_READ_TIMEOUT_MS = 3_000;
export const LANGUAGE_RETRY_MS = 60_000;
export const OFFERED_LANGUAGES_MAX = 64;

const TAG = /^[A-Za-z]{2,3}(?:-[A-Za-z0-9]{1,8}){0,3}$/;

export function isSpokenLanguageTag(value: unknown): value is string {
  return typeof value === "string" && TAG.test(value);
}

export interface SpokenLanguages {
  languages: string[];
  language: string | null;
}

export function readSpokenLanguages(answer: unknown): SpokenLanguages {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const seen = new Set<string>();
  const languages: string[] = [];
  for (const tag of Array.isArray(a.languages) ? a.languages : []) {
    if (!isSpokenLanguageTag(tag) || seen.has(tag.toLowerCase())) continue;
    seen.add(tag.toLowerCase());
    languages.push(tag);
    if (languages.length === OFFERED_LANGUAGES_MAX) break;
  }
  return { languages, language: isSpokenLanguageTag(a.language) ? a.language : null };
}

type Read = () => Promise<unknown>;

export class SpokenLanguageSource {
  private value: SpokenLanguages | null = null;
  private pending: Promise<SpokenLanguages | null> | null = null;
  private failedAt: number | null = null;

  constructor(
    private readonly read: Read = () => voiceRequest("language", {}),
    private readonly now: () => number = Date.now,
  ) {}

  // The stored choice; null while unknown (a read failed or timed out within the last minute).
  get(): Promise<SpokenLanguages | null> {
    if (this.value) return Promise.resolve(this.value);
    if (this.pending) return this.pending;
    if (this.failedAt !== null && this.now() - this.failedAt < LANGUAGE_RETRY_MS)
      return Promise.resolve(null);
    this.pending = new Promise<SpokenLanguages | null>((resolve) => {
      const timer = setTimeout(() => {
        this.failedAt = this.now();
        resolve(null);
      }, LANGUAGE_READ_TIMEOUT_MS);
      this.read().then(
        (answer) => {
          clearTimeout(timer);
          this.value = readSpokenLanguages(answer);
          this.failedAt = null;
          resolve(this.value);
        },
        () => {
          clearTimeout(timer);
          this.failedAt = this.now();
          resolve(null);
        },
      );
    }).finally(() => {
      this.pending = null;
    });
    return this.pending;
  }

  // A choice made on this page ("language-set" answered it).
  set(language: string): void {
    if (!isSpokenLanguageTag(language)) return;
    this.value = { languages: this.value?.languages ?? [], language };
  }
}
