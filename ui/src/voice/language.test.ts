import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LANGUAGE_READ_TIMEOUT_MS,
  LANGUAGE_RETRY_MS,
  SpokenLanguageSource,
  isSpokenLanguageTag,
  readSpokenLanguages,
} from "./language";

describe("spoken language tags", () => {
  it.each([
    ["en", true],
    ["pt-BR", true],
    ["yue", true],
    ["zh-Hant-TW", true],
    ["sr-Latn-RS-x1", true],
    ["sr-Latn-RS-x1-y2", false],
    ["e", false],
    ["engl", false],
    ["en_US", false],
    ["en-", false],
    ["de-toolongsubtag", false],
    [" en", false],
    [42, false],
  ])("%j accepted: %s", (tag, accepted) => {
    expect(isSpokenLanguageTag(tag)).toBe(accepted);
  });

  it("offers at most 64 distinct good tags", () => {
    const many = Array.from(
      { length: 80 },
      (_, i) => `x${String.fromCharCode(97 + (i % 26))}${i >= 26 ? "-" + i : ""}`,
    );
    const read = readSpokenLanguages({ languages: ["en", "EN", "bad tag", ...many], language: "de" });
    expect(read.languages).toHaveLength(64);
    expect(read.languages.slice(0, 2)).toEqual(["en", "xa"]);
    expect(readSpokenLanguages({ languages: "en", language: "not a tag" })).toEqual({
      languages: [],
      language: null,
    });
  });
});

describe("SpokenLanguageSource", () => {
  afterEach(() => vi.useRealTimers());

  it("reads once and keeps the answer", async () => {
    const read = vi.fn().mockResolvedValue({ languages: ["de", "en"], language: "de" });
    const source = new SpokenLanguageSource(read);
    const [a, b] = await Promise.all([source.get(), source.get()]);
    expect(a).toEqual({ languages: ["de", "en"], language: "de" });
    expect(b).toBe(a);
    await source.get();
    expect(read).toHaveBeenCalledTimes(1);
  });

  it("gives up after 3 s and asks again only a minute after a failure", async () => {
    vi.useFakeTimers();
    let now = 0;
    const read = vi
      .fn<() => Promise<unknown>>()
      .mockReturnValueOnce(new Promise(() => {}))
      .mockRejectedValueOnce("voice.unavailable: off")
      .mockResolvedValue({ language: "fr" });
    const source = new SpokenLanguageSource(read, () => now);
    const first = source.get();
    await vi.advanceTimersByTimeAsync(LANGUAGE_READ_TIMEOUT_MS);
    await expect(first).resolves.toBeNull();
    now = LANGUAGE_RETRY_MS - 1;
    await expect(source.get()).resolves.toBeNull();
    expect(read).toHaveBeenCalledTimes(1);
    now = LANGUAGE_READ_TIMEOUT_MS + LANGUAGE_RETRY_MS;
    await expect(source.get()).resolves.toBeNull();
    expect(read).toHaveBeenCalledTimes(2);
    now += LANGUAGE_RETRY_MS;
    await expect(source.get()).resolves.toEqual({ languages: [], language: "fr" });
  });
});
