// The active catalogue and the interpreter of compiled messages.
import { signal } from "@preact/signals";
import english from "./compiled/en";
import { derivedId } from "./ids";
import { numberFormat, pluralRules } from "./intlCache";
import type {
  Catalogue,
  ChoiceForms,
  CompiledMessage,
  CompiledToken,
  Direction,
  MessageDescriptor,
  MessageValues,
} from "./types";

interface Active {
  locale: string;
  dir: Direction;
  messages: Catalogue;
  // The language whose plural rules fit the catalogue's forms (pseudo texts are English).
  pluralLocale: string;
  formatLocale: string;
}

const FSI = "\u2068";
const PDI = "\u2069";

let active: Active | null = null;

// Bumped on every activation; reading it in a render subscribes that component.
export const catalogueVersion = signal(0);

export const ENGLISH: Catalogue = english;

function pluralLocaleOf(code: string): string {
  return code === "en-XA" || code === "ar-XB" ? "en" : code;
}

function current(): Active {
  if (!active) {
    active = { locale: "en", dir: "ltr", messages: ENGLISH, pluralLocale: "en", formatLocale: "en" };
  }
  return active;
}

export function activateCatalogue(locale: string, messages: Catalogue, dir: Direction): void {
  const formatLocale = active?.formatLocale ?? "en";
  active = { locale, dir, messages, pluralLocale: pluralLocaleOf(locale), formatLocale };
  catalogueVersion.value++;
}

export function activeLocale(): string | null {
  return active?.locale ?? null;
}

export function activeDirection(): Direction {
  return current().dir;
}

const VALID_FORMAT_TAG = /^[A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8}){0,3}$/;

// Every formatted value asks this, so the answer for each tag is kept.
const checkedTags = new Map<string, string>();

// A tag Intl can take, or "en".
export function safeFormatLocale(tag: string | null | undefined): string {
  if (!tag) return "en";
  let safe = checkedTags.get(tag);
  if (safe === undefined) {
    safe = "en";
    if (VALID_FORMAT_TAG.test(tag)) {
      try {
        Intl.getCanonicalLocales(tag);
        safe = tag;
      } catch {
        // not a tag Intl takes
      }
    }
    if (checkedTags.size > 64) checkedTags.clear();
    checkedTags.set(tag, safe);
  }
  return safe;
}

export function setFormatLocale(tag: string): void {
  const state = current();
  const next = safeFormatLocale(tag);
  if (state.formatLocale === next) return;
  state.formatLocale = next;
  // Numbers and dates already on screen were formatted in the old locale.
  catalogueVersion.value++;
}

export function formatLocale(): string {
  return current().formatLocale;
}

// The pieces of a translated message: catalogue text (which may carry "<0>" tags) and
// inserted values, which are never read for tags.
export interface MessagePart {
  text: string;
  value: boolean;
}

function choiceNames(message: CompiledMessage, into: Set<string>): Set<string> {
  if (typeof message === "string") return into;
  for (const token of message) {
    if (typeof token === "string" || token.length < 3) continue;
    const [name, , forms] = token as [string, string, ChoiceForms];
    into.add(name);
    for (const [key, form] of Object.entries(forms)) {
      if (key !== "offset" && form !== undefined && typeof form !== "number") choiceNames(form, into);
    }
  }
  return into;
}

function isolated(text: string): string {
  return text.startsWith(FSI) && text.endsWith(PDI) ? text : FSI + text + PDI;
}

function formatNumberSafe(value: number, locale: string): string {
  try {
    return numberFormat(locale).format(value);
  } catch {
    return numberFormat("en").format(value);
  }
}

function pluralCategory(value: number, locale: string, ordinal: boolean): string {
  try {
    return pluralRules(locale, ordinal ? { type: "ordinal" } : undefined).select(value);
  } catch {
    return "other";
  }
}

function own(forms: ChoiceForms, key: string): CompiledMessage | undefined {
  if (!Object.prototype.hasOwnProperty.call(forms, key) || key === "offset") return undefined;
  const form = forms[key];
  return typeof form === "number" ? undefined : form;
}

interface RenderContext {
  values: MessageValues;
  selectors: Set<string>;
  rtl: boolean;
  state: Active;
}

