// `SpeechChunker`: the text of streamed replies turned into phrases to speak, as the text grows.
import { cutText } from "../core/text";

export const PHRASE_MAX = 240;
export const RUN_MAX = 260;
export const RUN_CUT = 220;
export const TRACKED_MAX = 512;
// A final reply that began this long before the conversation is not read out.
export const EARLIER_REPLY_MS = 2_000;
export const CODE_IN_CHAT = " The code is in the chat. ";
export const LINK_IN_CHAT = "the link in chat";

export interface ReplyText {
  id: string;
  text: string;
  final: boolean;
  // When the reply began (ms, same clock as the chunker's start).
  startedAt?: number;
}

interface Tracked {
  taken: number;
  text: string;
  dropped: boolean;
}

type Segmenter = (text: string) => string[];

// Sentence ends of many scripts, with closing quotes and brackets, before white space or the end.
const SENTENCE_END = /[.!?…。！？؟।॥።፧։]+["'”’»)\]]*(?=\s|$)|\n/u;
const FENCE = /(^|\n)[ \t]*(```|~~~)/;

function punctuationSegmenter(text: string): string[] {
  const out: string[] = [];
  let rest = text;
  for (;;) {
    const m = SENTENCE_END.exec(rest);
    if (!m) break;
    let end = m.index + m[0].length;
    while (end < rest.length && /\s/.test(rest[end] as string)) end++;
    out.push(rest.slice(0, end));
    rest = rest.slice(end);
    if (!rest) break;
  }
  if (rest) out.push(rest);
  return out;
}

export function sentenceSegmenter(locale?: string): Segmenter {
  const Seg = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (typeof Seg !== "function") return punctuationSegmenter;
  let segmenter: Intl.Segmenter;
  try {
    segmenter = new Seg(locale, { granularity: "sentence" });
  } catch {
    return punctuationSegmenter;
  }
  return (text) => {
    // A line break ends a sentence too (lists, short lines).
    const out: string[] = [];
    for (const line of text.split(/(?<=\n)/)) {
      for (const s of segmenter.segment(line)) out.push(s.segment);
    }
    return out;
  };
}

// An opened Markdown link or image whose target has not arrived yet.
function unfinishedLink(text: string): boolean {
  const open = text.lastIndexOf("[");
  if (open < 0) return false;
  const tail = text.slice(open);
  const close = tail.indexOf("]");
  if (close < 0) return true;
  if (tail[close + 1] !== "(") return false;
  return tail.indexOf(")", close) < 0;
}

function cutRun(text: string): number {
  const head = text.slice(0, RUN_CUT + 1);
  const space = head.search(/\s\S*$/);
  if (space > RUN_CUT / 2) return space + 1;
  const after = text.slice(RUN_CUT).search(/\s/);
  return after >= 0 && RUN_CUT + after < RUN_MAX ? RUN_CUT + after + 1 : cutText(text, RUN_CUT).length;
}

// The text as it should sound: no markup, no code, no addresses.
export function cleanForSpeech(text: string): string {
  return (
    text
      .replace(/(```|~~~)[\s\S]*?(\1|$)/g, CODE_IN_CHAT)
      .replace(/!\[[^\]]*\]\([^)]*\)/g, "")
      .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
      .replace(/<https?:\/\/[^>\s]+>/g, LINK_IN_CHAT)
      .replace(/\bhttps?:\/\/[^\s<>()]+[^\s<>().,;:!?"'”’]/g, LINK_IN_CHAT)
      .replace(/\bwww\.[^\s<>()]+[^\s<>().,;:!?"'”’]/g, LINK_IN_CHAT)
      .replace(/<\/?[A-Za-z][^>]*>/g, "")
      // Table rows and their rules.
      .replace(/^[ \t]*\|.*\|[ \t]*$/gm, "")
      .replace(/^[ \t]{0,3}#{1,6}[ \t]+/gm, "")
      .replace(/^[ \t]*(>[ \t]?)+/gm, "")
      .replace(/^[ \t]*(?:[-*+•]|\d{1,3}[.)])[ \t]+/gm, "")
      .replace(/^[ \t]*([-*_])(?:[ \t]*\1){2,}[ \t]*$/gm, "")
      .replace(/`+/g, "")
      .replace(/\*+|~~|(?<!\w)_+|_+(?!\w)/g, "")
      .replace(/\s+/g, " ")
  );
}

// Phrases of at most 240 characters, cut at word boundaries where there are any.
export function splitPhrases(text: string): string[] {
  const out: string[] = [];
  let rest = text.trim();
  while (rest.length > PHRASE_MAX) {
    const head = rest.slice(0, PHRASE_MAX + 1);
    let cut = head.lastIndexOf(" ");
    if (cut <= 0) cut = cutText(rest, PHRASE_MAX).length;
    out.push(rest.slice(0, cut).trim());
    rest = rest.slice(cut).trim();
  }
  if (rest) out.push(rest);
  return out.filter((p) => p.length > 0);
}

export class SpeechChunker {
  private readonly tracked = new Map<string, Tracked>();
  private readonly segment: Segmenter;

  constructor(
    // When the conversation began (ms).
    private readonly startedAt: number,
    options: { locale?: string; segmenter?: Segmenter } = {},
  ) {
    this.segment = options.segmenter ?? sentenceSegmenter(options.locale);
  }

  // The new phrases of this reply since its last call.
  take(reply: ReplyText): string[] {
    let entry = this.tracked.get(reply.id);
    if (!entry) {
      const earlier = reply.startedAt !== undefined && reply.startedAt < this.startedAt - EARLIER_REPLY_MS;
      entry = { taken: 0, text: "", dropped: earlier && reply.final };
      this.tracked.set(reply.id, entry);
      this.prune(reply.id);
    }
    if (entry.dropped) return [];
    if (!reply.text.startsWith(entry.text.slice(0, entry.taken))) {
      entry.dropped = true;
      return [];
    }
    entry.text = reply.text;
    const phrases: string[] = [];
    for (;;) {
      const unit = this.nextUnit(reply.text.slice(entry.taken), reply.final);
      if (unit === 0) break;
      const piece = reply.text.slice(entry.taken, entry.taken + unit);
      entry.taken += unit;
      phrases.push(...splitPhrases(cleanForSpeech(piece)));
    }
    return phrases;
  }

  // The length of the next piece ready to speak at the head of `rest`, 0 when it must wait.
  private nextUnit(rest: string, final: boolean): number {
    if (!rest) return 0;
    const fence = FENCE.exec(rest);
    if (fence && rest.slice(0, fence.index + fence[1]!.length).trim() === "") {
      // A code block is one piece, from its opening to its closing fence line.
      const marker = fence[2] as string;
      const start = fence.index + fence[0].length;
      const closing = new RegExp(`\\n[ \\t]*${marker === "```" ? "```" : "~~~"}[^\\n]*(\\n|$)`).exec(
        rest.slice(start),
      );
      if (!closing) return final ? rest.length : 0;
      const end = start + closing.index + closing[0].length;
      return closing[1] === "" && !final ? 0 : end;
    }
    // Text before a code block ends where the block begins.
    const before = fence ? rest.slice(0, fence.index + fence[1]!.length) : rest;
    const sentences = this.segment(before);
    let length = 0;
    for (let i = 0; i < sentences.length; i++) {
      const sentence = sentences[i] as string;
      const last = i === sentences.length - 1;
      length += sentence.length;
      const complete = !last || final || fence !== null;
      if (!complete) break;
      if (sentence.trim() === "") continue;
      if (unfinishedLink(rest.slice(0, length)) && !(final && length === rest.length)) continue;
      if (length > RUN_MAX) return cutRun(rest);
      return length;
    }
    // No boundary yet: a long run is cut anyway.
    if (rest.length > RUN_MAX && !unfinishedLink(rest.slice(0, RUN_MAX))) return cutRun(rest);
    return 0;
  }

  private prune(current: string): void {
    if (this.tracked.size <= TRACKED_MAX) return;
    for (const [id, entry] of this.tracked) {
      if (id !== current && (entry.dropped || entry.taken >= entry.text.length)) this.tracked.delete(id);
    }
  }
}
