// Intl formatters are costly to build; each is made once per locale and option set.

const cache = new Map<string, unknown>();

function memo<T>(kind: string, locale: string, options: object | undefined, make: () => T): T {
  const key = `${kind}|${locale}|${options ? JSON.stringify(options) : ""}`;
  let value = cache.get(key) as T | undefined;
  if (value === undefined) {
    value = make();
    cache.set(key, value);
  }
  return value;
}

export const numberFormat = (locale: string, options?: Intl.NumberFormatOptions) =>
  memo("number", locale, options, () => new Intl.NumberFormat(locale, options));

export const dateTimeFormat = (locale: string, options?: Intl.DateTimeFormatOptions) =>
  memo("date", locale, options, () => new Intl.DateTimeFormat(locale, options));

export const pluralRules = (locale: string, options?: Intl.PluralRulesOptions) =>
  memo("plural", locale, options, () => new Intl.PluralRules(locale, options));

export const listFormat = (locale: string, options?: Intl.ListFormatOptions) =>
  memo("list", locale, options, () => new Intl.ListFormat(locale, options));

export const relativeTimeFormat = (locale: string, options?: Intl.RelativeTimeFormatOptions) =>
  memo("relative", locale, options, () => new Intl.RelativeTimeFormat(locale, options));

export const collator = (locale: string, options?: Intl.CollatorOptions) =>
  memo("collator", locale, options, () => new Intl.Collator(locale, options));
