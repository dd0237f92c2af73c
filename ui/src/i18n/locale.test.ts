import { afterEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, flushPromises } from "../core/testing";
import { createAccountLanguage } from "./accountLanguage";
import { loadCatalogue } from "./catalogues";
import {
  createLocaleController,
  pageEnvironment,
  UI_LANGUAGE_KEY,
  type LocaleEnvironment,
} from "./controller";
import { keepCoreInStep } from "./coreSync";
import { canonicalTag, chooseLocale, deviceLanguages, directionOf, previewLocale } from "./locales";
import { activateCatalogue, ENGLISH, setFormatLocale, translate } from "./runtime";
import type { Catalogue } from "./types";

afterEach(() => {
  activateCatalogue("en", ENGLISH, "ltr");
  setFormatLocale("en");
  document.documentElement.removeAttribute("lang");
  document.documentElement.removeAttribute("dir");
});

describe("language tags", () => {
  it.each([
    ["en_us", "en-US"],
    ["  de-ch ", "de-CH"],
    ["PT-br", "pt-BR"],
    ["zh-hant-tw", "zh-Hant-TW"],
    ["", null],
    ["e", null],
    ["1234", null],
    ["en-", null],
    ["en-x", null],
    [`en-${"abcdefgh-".repeat(4)}ab`, null],
    [42, null],
  ])("%j canonicalises to %j", (raw, expected) => {
    expect(canonicalTag(raw)).toBe(expected);
  });

  it("lists the webview's languages then its primary one, without duplicates or invalid tags", () => {
    expect(deviceLanguages(["en-US", "en-us", "de_DE", "bogus!"], "fr")).toEqual(["en-US", "de-DE", "fr"]);
    expect(deviceLanguages(undefined, "he-IL")).toEqual(["he-IL"]);
  });

  it.each([
    ["he", "rtl"],
    ["ar-XB", "rtl"],
    ["en-XA", "ltr"],
    ["fa-IR", "rtl"],
    ["ckb", "rtl"],
    ["yi", "rtl"],
    ["de", "ltr"],
    ["ja", "ltr"],
  ])("%s is written %s", (code, dir) => {
    expect(directionOf(code)).toBe(dir);
  });

  it.each([
    ["?lang=ar-XB", "", "ar-XB"],
    ["?lang=AR-xb", "", "ar-XB"],
    ["", "#lang=he", "he"],
    ["?lang=de", "#lang=fr", "de"],
    ["?lang=xx", "", null],
    ["?x=1", "#lang=en-XA", "en-XA"],
    ["", "#desktop/ada", null],
  ])("query %j with fragment %j previews %j", (search, hash, expected) => {
    expect(previewLocale(search, hash)).toBe(expected);
  });
});

describe("choosing the locale", () => {
  it.each([
    [
      "same primary language",
      { device: ["pt-PT", "en-US"] },
      { ui: "pt-BR", format: "pt-PT", preferred: "pt-PT" },
    ],
    ["a regional variant", { device: ["de-CH"] }, { ui: "de", format: "de-CH", preferred: "de-CH" }],
    ["nothing offered matches", { device: ["zh-TW"] }, { ui: "en", format: "zh-TW", preferred: "zh-TW" }],
    ["no languages at all", { device: [] }, { ui: "en", format: "en", preferred: null }],
    [
      "the account beats the device",
      { accountChoice: "fr", device: ["de-DE"] },
      { ui: "fr", format: "fr", preferred: "fr" },
    ],
    [
      "a preview beats the account",
      { preview: "he", accountChoice: "fr", device: [] },
      { ui: "he", format: "he", preferred: "fr" },
    ],
    [
      "a pseudo preview formats as English",
      { preview: "ar-XB", device: ["de-DE"] },
      { ui: "ar-XB", format: "en", preferred: "de-DE" },
    ],
    [
      "a later device language can match",
      { device: ["ja-JP", "it-IT"] },
      { ui: "it", format: "ja-JP", preferred: "ja-JP" },
    ],
  ])("%s", (_, inputs, expected) => {
    expect(chooseLocale({ preview: null, accountChoice: null, ...inputs })).toEqual(expected);
  });
});

function environment(
  overrides: Partial<LocaleEnvironment> = {},
): LocaleEnvironment & { written: Array<string | null> } {
  const written: Array<string | null> = [];
  return {
    languages: () => ({ list: ["en-US"], primary: "en-US" }),
    location: () => ({ search: "", hash: "" }),
    readChoice: () => null,
    writeChoice: (code) => written.push(code),
    load: loadCatalogue,
    root: () => document.documentElement,
    written,
    ...overrides,
  };
}