function render(
  message: CompiledMessage,
  ctx: RenderContext,
  out: MessagePart[],
  pound: string | null,
): void {
  if (typeof message === "string") {
    out.push({ text: message, value: false });
    return;
  }
  for (const token of message) {
    if (typeof token === "string") {
      if (token === "#" && pound !== null) out.push({ text: pound, value: true });
      else out.push({ text: token, value: false });
      continue;
    }
    renderToken(token, ctx, out, pound);
  }
}

// `pound` is what "#" stands for: the number of the innermost plural around this token.
function renderToken(
  token: Exclude<CompiledToken, string>,
  ctx: RenderContext,
  out: MessagePart[],
  pound: string | null,
): void {
  const name = token[0];
  const has = Object.prototype.hasOwnProperty.call(ctx.values, name);
  const value = has ? ctx.values[name] : undefined;
  const missing = value === undefined || value === null;
  if (token.length < 3) {
    if (missing) out.push({ text: `{${name}}`, value: true });
    else if (typeof value === "string")
      out.push({ text: ctx.rtl && !ctx.selectors.has(name) ? isolated(value) : value, value: true });
    else out.push({ text: String(value), value: true });
    return;
  }
  const [, kind, forms] = token as [string, string, ChoiceForms];
  if (kind === "select") {
    const form = (missing ? undefined : own(forms, String(value))) ?? own(forms, "other");
    if (form !== undefined) render(form, ctx, out, pound);
    return;
  }
  const offset = typeof forms.offset === "number" ? forms.offset : 0;
  let form: CompiledMessage | undefined;
  let number: string;
  if (typeof value === "number" && Number.isFinite(value)) {
    form =
      own(forms, String(value)) ??
      own(forms, pluralCategory(value - offset, ctx.state.pluralLocale, kind === "selectordinal")) ??
      own(forms, "other");
    number = formatNumberSafe(value - offset, ctx.state.formatLocale);
  } else {
    // Not a number (a literal such as "{count}" kept for the core): only an exact form or other.
    form = (missing ? undefined : own(forms, String(value))) ?? own(forms, "other");
    number = missing ? `{${name}}` : String(value);
  }
  if (form !== undefined) render(form, ctx, out, number);
}

function lookup(descriptor: MessageDescriptor | string): {
  compiled: CompiledMessage;
  values: MessageValues | undefined;
} {
  const state = current();
  const id = typeof descriptor === "string" ? derivedId(descriptor) : descriptor.id;
  const source = typeof descriptor === "string" ? descriptor : descriptor.message;
  const values = typeof descriptor === "string" ? undefined : descriptor.values;
  const has = (c: Catalogue) => Object.prototype.hasOwnProperty.call(c, id);
  if (has(state.messages)) return { compiled: state.messages[id] as CompiledMessage, values };
  // English is the compiled source text; a text the build never saw stays as written.
  if (has(ENGLISH)) return { compiled: ENGLISH[id] as CompiledMessage, values };
  return { compiled: source !== undefined ? sourceMessage(source) : id, values };
}

const PLACEHOLDER = /\{([A-Za-z_][A-Za-z0-9_]*)\}/g;

// A source text the build did not compile: its simple placeholders still take values.
function sourceMessage(source: string): CompiledMessage {
  const tokens: CompiledToken[] = [];
  let last = 0;
  for (const m of source.matchAll(PLACEHOLDER)) {
    if (m.index > last) tokens.push(source.slice(last, m.index));
    tokens.push([m[1] as string]);
    last = m.index + m[0].length;
  }
  if (last < source.length) tokens.push(source.slice(last));
  return tokens;
}

export function translateParts(
  descriptor: MessageDescriptor | string,
  values?: MessageValues,
): MessagePart[] {
  // Subscribes a rendering component to catalogue changes.
  void catalogueVersion.value;
  const state = current();
  const found = lookup(descriptor);
  const merged = { ...(found.values ?? {}), ...(values ?? {}) };
  const ctx: RenderContext = {
    values: merged,
    selectors: choiceNames(found.compiled, new Set()),
    rtl: state.dir === "rtl",
    state,
  };
  const out: MessagePart[] = [];
  render(found.compiled, ctx, out, null);
  return out;
}

export function translate(descriptor: MessageDescriptor | string, values?: MessageValues): string {
  return translateParts(descriptor, values)
    .map((p) => p.text)
    .join("");
}
