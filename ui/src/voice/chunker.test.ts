import { describe, expect, it } from "vitest";
import {
  CODE_IN_CHAT,
  PHRASE_MAX,
  SpeechChunker,
  cleanForSpeech,
  sentenceSegmenter,
  splitPhrases,
} from "./chunker";

// Feeds the reply's text in growing prefixes cut at `cuts`, the last one final.
function speakAll(chunker: SpeechChunker, text: string, cuts: number[], id = "r1"): string[][] {
  const ends = [...cuts, text.length];
  return ends.map((end, i) => chunker.take({ id, text: text.slice(0, end), final: i === ends.length - 1 }));
}

const segmenters = [
  ["locale segmentation", undefined],
  [
    "punctuation fallback",
    (() => {
      const saved = (Intl as { Segmenter?: unknown }).Segmenter;
      (Intl as { Segmenter?: unknown }).Segmenter = undefined;
      try {
        return sentenceSegmenter("en");
      } finally {
        (Intl as { Segmenter?: unknown }).Segmenter = saved;
      }
    })(),
  ],
] as const;

describe.each(segmenters)("SpeechChunker with %s", (_name, segmenter) => {
  const make = () => new SpeechChunker(1_000, segmenter ? { segmenter } : {});

  it("takes whole sentences as the reply grows, the rest when it is final", () => {
    const text = "Hello there. How are you today? I am fine";
    expect(speakAll(make(), text, [8, 15, 35])).toEqual([
      [],
      ["Hello there."],
      ["How are you today?"],
      ["I am fine"],
    ]);
  });

  it("waits for an unfinished link and speaks its text", () => {
    const text = "Read [the guide](https://example.com/a.b). Then rest.";
    expect(speakAll(make(), text, [12, 30])).toEqual([[], [], ["Read the guide.", "Then rest."]]);
  });

  it("skips a fenced block as one unit", () => {
    const text = "Run this:\n```sh\necho one. echo two.\n```\nDone.";
    const out = speakAll(make(), text, [20, 38]).flat();
    expect(out).toEqual(["Run this:", CODE_IN_CHAT.trim(), "Done."]);
  });

  it("cuts a run of more than 260 characters without a boundary near 220, at a word", () => {
    const words = Array.from({ length: 60 }, (_, i) => `word${i}`).join(" ");
    expect(words.length).toBeGreaterThan(300);
    const [first] = make().take({ id: "r", text: words, final: false });
    expect(first).toBeDefined();
    expect(first!.length).toBeGreaterThan(200);
    expect(first!.length).toBeLessThanOrEqual(221);
    expect(words.startsWith(first! + " ")).toBe(true);
  });
});

describe("SpeechChunker", () => {
  it("skips final replies from before the conversation and drops a reply that changed", () => {
    const chunker = new SpeechChunker(10_000);
    expect(chunker.take({ id: "old", text: "Earlier. Reply.", final: true, startedAt: 7_000 })).toEqual([]);
    expect(chunker.take({ id: "near", text: "Recent one.", final: true, startedAt: 8_500 })).toEqual([
      "Recent one.",
    ]);
    expect(chunker.take({ id: "r", text: "First part. Sec", final: false })).toEqual(["First part."]);
    expect(chunker.take({ id: "r", text: "Rewritten. Second part.", final: true })).toEqual([]);
  });

  it("keeps following its current replies past 512", () => {
    const chunker = new SpeechChunker(0);
    chunker.take({ id: "live", text: "One. Tw", final: false });
    for (let i = 0; i < 600; i++) chunker.take({ id: `done${i}`, text: "Yes.", final: true });
    expect(chunker.take({ id: "live", text: "One. Two. Thr", final: false })).toEqual(["Two."]);
  });
});

describe("speech text", () => {
  it.each([
    ["a fence inside text", "Look: ```js\nlet x = 1;\n``` then go", `Look:${CODE_IN_CHAT}then go`],
    ["a bare URL", "See https://example.com/path?q=1, it helps", "See the link in chat, it helps"],
    ["an image and a link", "![chart](c.png) Open [the file](https://x.test/f)", " Open the file"],
    [
      "markup",
      "## Title\n> quoted **bold** _it_ <b>tag</b>\n- item\n1. first",
      "Title quoted bold it tag item first",
    ],
    ["a table", "Before\n| a | b |\n|---|---|\n| 1 | 2 |\nAfter", "Before After"],
    ["snake_case stays", "call my_function now", "call my_function now"],
  ])("%s", (_name, input, spoken) => {
    expect(cleanForSpeech(input).trim()).toBe(spoken.trim());
  });

  it("splits phrases of at most 240 characters at words", () => {
    const text = Array.from({ length: 100 }, () => "speech").join(" ");
    const phrases = splitPhrases(text);
    expect(phrases.every((p) => p.length <= PHRASE_MAX)).toBe(true);
    expect(phrases.join(" ")).toBe(text);
    expect(splitPhrases("x".repeat(500)).map((p) => p.length)).toEqual([240, 240, 20]);
  });
});
