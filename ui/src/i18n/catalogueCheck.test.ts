import { describe, expect, it } from "vitest";
import { checkTranslation, derivedId, extractFromSources, pseudoText } from "../../scripts/i18n.mjs";

const ENGLISH = {
  a: { message: "{name} finished" },
  b: { message: "{count, plural, one {# file} other {# files}}" },
  c: { message: "Drag <0>{name}</0> here" },
  d: { message: "{kind, select, room {Room} other {Chat}}" },
};
const GOOD = {
  a: "{name} fertig",
  b: "{count, plural, one {# Datei} other {# Dateien}}",
  c: "Zieh <0>{name}</0> hierher",
  d: "{kind, select, room {Raum} other {Chat}}",
};

describe("the catalogue check", () => {
  it("accepts a translation that keeps the source's shape", () => {
    expect(checkTranslation("de", ENGLISH, GOOD)).toEqual([]);
  });

  it.each([
    ["a missing id", { a: undefined }, /missing "a"/],
    ["an id the code no longer has", { z: "alt" }, /"z" is not a message/],
    ["an empty text", { a: " " }, /"a" has no text/],
    ["a renamed placeholder", { a: "{nom} fertig" }, /placeholders \{nom\}, the source \{name\}/],
    ["a dropped plural", { b: "# Dateien" }, /choices none, the source count:plural/],
    [
      "a plural on another selector",
      { b: "{n, plural, one {# Datei} other {# Dateien}}" },
      /choices n:plural/,
    ],
    ["a plural without other", { b: "{count, plural, one {# Datei}}" }, /needs an "other" form/],
    [
      "a category the language lacks",
      { b: "{count, plural, one {# Datei} few {# Dateien} other {# Dateien}}" },
      /"few" is not a plural category of de/,
    ],
    [
      "other select keys",
      { d: "{kind, select, chat {Chat} other {Raum}}" },
      /choices kind:select\[chat\|other\]/,
    ],
    ["a lost tag", { c: "Zieh {name} hierher" }, /tags none, the source <0> <\/0>/],
    ["broken syntax", { a: "{name fertig" }, /"a":/],
  ])("fails on %s", (_, change, problem) => {
    const translated: Record<string, unknown> = { ...GOOD, ...change };
    for (const [k, v] of Object.entries(translated)) if (v === undefined) delete translated[k];
    const problems = checkTranslation("de", ENGLISH, translated);
    expect(problems).toHaveLength(1);
    expect(problems[0]).toMatch(problem);
  });

  it("knows each language's own categories", () => {
    const he = { ...GOOD, b: "{count, plural, one {קובץ} two {שני קבצים} other {# קבצים}}" };
    expect(checkTranslation("he", ENGLISH, he)).toEqual([]);
    expect(checkTranslation("de", ENGLISH, he)).toEqual([
      expect.stringMatching(/"two" is not a plural category of de/),
    ]);
  });
});

describe("extracting messages from the code", () => {
  const extract = (text: string) => extractFromSources([{ file: "src/x.tsx", text }]);

  it("finds derived and explicit messages with their comments", () => {
    const { messages, problems } = extract(`
      t("Good afternoon");
      const m = msg({ id: "tray.open", message: "Open Vantor Chat", comment: "Tray item." });
      <p>{t(\`Hello {name}\`, { name })}</p>;
      t(descriptor);
    `);
    expect(problems.list).toEqual([]);
    expect([...messages.keys()].sort()).toEqual([derivedId("Hello {name}"), "-0C0RQ", "tray.open"].sort());
    expect(messages.get("tray.open")).toMatchObject({
      message: "Open Vantor Chat",
      comment: "Tray item.",
      where: "src/x.tsx:3",
    });
  });

  it.each([
    [
      "a built id",
      "t({ id: `error.${code}`, message: 'x' })",
      /"id" of a message must be a written-out text/,
    ],
    ["a template with values", "t(`Hi ${name}`)", /written out, not built from a template/],
    ["an explicit id without comment", "msg({ id: 'a.b', message: 'x' })", /needs a translator comment/],
    ["an explicit id without English", "msg({ id: 'a.b', comment: 'c' })", /needs its English text/],
    [
      "one id with two texts",
      "msg({ id: 'a.b', message: 'x', comment: 'c' }); msg({ id: 'a.b', message: 'y', comment: 'c' })",
      /two messages/,
    ],
    ["a format the catalogues do not carry", "t('{n, number}')", /not a form catalogues carry/],
  ])("refuses %s", (_, code, problem) => {
    expect(extract(code).problems.list).toEqual([expect.stringMatching(problem)]);
  });
});

describe("the accented pseudo-locale", () => {
  it("accents letters and leaves tags, digits and marks alone", () => {
    expect(pseudoText("Open <0>2</0> files…")).toBe("Öþéñ <0>2</0> ƒîļéš…");
  });
});
