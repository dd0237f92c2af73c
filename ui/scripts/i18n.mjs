#!/usr/bin/env node
// Message catalogues: extract the English source messages from the code, check every
// translation against them, and compile the catalogues the page loads.
//
//   node scripts/i18n.mjs extract   rewrite locales/en.json from the code
//   node scripts/i18n.mjs check     fail when en.json is stale or a translation does not fit
//   node scripts/i18n.mjs compile   write src/i18n/compiled/*.ts (and the accented pseudo-locale)
//
// Commands may be combined ("check compile"); they run in the order given.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { compileMessageOrThrow } from "@lingui/message-utils/compileMessage";
import { generateMessageId } from "@lingui/message-utils/generateMessageId";
import ts from "typescript";

const UI = join(dirname(fileURLToPath(import.meta.url)), "..");
const SRC = join(UI, "src");
const LOCALES = join(UI, "locales");
const COMPILED = join(SRC, "i18n", "compiled");

export const SOURCE_LOCALE = "en";
export const TRANSLATED = ["de", "es", "fr", "it", "pt-BR", "he"];
export const PSEUDO = "en-XA";
const CALLEES = new Set(["t", "msg"]);
const CHOICES = new Set(["plural", "select", "selectordinal"]);

// The page derives ids with the same function (src/i18n/ids.ts); the context is always empty.
export function derivedId(message) {
  return generateMessageId(message, "");
}

export class Problems {
  list = [];
  add(text) {
    this.list.push(text);
  }
  exitIfAny(hint) {
    if (!this.list.length) return;
    for (const p of this.list) console.error(`i18n: ${p}`);
    if (hint) console.error(`i18n: ${hint}`);
    process.exit(1);
  }
}

function sourceFiles(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter(
      (e) =>
        e.isFile() && /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) && !/\.d\.ts$/.test(e.name),
    )
    .map((e) => join(e.parentPath ?? e.path, e.name))
    .filter((f) => !f.startsWith(COMPILED) && relative(SRC, f) !== join("core", "testing.ts"))
    .sort();
}

function literalText(node) {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
  return null;
}

function extractMessages() {
  return extractFromSources(
    sourceFiles(SRC).map((file) => ({ file: relative(UI, file), text: readFileSync(file, "utf8") })),
  );
}

