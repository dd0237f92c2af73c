// Mentions in the Room composer: which "@" the caret is in, and who it may name.
import type { RoomMember } from "./records";

export const QUERY_WORD_MAX = 40;
export const QUERY_NAME_MAX = 80;
export const SUGGESTIONS_MAX = 6;

// Accents, case and runs of blanks do not count.
export function folded(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase().replace(/\s+/g, " ");
}

const nameOf = (m: RoomMember) => m.display || m.id;

export interface MentionQuery {
  // Where the "@" stands in the draft.
  start: number;
  // The caret: the query is draft.slice(start + 1, end).
  end: number;
  query: string;
}

// The mention being typed at the caret, or null. The "@" opens one after the start or a blank;
// the query is at most 40 characters without blanks, or 80 with them while some member's name
// starts with it.
export function mentionAt(draft: string, caret: number, members: readonly RoomMember[]): MentionQuery | null {
  const before = draft.slice(0, caret);
  for (let at = before.lastIndexOf("@"); at >= 0; at = at > 0 ? before.lastIndexOf("@", at - 1) : -1) {
    if (at > 0 && !/\s/.test(before[at - 1] as string)) continue;
    const query = before.slice(at + 1);
    const chars = [...query];
    if (!/\s/.test(query)) return chars.length <= QUERY_WORD_MAX ? { start: at, end: caret, query } : null;
    if (chars.length > QUERY_NAME_MAX) return null;
    const q = folded(query);
    if (members.some((m) => folded(nameOf(m)).startsWith(q))) return { start: at, end: caret, query };
  }
  return null;
}

// Members other than the user whose name starts with the query, equals it, or, for a one-word
// query, has a word starting with it; exact matches first, then agents; six at most.
export function mentionMatches(
  query: string,
  members: readonly RoomMember[],
  selfId: string | null,
): RoomMember[] {
  const q = folded(query).trim();
  const oneWord = !q.includes(" ");
  const found = members
    .filter((m) => m.id !== selfId)
    .map((m) => ({ m, name: folded(nameOf(m)).trim() }))
    .filter(
      ({ name }) =>
        name.startsWith(q) || name === q || (oneWord && name.split(" ").some((w) => w.startsWith(q))),
    );
  const rank = ({ m, name }: { m: RoomMember; name: string }) =>
    (name === q ? 0 : 2) + (m.kind === "agent" ? 0 : 1);
  return found
    .map((f, i) => ({ ...f, i }))
    .sort((a, b) => rank(a) - rank(b) || a.i - b.i)
    .slice(0, SUGGESTIONS_MAX)
    .map((f) => f.m);
}

// The draft with the query replaced by "@" and the name and a blank; the caret after it.
export function insertMention(
  draft: string,
  at: MentionQuery,
  member: RoomMember,
): { draft: string; caret: number } {
  const inserted = `@${nameOf(member)} `;
  return {
    draft: draft.slice(0, at.start) + inserted + draft.slice(at.end),
    caret: at.start + inserted.length,
  };
}

// A mention put in from outside the composer (the stage strip): at the end, on a blank.
export function appendMention(draft: string, member: RoomMember): string {
  const gap = draft === "" || /\s$/.test(draft) ? "" : " ";
  return `${draft}${gap}@${nameOf(member)} `;
}

// Wrapping arrow moves through the suggestions.
export function moveIndex(index: number, by: 1 | -1, count: number): number {
  if (count === 0) return 0;
  return (index + by + count) % count;
}
