// Formatting in the person's format locale. A locale Intl cannot take, or a formatter that
// throws, falls back to English rather than breaking the screen.
import { collator, dateTimeFormat, listFormat, numberFormat, relativeTimeFormat } from "./intlCache";
import { activeLocale, formatLocale, safeFormatLocale, translate } from "./runtime";
import { DAY, TIME } from "./shared";

function withLocale<T>(locale: string | undefined, run: (locale: string) => T): T {
  const tag = safeFormatLocale(locale ?? formatLocale());
  try {
    return run(tag);
  } catch (error) {
    if (tag === "en") throw error;
    return run("en");
  }
}

type DateInput = Date | number;

const asDate = (value: DateInput) => (value instanceof Date ? value : new Date(value));

export function formatNumber(value: number, options?: Intl.NumberFormatOptions, locale?: string): string {
  return withLocale(locale, (l) => numberFormat(l, options).format(value));
}

export function formatDate(
  value: DateInput,
  options: Intl.DateTimeFormatOptions = { dateStyle: "medium" },
  locale?: string,
): string {
  return withLocale(locale, (l) => dateTimeFormat(l, options).format(asDate(value)));
}

export function formatTime(
  value: DateInput,
  options: Intl.DateTimeFormatOptions = { timeStyle: "short" },
  locale?: string,
): string {
  return withLocale(locale, (l) => dateTimeFormat(l, options).format(asDate(value)));
}

export function formatDateTime(value: DateInput, locale?: string): string {
  return withLocale(locale, (l) =>
    dateTimeFormat(l, { dateStyle: "medium", timeStyle: "short" }).format(asDate(value)),
  );
}

export function formatList(
  items: readonly string[],
  options: { disjunction?: boolean } = {},
  locale?: string,
): string {
  const type = options.disjunction ? "disjunction" : "conjunction";
  return withLocale(locale, (l) => listFormat(l, { style: "long", type }).format(items));
}

const BYTE_UNITS = ["byte", "kilobyte", "megabyte", "gigabyte", "terabyte", "petabyte"] as const;

export function formatBytes(
  bytes: number,
  options: { fractionDigits?: number } = {},
  locale?: string,
): string {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1000 && unit < BYTE_UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  const digits = options.fractionDigits ?? (unit === 0 || value >= 100 ? 0 : 1);
  return withLocale(locale, (l) =>
    numberFormat(l, {
      style: "unit",
      unit: BYTE_UNITS[unit],
      unitDisplay: unit === 0 ? "long" : "short",
      minimumFractionDigits: 0,
      maximumFractionDigits: digits,
    }).format(value),
  );
}

// Sorting calls this thousands of times, so the collator of each locale is kept here rather
// than looked up by its options.
const textCollators = new Map<string, Intl.Collator>();
const textCollator = (locale: string) => {
  let c = textCollators.get(locale);
  if (!c) {
    c = collator(locale, { sensitivity: "base", numeric: true });
    textCollators.set(locale, c);
  }
  return c;
};

export function compareText(a: string, b: string, locale?: string): number {
  return withLocale(locale, (l) => textCollator(l).compare(a, b));
}

// Lists the person reads in the interface's language sort by its collation, which differs
// from the format locale when the account and device languages differ.
export function compareInUiLanguage(a: string, b: string): number {
  return compareText(a, b, activeLocale() ?? "en");
}

export type RelativeStyle = Intl.RelativeTimeFormatStyle;

// How long ago `time` (milliseconds) was, as a past relative time.
export function formatRelativeTime(
  time: DateInput,
  now: number = Date.now(),
  style: RelativeStyle = "narrow",
  locale?: string,
): string {
  const seconds = (now - asDate(time).getTime()) / 1000;
  if (!(seconds >= 60)) return translate(TIME.justNow);
  const [amount, unit]: [number, Intl.RelativeTimeFormatUnit] =
    seconds < 3600
      ? [Math.floor(seconds / 60), "minute"]
      : seconds < 86400
        ? [Math.floor(seconds / 3600), "hour"]
        : [Math.floor(seconds / 86400), "day"];
  return withLocale(locale, (l) => relativeTimeFormat(l, { numeric: "always", style }).format(-amount, unit));
}

// The freshness line of a list last updated at `time` (milliseconds).
export function formatUpdated(time: number, now: number = Date.now(), locale?: string): string {
  if (!Number.isFinite(time) || time <= 0) return translate(TIME.updateUnavailable);
  const seconds = Math.max(0, (now - time) / 1000);
  if (seconds < 5) return translate(TIME.updatedJustNow);
  if (seconds < 60) {
    const ago = withLocale(locale, (l) =>
      relativeTimeFormat(l, { numeric: "always", style: "narrow" }).format(-Math.floor(seconds), "second"),
    );
    return translate(TIME.updatedAgo, { ago });
  }
  return translate(TIME.lastUpdate, { ago: formatRelativeTime(time, now, "narrow", locale) });
}

export function capitalise(text: string, locale?: string): string {
  const first = text.codePointAt(0);
  if (first === undefined) return text;
  const head = String.fromCodePoint(first);
  return withLocale(locale, (l) => head.toLocaleUpperCase(l)) + text.slice(head.length);
}

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

// A day heading: the locale's word for today or yesterday, else weekday, month and day.
export function dayLabel(value: DateInput, now: DateInput = Date.now(), locale?: string): string {
  const day = startOfDay(asDate(value));
  const today = startOfDay(asDate(now));
  const back = Math.round((today - day) / 86400000);
  if (back === 0 || back === 1) {
    const word = withLocale(locale, (l) => relativeTimeFormat(l, { numeric: "auto" }).format(-back, "day"));
    if (/^\p{Nd}/u.test(word)) return translate(back === 0 ? DAY.today : DAY.yesterday);
    return capitalise(word, locale);
  }
  return withLocale(locale, (l) =>
    dateTimeFormat(l, { weekday: "long", month: "short", day: "numeric" }).format(asDate(value)),
  );
}
