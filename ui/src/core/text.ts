// Cutting texts that leave the page: the bridge refuses a lone surrogate, so a cut never
// falls inside a surrogate pair.

// At most `units` UTF-16 units of `text`, ending on a whole code point.
export function cutText(text: string, units: number): string {
  if (text.length <= units) return text;
  const end = Math.max(0, units);
  const last = text.charCodeAt(end - 1);
  const splitsPair = end > 0 && last >= 0xd800 && last <= 0xdbff;
  return text.slice(0, splitsPair ? end - 1 : end);
}
