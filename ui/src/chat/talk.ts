// Spoken conversations in the transcript: runs of voice rows drawn as one Talk card.
import { cutText } from "../core/text";
import type { ChatEntry } from "./records";

export const TALK_GAP_S = 600;
export const LIVE_TALK_GRACE_S = 60;
export const TALK_SUMMARY_CHARS = 120;

export interface TalkLine {
  who: "person" | "agent" | "live";
  text: string;
  heard?: string;
  unheard?: string;
}

export interface TalkCard {
  start: number;
  // Inclusive.
  end: number;
  session: string;
  // Seconds.
  startedAt: number;
  endedAt: number;
  seconds: number;
  summary: string;
  summaryFrom: "request" | "smallTalk";
  moreRequests: number;
  shown: number[];
  lines: TalkLine[];
}

const substantive = (m: ChatEntry) =>
  m.role === "agent" &&
  ((m.text.trim() !== "" && m.voice?.shownOnly !== true) ||
    (m.files?.length ?? 0) > 0 ||
    (m.appCards?.length ?? 0) > 0 ||
    (m.panelCards?.length ?? 0) > 0 ||
    (m.capabilityHelp?.length ?? 0) > 0 ||
    (m.modelActions?.length ?? 0) > 0 ||
    (m.rolePlans?.length ?? 0) > 0 ||
    m.error === true ||
    !!m.providerError);

// Markdown marks go; what is left reads as a plain line.
function plainLine(text: string): string {
  const line = text.split("\n").find((l) => l.trim() !== "") ?? "";
  return line
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/[*_~`#>]+/g, "")
    .replace(/\s+/g, " ")
    .trim();
}

function summaryOf(text: string): string {
  const line = plainLine(text);
  return line.length > TALK_SUMMARY_CHARS ? `${cutText(line, TALK_SUMMARY_CHARS - 1)}…` : line;
}

function sameTurn(a: ChatEntry, b: ChatEntry): boolean {
  if (a.turnId && b.turnId) return a.turnId === b.turnId;
  return !!a.originMessageId && a.originMessageId === b.originMessageId;
}

function cardOf(rows: readonly ChatEntry[], start: number, end: number): TalkCard {
  const first = rows[start] as ChatEntry;
  const last = rows[end] as ChatEntry;
  const shown: number[] = [];
  const lines: TalkLine[] = [];
  const requests: ChatEntry[] = [];
  for (let i = start; i <= end; i++) {
    const m = rows[i] as ChatEntry;
    const next = rows[i + 1];
    if (m.role === "user") {
      if (m.text.trim()) requests.push(m);
      if (next && next.role === "agent" && sameTurn(m, next) && substantive(next)) shown.push(i);
      if (m.voice?.liveSpeech) lines.push({ who: "live", text: m.voice.liveSpeech });
      lines.push({ who: "person", text: m.text });
    } else {
      if (substantive(m)) shown.push(i);
      const cut = next?.role === "user" ? next.voice?.previousCut : "";
      if (cut && m.text.startsWith(cut) && m.text.length > cut.length)
        lines.push({ who: "agent", text: m.text, heard: cut, unheard: m.text.slice(cut.length) });
      else lines.push({ who: "agent", text: m.text });
    }
  }
  const startedAt = first.ts;
  const endedAt = last.ts;
  return {
    start,
    end,
    session: first.voice?.session ?? "",
    startedAt,
    endedAt,
    seconds: Math.max(0, endedAt - startedAt),
    summary: requests.length ? summaryOf((requests[0] as ChatEntry).text) : "",
    summaryFrom: requests.length ? "request" : "smallTalk",
    moreRequests: Math.max(0, requests.length - 1),
    shown,
    lines,
  };
}

// The Talk cards of the visible rows. `tailStart` is the index of the first tail row; `liveSince`
// the start (seconds) of a live conversation that is open now, if any.
export function talkCards(
  rows: readonly ChatEntry[],
  tailStart: number = rows.length,
  liveSince: number | null = null,
): TalkCard[] {
  const cards: TalkCard[] = [];
  let i = 0;
  while (i < rows.length) {
    const first = rows[i] as ChatEntry;
    if (!first.voice) {
      i++;
      continue;
    }
    const session = first.voice.session;
    let end = i;
    let lastVoice = i;
    for (let j = i + 1; j < rows.length; j++) {
      if (j === tailStart) break;
      const m = rows[j] as ChatEntry;
      if (m.voice) {
        const prev = rows[lastVoice] as ChatEntry;
        const joins = session
          ? m.voice.session === session
          : !m.voice.session && m.ts - prev.ts <= TALK_GAP_S;
        if (!joins) break;
        end = j;
        lastVoice = j;
        continue;
      }
      // A plain agent row stays inside when the conversation goes on after it.
      if (m.role !== "agent" || !session) break;
      let k = j + 1;
      while (k < rows.length && k !== tailStart && !rows[k]?.voice && rows[k]?.role === "agent") k++;
      if (k >= rows.length || k === tailStart || rows[k]?.voice?.session !== session) break;
      end = k - 1;
      j = k - 1;
    }
    cards.push(cardOf(rows, i, end));
    i = end + 1;
  }
  const newest = cards[cards.length - 1];
  if (newest && liveSince !== null && liveSince - newest.endedAt < LIVE_TALK_GRACE_S) cards.pop();
  return cards;
}