describe("the locale controller", () => {
  it("loads the chosen catalogue and sets the page's language and direction", async () => {
    const controller = createLocaleController(
      environment({ languages: () => ({ list: ["he-IL"], primary: "he-IL" }) }),
    );
    const heard = vi.fn();
    controller.subscribe(heard);
    const state = await controller.start();
    expect(state).toEqual({
      ui: "he",
      dir: "rtl",
      format: "he-IL",
      preferred: "he-IL",
      accountChoice: null,
      preview: null,
    });
    expect(document.documentElement.lang).toBe("he");
    expect(document.documentElement.dir).toBe("rtl");
    expect(translate("Cancel")).toBe("ביטול");
    expect(heard).toHaveBeenCalledWith(state);
  });

  it("shows the accented texts right to left for a previewed ar-XB", async () => {
    const controller = createLocaleController(
      environment({ location: () => ({ search: "", hash: "#lang=ar-XB" }) }),
    );
    const state = await controller.start();
    expect(state).toMatchObject({ ui: "ar-XB", dir: "rtl", format: "en", preview: "ar-XB" });
    expect(translate("Cancel")).toBe("[Çåñçéļ]");
    expect(document.documentElement.dir).toBe("rtl");
  });

  it("stays in English when a catalogue fails to load", async () => {
    const controller = createLocaleController(
      environment({
        languages: () => ({ list: ["de"], primary: "de" }),
        load: (code) => (code === "en" ? Promise.resolve(ENGLISH) : Promise.reject(new Error("offline"))),
      }),
    );
    expect(await controller.start()).toMatchObject({ ui: "en", dir: "ltr", format: "de" });
    expect(document.documentElement.lang).toBe("en");
  });

  it("keeps the active catalogue and its direction when English fails too", async () => {
    activateCatalogue("he", { [Object.keys(ENGLISH)[0] as string]: "x" }, "rtl");
    const controller = createLocaleController(
      environment({
        languages: () => ({ list: ["fr"], primary: "fr" }),
        load: () => Promise.reject(new Error("offline")),
      }),
    );
    expect(await controller.start()).toMatchObject({ ui: "he", dir: "rtl" });
  });

  it("runs one start after the other", async () => {
    const order: string[] = [];
    let release: (c: Catalogue) => void = () => {};
    const controller = createLocaleController(
      environment({
        languages: () => ({ list: ["de"], primary: "de" }),
        load: (code) => {
          order.push(`load ${code}`);
          return code === "de" ? new Promise<Catalogue>((r) => (release = r)) : loadCatalogue(code);
        },
      }),
    );
    const first = controller.start().then((s) => order.push(`first ${s.ui}`));
    await flushPromises();
    const second = controller.setAccountChoice("it").then((s) => order.push(`second ${s.ui}`));
    await flushPromises();
    expect(order).toEqual(["load de"]);
    release({});
    await Promise.all([first, second]);
    expect(order).toEqual(["load de", "first de", "load it", "second it"]);
  });

  it.each([
    ["DE", "de"],
    ["en-XA", null],
    ["en-US", null],
    [null, null],
  ])("account choice %j is kept as %j", async (given, kept) => {
    const env = environment();
    const controller = createLocaleController(env);
    const state = await controller.setAccountChoice(given);
    expect(state.accountChoice).toBe(kept);
    expect(env.written).toEqual([kept]);
  });

  it.each([
    ['{"choice":"DE"}', "de"],
    ['{"choice":"ar-XB"}', null],
    ['{"choice":7}', null],
    ['"de"', null],
    ["not json", null],
  ])("reads the stored choice %s as %j", (stored, expected) => {
    localStorage.setItem(UI_LANGUAGE_KEY, stored);
    expect(pageEnvironment.readChoice()).toBe(expected);
  });

  it("stores the choice as {choice} and removes it when cleared", () => {
    pageEnvironment.writeChoice("fr");
    expect(localStorage.getItem(UI_LANGUAGE_KEY)).toBe('{"choice":"fr"}');
    pageEnvironment.writeChoice(null);
    expect(localStorage.getItem(UI_LANGUAGE_KEY)).toBeNull();
  });

  it("offers the seven published locales with their native names", () => {
    expect(
      createLocaleController(environment())
        .choices()
        .map((c) => `${c.code}:${c.nativeName}`),
    ).toEqual([
      "en:English",
      "de:Deutsch",
      "es:Español",
      "fr:Français",
      "it:Italiano",
      "pt-BR:Português (Brasil)",
      "he:עברית",
    ]);
  });
});

