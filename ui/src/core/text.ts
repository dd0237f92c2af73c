// Cutting texts that leave the page: the bridge refuses a lone surrogate, so a cut never
// falls inside a surrogate pair. Every cut of a text by length goes through here
// (src/checks/cuts.test.ts holds the places that cut something else).

// At most `units` UTF-16 units of `text`, ending on a whole code point.
export function cutText(text: string, units: number): string {
  if (text.length <= units) return text;
  const end = Math.max(0, units);
  const last = text.charCodeAt(end - 1);
  const splitsPair = end > 0 && last >= 0xd800 && last <= 0xdbff;
  return text.slice(0, splitsPair ? end - 1 : end);
}

// At most the last `units` UTF-16 units of `text`, starting on a whole code point.
export function lastOfText(text: string, units: number): string {
  if (text.length <= units) return text;
  const start = text.length - Math.max(0, units);
  const first = text.charCodeAt(start);
  const splitsPair = start < text.length && first >= 0xdc00 && first <= 0xdfff;
  return text.slice(splitsPair ? start + 1 : start);
}
