import { render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { compile } from "../../scripts/i18n.mjs";
import english from "./compiled/en";
import { derivedId } from "./ids";
import { Trans } from "./rich";
import { activateCatalogue, ENGLISH, setFormatLocale, translate } from "./runtime";
import { DAY, registerShared, sharedText } from "./shared";
import type { Catalogue, CompiledMessage, Direction } from "./types";
import { msg } from "./descriptor";
import { flushPromises } from "../core/testing";

const FSI = "\u2068";
const PDI = "\u2069";

// A catalogue built the way the build builds one, from ICU source texts.
function catalogue(entries: Record<string, string>): Catalogue {
  const out: Catalogue = {};
  for (const [id, text] of Object.entries(entries)) out[id] = compile(text) as CompiledMessage;
  return out;
}

function use(locale: string, entries: Record<string, string>, dir: Direction = "ltr", format = locale) {
  activateCatalogue(locale, catalogue(entries), dir);
  setFormatLocale(format);
}

afterEach(() => {
  activateCatalogue("en", ENGLISH, "ltr");
  setFormatLocale("en");
});

async function sha256Id(text: string): Promise<string> {
  const digest = new Uint8Array(
    await crypto.subtle.digest("SHA-256", new TextEncoder().encode(`${text}\u001f`)),
  );
  const b64 = btoa(String.fromCharCode(...digest));
  return b64.replace(/\+/g, "-").replace(/\//g, "_").slice(0, 6);
}

describe("derived message ids", () => {
  it("derives the published id of a known text", () => {
    expect(derivedId("Good afternoon")).toBe("-0C0RQ");
  });

  it.each([
    "Good afternoon",
    "Preferences…",
    "{count, plural, one {# file} other {# files}}",
    "Drag <0>{name}</0> onto your Desktop",
    "עברית",
    "😀 emoji",
  ])("is the URL-safe SHA-256 prefix of the UTF-8 text and a unit separator: %s", async (text) => {
    expect(derivedId(text)).toBe(await sha256Id(text));
  });

  it("finds every derived entry of the English catalogue under its own text", () => {
    const derived = Object.keys(english).filter((id) => !id.includes("."));
    expect(derived.length).toBeGreaterThan(0);
    for (const id of derived) {
      const message = english[id];
      if (typeof message === "string") expect(derivedId(message)).toBe(id);
    }
  });
});

describe("translating", () => {
  it("takes the active catalogue's text for a derived id", () => {
    activateCatalogue("de", { [derivedId("Cancel")]: "Abbrechen" }, "ltr");
    expect(translate("Cancel")).toBe("Abbrechen");
  });

  it.each([
    [
      "a text the catalogue lacks falls back to English",
      { id: "dEgA5A", message: "Cancel" },
      undefined,
      "Cancel",
    ],
    [
      "a text no catalogue has shows its source",
      "Nobody wrote {name} down",
      { name: "Ada" },
      "Nobody wrote Ada down",
    ],
    ["an explicit id without source shows the id", { id: "room.nothing" }, undefined, "room.nothing"],
    ["a placeholder without a value stays literal", "{name} finished", undefined, "{name} finished"],
    ["a null value counts as none", "{name} finished", { name: null }, "{name} finished"],
  ] as const)("%s", (_, descriptor, values, expected) => {
    activateCatalogue("de", {}, "ltr");
    expect(translate(descriptor, values)).toBe(expected);
  });

  it("reads values carried in the descriptor", () => {
    expect(translate({ id: "x.y", message: "Hello {name}", values: { name: "Ada" } })).toBe("Hello Ada");
  });
});

describe("plural and select forms", () => {
  const FILES = "{count, plural, =0 {No files} one {# file} other {# files}}";

  it.each([
    ["en", 0, "No files"],
    ["en", 1, "1 file"],
    ["en", 1234, "1,234 files"],
    ["de", 1234, "1.234 files"],
  ])("in %s, %d shows %s", (format, count, expected) => {
    use("en", { f: FILES }, "ltr", format);
    expect(translate({ id: "f" }, { count })).toBe(expected);
  });

  it("selects the locale's own categories (Hebrew has a dual)", () => {
    use("he", { f: "{count, plural, one {קובץ אחד} two {שני קבצים} other {# קבצים}}" }, "rtl");
    expect([1, 2, 5].map((count) => translate({ id: "f" }, { count }))).toEqual([
      "קובץ אחד",
      "שני קבצים",
      "5 קבצים",
    ]);
  });

  it("chooses English plural rules for the pseudo texts whatever the preview's language", () => {
    use("ar-XB", { f: "{count, plural, one {# fîļé} other {# fîļéš}}" }, "rtl", "en");
    expect(translate({ id: "f" }, { count: 1 })).toBe("1 fîļé");
  });

  it("keeps a literal value for the core: the other form with the value in place of #", () => {
    use("en", { f: "{count, plural, one {# thing needs you} other {# things need you}}" });
    expect(translate({ id: "f" }, { count: "{count}" })).toBe("{count} things need you");
    expect(translate({ id: "f" })).toBe("{count} things need you");
  });

  it("selects by value, else other", () => {
    use("en", { s: "{kind, select, room {In the room} other {Elsewhere}}" });
    expect(translate({ id: "s" }, { kind: "room" })).toBe("In the room");
    expect(translate({ id: "s" }, { kind: "constructor" })).toBe("Elsewhere");
  });
});

describe("right-to-left isolation", () => {
  it.each([
    ["a Latin name in a Hebrew sentence is isolated", "{name} סיים", { name: "Ada" }, `${FSI}Ada${PDI} סיים`],
    [
      "an already isolated value is left alone",
      "{name} סיים",
      { name: `${FSI}Ada${PDI}` },
      `${FSI}Ada${PDI} סיים`,
    ],
    ["a number value is not text and stays bare", "{n} פריטים", { n: 3 }, "3 פריטים"],
    [
      "a plural count is not wrapped, the name beside it is",
      "{name}: {count, plural, one {פריט אחד} other {# פריטים}}",
      { name: "Ada", count: 3 },
      `${FSI}Ada${PDI}: 3 פריטים`,
    ],
    [
      "a selector is passed bare wherever it appears",
      "{kind} {kind, select, a {א} other {ב}}",
      { kind: "a" },
      "a א",
    ],
  ])("%s", (_, source, values, expected) => {
    use("he", { m: source }, "rtl");
    expect(translate({ id: "m" }, values)).toBe(expected);
  });

  it("does not isolate in a left-to-right locale", () => {
    use("de", { m: "{name} fertig" });
    expect(translate({ id: "m" }, { name: "עדה" })).toBe("עדה fertig");
  });
});

describe("shared descriptors", () => {
  it("looks registered ids up and renders an unknown id as itself", () => {
    const members = "{count, plural, one {# member} other {# members}}";
    use("en", { "day.today": "Today", "room.members": members });
    registerShared(msg({ id: "room.members", message: members, comment: "test" }));
    expect(sharedText("room.members", { count: 2 })).toBe("2 members");
    expect(sharedText(DAY.today.id)).toBe("Today");
    expect(sharedText("room.unknown")).toBe("room.unknown");
  });
});

describe("tagged spans", () => {
  it("renders each numbered tag with the screen's element", () => {
    use("en", { j: "Drag <0>{name}</0> onto your Desktop, or click <1/> to jump them out." });
    render(
      <p data-testid="p">
        <Trans message={{ id: "j" }} values={{ name: "Ada" }} components={[<b />, <i class="jump" />]} />
      </p>,
    );
    expect(screen.getByTestId("p").innerHTML).toBe(
      'Drag <b>Ada</b> onto your Desktop, or click <i class="jump"></i> to jump them out.',
    );
  });

  it("never reads tags inside inserted values", () => {
    use("en", { j: "Hello <0>{name}</0>" });
    render(
      <p data-testid="p">
        <Trans message={{ id: "j" }} values={{ name: "<1/><0>x</0>" }} components={[<b />, <i />]} />
      </p>,
    );
    expect(screen.getByTestId("p").innerHTML).toBe("Hello <b>&lt;1/&gt;&lt;0&gt;x&lt;/0&gt;</b>");
  });

  it("shows an unclosed tag as written", () => {
    use("en", { j: "a <0>b" });
    render(
      <p data-testid="p">
        <Trans message={{ id: "j" }} components={[<b />]} />
      </p>,
    );
    expect(screen.getByTestId("p").textContent).toBe("a <0>b");
  });
});

describe("re-rendering", () => {
  it("re-renders a component that translates when another catalogue becomes active", async () => {
    function Label() {
      return <span data-testid="l">{translate("Cancel")}</span>;
    }
    render(<Label />);
    expect(screen.getByTestId("l").textContent).toBe("Cancel");
    activateCatalogue("fr", { [derivedId("Cancel")]: "Annuler" }, "ltr");
    await flushPromises();
    expect(screen.getByTestId("l").textContent).toBe("Annuler");
  });
});