// Every message the code writes out: t("…"), t({id, message}), msg("…"), msg({id, message, comment}).
export function extractFromSources(sources) {
  const problems = new Problems();
  const messages = new Map();
  const note = (where, id, message, comment) => {
    const seen = messages.get(id);
    if (!seen) {
      messages.set(id, { message, comment, where });
      return;
    }
    if (seen.message !== message) {
      problems.add(`${where}: id "${id}" has two messages ("${seen.message}" at ${seen.where})`);
    }
    if (!seen.comment && comment) seen.comment = comment;
  };
  for (const { file, text } of sources) {
    const kind = file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
    const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
    const visit = (node) => {
      if (
        ts.isCallExpression(node) &&
        ts.isIdentifier(node.expression) &&
        CALLEES.has(node.expression.text)
      ) {
        const arg = node.arguments[0];
        const { line } = sf.getLineAndCharacterOfPosition(node.getStart(sf));
        const where = `${file}:${line + 1}`;
        if (arg && literalText(arg) !== null) {
          const message = literalText(arg);
          note(where, derivedId(message), message, undefined);
        } else if (arg && ts.isTemplateExpression(arg)) {
          problems.add(`${where}: a message must be written out, not built from a template`);
        } else if (arg && ts.isObjectLiteralExpression(arg)) {
          const fields = {};
          let unreadable = false;
          for (const prop of arg.properties) {
            if (
              !ts.isPropertyAssignment(prop) ||
              !(ts.isIdentifier(prop.name) || ts.isStringLiteral(prop.name))
            )
              continue;
            const key = prop.name.text;
            if (key !== "id" && key !== "message" && key !== "comment") continue;
            const value = literalText(prop.initializer);
            if (value === null) {
              problems.add(`${where}: "${key}" of a message must be a written-out text`);
              unreadable = true;
            } else fields[key] = value;
          }
          if (!unreadable) {
            if (fields.id === undefined) problems.add(`${where}: a message descriptor needs an id`);
            else if (fields.message === undefined)
              problems.add(`${where}: message "${fields.id}" needs its English text`);
            else note(where, fields.id, fields.message, fields.comment);
          }
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(sf);
  }
  for (const [id, entry] of messages) {
    const derived = derivedId(entry.message) === id;
    if (!derived && !entry.comment)
      problems.add(`${entry.where}: message "${id}" needs a translator comment`);
    try {
      shapeOf(compileMessageOrThrow(entry.message));
    } catch (error) {
      problems.add(`${entry.where}: message "${id}": ${error.message}`);
    }
  }
  return { messages, problems };
}

function sorted(object) {
  return Object.fromEntries(
    Object.keys(object)
      .sort()
      .map((k) => [k, object[k]]),
  );
}

function readJson(file) {
  return JSON.parse(readFileSync(file, "utf8"));
}

function writeIfChanged(file, text) {
  if (existsSync(file) && readFileSync(file, "utf8") === text) return false;
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
  return true;
}

function englishFromCode(messages) {
  const out = {};
  for (const [id, { message, comment }] of messages) out[id] = comment ? { message, comment } : { message };
  return sorted(out);
}

// What a translation must keep of its source: placeholders, choices with their selectors and
// select keys, and tags.
function shapeOf(compiled, shape = { args: new Set(), choices: new Map(), tags: new Set(), plurals: [] }) {
  for (const token of compiled) {
    if (typeof token === "string") {
      for (const m of token.matchAll(/<\/?\d+\/?>/g)) shape.tags.add(m[0]);
      continue;
    }
    const [name, kind, forms] = token;
    if (kind === undefined) {
      shape.args.add(name);
      continue;
    }
    if (!CHOICES.has(kind))
      throw new Error(`"{${name}, ${kind}}" is not a form catalogues carry (format values in code)`);
    const keys = Object.keys(forms).filter((k) => k !== "offset");
    if (!keys.includes("other")) throw new Error(`"{${name}, ${kind}}" needs an "other" form`);
    shape.choices.set(`${name}:${kind}`, kind === "select" ? keys.sort().join("|") : "");
    if (kind !== "select") shape.plurals.push({ name, kind, keys });
    for (const k of keys) shapeOf(forms[k], shape);
  }
  return shape;
}

const sameSet = (a, b) => a.size === b.size && [...a].every((x) => b.has(x));

export function checkTranslation(locale, english, translated, problems = new Problems()) {
  const categories = {
    plural: new Set(new Intl.PluralRules(locale).resolvedOptions().pluralCategories),
    selectordinal: new Set(
      new Intl.PluralRules(locale, { type: "ordinal" }).resolvedOptions().pluralCategories,
    ),
  };
  for (const id of Object.keys(english)) {
    if (!Object.prototype.hasOwnProperty.call(translated, id)) {
      problems.add(`${locale}: missing "${id}" (${JSON.stringify(english[id].message)})`);
    }
  }
  for (const [id, text] of Object.entries(translated)) {
    const source = english[id];
    if (!source) {
      problems.add(`${locale}: "${id}" is not a message of the code any more`);
      continue;
    }
    if (typeof text !== "string" || !text.trim()) {
      problems.add(`${locale}: "${id}" has no text`);
      continue;
    }
    let want;
    let got;
    try {
      want = shapeOf(compileMessageOrThrow(source.message));
      got = shapeOf(compileMessageOrThrow(text));
    } catch (error) {
      problems.add(`${locale}: "${id}": ${error.message}`);
      continue;
    }
    if (!sameSet(want.args, got.args)) {
      problems.add(
        `${locale}: "${id}" has placeholders {${[...got.args].join("}, {")}}, the source {${[...want.args].join("}, {")}}`,
      );
    }
    const choiceKeys = (s) => new Set([...s.choices].map(([k, v]) => `${k}${v ? `[${v}]` : ""}`));
    if (!sameSet(choiceKeys(want), choiceKeys(got))) {
      problems.add(
        `${locale}: "${id}" has choices ${[...choiceKeys(got)].join(", ") || "none"}, the source ${[...choiceKeys(want)].join(", ") || "none"}`,
      );
    }
    if (!sameSet(want.tags, got.tags)) {
      problems.add(
        `${locale}: "${id}" has tags ${[...got.tags].join(" ") || "none"}, the source ${[...want.tags].join(" ") || "none"}`,
      );
    }
    for (const { name, kind, keys } of got.plurals) {
      for (const key of keys) {
        if (!/^\d+$/.test(key) && !categories[kind].has(key)) {
          problems.add(
            `${locale}: "${id}": "${key}" is not a ${kind} category of ${locale} in {${name}, ${kind}}`,
          );
        }
      }
    }
  }
  return problems.list;
}

const ACCENTS = {
  a: "å",
  b: "ƀ",
  c: "ç",
  d: "ð",
  e: "é",
  f: "ƒ",
  g: "ĝ",
  h: "ĥ",
  i: "î",
  j: "ĵ",
  k: "ķ",
  l: "ļ",
  m: "ɱ",
  n: "ñ",
  o: "ö",
  p: "þ",
  q: "ǫ",
  r: "ŕ",
  s: "š",
  t: "ţ",
  u: "û",
  v: "ṽ",
  w: "ŵ",
  x: "ẋ",
  y: "ý",
  z: "ž",
  A: "Å",
  B: "Ɓ",
  C: "Ç",
  D: "Ð",
  E: "É",
  F: "Ƒ",
  G: "Ĝ",
  H: "Ĥ",
  I: "Î",
  J: "Ĵ",
  K: "Ķ",
  L: "Ļ",
  M: "Ṁ",
  N: "Ñ",
  O: "Ö",
  P: "Þ",
  Q: "Ǫ",
  R: "Ŕ",
  S: "Š",
  T: "Ţ",
  U: "Û",
  V: "Ṽ",
  W: "Ŵ",
  X: "Ẋ",
  Y: "Ý",
  Z: "Ž",
};

// Only letters change, so tags ("<0>", "</1>", "<2/>") come through as they are.
export function pseudoText(text) {
  return text.replace(/[A-Za-z]/g, (c) => ACCENTS[c] ?? c);
}

// Lingui's compiled form, with a message of plain text stored as that text.
export function compile(message, mapText) {
  const compiled = compileMessageOrThrow(message, mapText);
  return compiled.every((t) => typeof t === "string") ? compiled.join("") : compiled;
}

function pseudoCompile(message) {
  const compiled = compileMessageOrThrow(message, pseudoText);
  const wrapped = ["[", ...compiled, "]"];
  return wrapped.every((t) => typeof t === "string") ? wrapped.join("") : wrapped;
}

function catalogueModule(locale, catalogue) {
  const json = JSON.stringify(sorted(catalogue));
  return (
    `// Generated by scripts/i18n.mjs from locales/${locale === PSEUDO ? SOURCE_LOCALE : locale}.json; do not edit.\n` +
    `import type { Catalogue } from "../types";\n\n` +
    `const messages: Catalogue = JSON.parse(${JSON.stringify(json)});\n\n` +
    `export default messages;\n`
  );
}

function runExtract() {
  const { messages, problems } = extractMessages();
  problems.exitIfAny();
  const english = englishFromCode(messages);
  const changed = writeIfChanged(join(LOCALES, "en.json"), `${JSON.stringify(english, null, 2)}\n`);
  console.log(`i18n: ${Object.keys(english).length} messages${changed ? ", locales/en.json rewritten" : ""}`);
  for (const locale of TRANSLATED) {
    const file = join(LOCALES, `${locale}.json`);
    const translated = existsSync(file) ? readJson(file) : {};
    const missing = Object.keys(english).filter((id) => !(id in translated));
    const stale = Object.keys(translated).filter((id) => !(id in english));
    if (missing.length || stale.length)
      console.log(`i18n: ${locale}: ${missing.length} to translate, ${stale.length} no longer used`);
  }
}

function runCheck() {
  const { messages, problems } = extractMessages();
  problems.exitIfAny();
  const fromCode = JSON.stringify(englishFromCode(messages));
  const english = readJson(join(LOCALES, "en.json"));
  if (JSON.stringify(sorted(english)) !== fromCode) {
    problems.add("locales/en.json does not match the messages in the code");
    problems.exitIfAny("run `npm run i18n:extract`, then translate what it reports");
  }
  for (const locale of TRANSLATED) {
    const file = join(LOCALES, `${locale}.json`);
    if (!existsSync(file)) {
      problems.add(`${locale}: locales/${locale}.json is missing`);
      continue;
    }
    checkTranslation(locale, english, readJson(file), problems);
  }
  problems.exitIfAny();
}

function runCompile() {
  const english = readJson(join(LOCALES, "en.json"));
  const write = (locale, catalogue) =>
    writeIfChanged(join(COMPILED, `${locale}.ts`), catalogueModule(locale, catalogue));
  const en = {};
  const pseudo = {};
  for (const [id, { message }] of Object.entries(english)) {
    en[id] = compile(message);
    pseudo[id] = pseudoCompile(message);
  }
  write(SOURCE_LOCALE, en);
  write(PSEUDO, pseudo);
  for (const locale of TRANSLATED) {
    const translated = readJson(join(LOCALES, `${locale}.json`));
    const out = {};
    for (const id of Object.keys(english)) {
      if (typeof translated[id] === "string") out[id] = compile(translated[id]);
    }
    write(locale, out);
  }
  writeIfChanged(join(COMPILED, ".gitignore"), "*\n");
}

const COMMANDS = { extract: runExtract, check: runCheck, compile: runCompile };

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const wanted = process.argv.slice(2);
  if (!wanted.length || wanted.some((c) => !COMMANDS[c])) {
    console.error("usage: node scripts/i18n.mjs extract|check|compile [...]");
    process.exit(2);
  }
  for (const command of wanted) COMMANDS[command]();
}