describe("keeping the core in step", () => {
  it("sends the locale and the native labels once per change, with the core's placeholders kept", async () => {
    const bridge = installMockBridge().answer("set_ui_locale", null).answer("set_native_copy", null);
    let languages = ["de-DE"];
    const controller = createLocaleController(
      environment({ languages: () => ({ list: languages, primary: languages[0] }) }),
    );
    keepCoreInStep(controller);
    await controller.start();
    await controller.start();
    languages = ["fr-FR"];
    await controller.start();
    expect(bridge.callsOf("set_ui_locale")).toEqual([{ locale: "de" }, { locale: "fr" }]);
    const copies = bridge.callsOf("set_native_copy") as Array<{
      labels: Record<string, string>;
      locale: string;
    }>;
    expect(copies.map((c) => c.locale)).toEqual(["de", "fr"]);
    expect(copies[0]?.labels).toMatchObject({
      needs: "Braucht dich ({count})",
      version: "Version {version}",
      quit: "Vantor Chat beenden",
    });
    expect(Object.keys(copies[0]?.labels ?? {}).sort()).toEqual(
      [
        "helpContact",
        "helpGuides",
        "login",
        "needs",
        "needsNone",
        "open",
        "quit",
        "settings",
        "tooltip",
        "update",
        "version",
      ].sort(),
    );
  });

  it("sends no locale for the native copy while a preview shows", async () => {
    const bridge = installMockBridge().answer("set_native_copy", null);
    const controller = createLocaleController(
      environment({ location: () => ({ search: "?lang=ar-XB", hash: "" }) }),
    );
    keepCoreInStep(controller);
    await controller.start();
    expect(bridge.callsOf("set_native_copy")).toEqual([
      { labels: expect.objectContaining({ open: "[Öþéñ Ṽåñţöŕ Çĥåţ]" }), locale: null },
    ]);
    expect(bridge.callsOf("set_ui_locale")).toEqual([{ locale: "ar-XB" }]);
  });

  it("ignores failures and makes no call outside the shell", async () => {
    const inShell = installMockBridge().reject("set_ui_locale", "boom").reject("set_native_copy", "boom");
    const controller = createLocaleController(environment());
    keepCoreInStep(controller);
    await expect(controller.start()).resolves.toMatchObject({ ui: "en" });
    expect(inShell.callsOf("set_ui_locale")).toHaveLength(1);

    const browser = installMockBridge({ shell: false });
    const other = createLocaleController(environment());
    keepCoreInStep(other);
    await other.start();
    expect(browser.calls).toEqual([]);
  });
});

describe("the account's language", () => {
  function setup(answer: unknown, options: { reject?: boolean } = {}) {
    const bridge = installMockBridge();
    if (options.reject) bridge.reject("coordinator_ui_language", "reach coordinator: timed out");
    else bridge.answer("coordinator_ui_language", answer);
    const setAccountChoice = vi.fn(() => Promise.resolve({} as never));
    const controller = { setAccountChoice } as unknown as Parameters<typeof createAccountLanguage>[0];
    let now = 10_000;
    const language = createAccountLanguage(controller, () => now);
    return { bridge, setAccountChoice, language, advance: (ms: number) => (now += ms) };
  }

  it.each([
    [{ available: true, language: "EN" }, "en"],
    [{ available: true, language: "en-US" }, null],
    [{ available: true, language: "ar-XB" }, null],
    [{ available: true, language: null }, null],
  ])("an answer %j sets the account choice %j", async (answer, expected) => {
    const { language, setAccountChoice } = setup(answer);
    language.ask();
    await flushPromises();
    expect(setAccountChoice).toHaveBeenCalledWith(expected);
  });

  it("changes nothing when the language is unavailable or the call fails", async () => {
    for (const s of [setup({ available: false, language: "de" }), setup(null, { reject: true })]) {
      s.language.ask();
      await flushPromises();
      expect(s.setAccountChoice).not.toHaveBeenCalled();
    }
  });

  it("asks on focus at most every 2 s", async () => {
    const { language, bridge, advance } = setup({ available: true, language: "de" });
    language.ask();
    advance(1999);
    language.ask({ spaced: true });
    advance(1);
    language.ask({ spaced: true });
    await flushPromises();
    expect(bridge.callsOf("coordinator_ui_language")).toHaveLength(2);
  });

  it("drops an answer that arrives after signing out, and clears the choice", async () => {
    const { language, bridge, setAccountChoice } = setup(null);
    let answer: (value: unknown) => void = () => {};
    bridge.answer("coordinator_ui_language", () => new Promise((r) => (answer = r)));
    language.ask();
    language.signedOut();
    answer({ available: true, language: "de" });
    await flushPromises();
    expect(setAccountChoice.mock.calls).toEqual([[null]]);
  });
});
