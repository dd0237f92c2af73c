import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooserEntries, LANGUAGE_SET_TIMEOUT_MS, SpokenLanguageChoice } from "./chooser";

const names: Record<string, string> = {
  de: "German",
  en: "English",
  fr: "French",
  es: "Spanish",
  it: "Italian",
};
const name = (tag: string) => names[tag] ?? tag;

describe("spoken-language chooser", () => {
  it.each([
    [
      "the page's language offered",
      { languages: ["fr", "de", "en", "es"], language: "fr" },
      "en",
      ["Same as my language (English)", "French", "English", "German", "Spanish"],
    ],
    [
      "the page's region matching a plain offer",
      { languages: ["de", "en"], language: null },
      "en-GB",
      ["Same as my language (English)", "English", "German"],
    ],
    [
      "the page's language not offered",
      { languages: ["it", "de"], language: "it" },
      "he",
      ["Automatic", "Italian", "German"],
    ],
  ])("orders entries with %s", (_, choices, page, labels) => {
    const entries = chooserEntries(choices, page, name);
    expect(entries.map((e) => e.label)).toEqual(labels);
    expect(entries[0]!.value).toBeNull();
  });
});

describe("choosing a spoken language", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  async function loaded(set: (language: string | null) => Promise<unknown>) {
    const choice = new SpokenLanguageChoice(async () => ({ languages: ["de", "en"], language: "de" }), set);
    await choice.load();
    return choice;
  }

  it("keeps the answer's language", async () => {
    const sent: Array<string | null> = [];
    const choice = await loaded(async (language) => {
      sent.push(language);
      return { language: "en-US" };
    });
    expect(await choice.choose("en")).toBe(true);
    expect(sent).toEqual(["en"]);
    expect(choice.choices.value?.language).toBe("en-US");
  });

  it("brings the previous choice back after a failure or 10 s without an answer", async () => {
    const failing = await loaded(async () => {
      throw new Error("HTTP 422");
    });
    expect(await failing.choose("en")).toBe(false);
    expect(failing.choices.value?.language).toBe("de");

    const silent = await loaded(() => new Promise(() => {}));
    const choosing = silent.choose("en");
    expect(silent.choices.value?.language).toBe("en");
    await vi.advanceTimersByTimeAsync(LANGUAGE_SET_TIMEOUT_MS);
    expect(await choosing).toBe(false);
    expect(silent.choices.value?.language).toBe("de");
  });
});
