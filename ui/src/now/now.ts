// What the Now page says: the greeting, the needs cards, who waits, who works, which Rooms have
// news and the phone's summary line. All pure; the page brings the clock and the lists.
import type { RosterRow } from "../agents/rows";
import type { Room } from "../frame/records";
import { formatDate, formatList, formatTime, t } from "../i18n";
import { activeLocale } from "../i18n/runtime";
import type { Tier } from "../needs/model";
import { rowText, tierWords, type RailRow, type RailView } from "../needs/rail";
import { isArchived, listStatus, titleOf } from "../rooms/records";
import type { RoomLiveState } from "../rooms/state";

export const NOW_CARDS = 3;
export const TEAM_CHIPS = 12;

const MINUTE_MS = 60_000;
const HOUR_MS = 60 * MINUTE_MS;
const DAY_MS = 24 * HOUR_MS;

// ---- header

export function greeting(hour: number, firstName: string | null): string {
  if (hour < 12) return firstName ? t("Good morning, {firstName}", { firstName }) : t("Good morning");
  if (hour < 18) return firstName ? t("Good afternoon, {firstName}", { firstName }) : t("Good afternoon");
  return firstName ? t("Good evening, {firstName}", { firstName }) : t("Good evening");
}

export function headerLine(now: number): string {
  const day = formatDate(now, { weekday: "long", day: "numeric", month: "long" });
  return day + " · " + formatTime(now, { hour: "numeric", minute: "2-digit" });
}

// ---- needs cards

// A card's time left; minutes and hours rounded, whole days beyond.
export function cardTimeLeft(expiresAtMs: number | undefined, now: number): string {
  if (expiresAtMs === undefined) return t("No deadline");
  const left = expiresAtMs - now;
  if (left <= 0) return t("Expiring");
  if (left < HOUR_MS) return t("{minutes} min left", { minutes: Math.max(1, Math.round(left / MINUTE_MS)) });
  if (left < DAY_MS) return t("{count} h left", { count: Math.round(left / HOUR_MS) });
  return t("{days, plural, one{# day left} other{# days left}}", { days: Math.floor(left / DAY_MS) });
}

export interface CardText {
  who: string;
  tier: string | null;
  title: string;
  line: string | null;
}

export function cardText(row: RailRow, now: number, nameOf: (agent: string) => string): CardText {
  if (row.kind === "decision") {
    const item = row.item;
    return {
      who: nameOf(item.agent) || t("An Agent"),
      tier: tierWords(item),
      title: item.title,
      line: cardTimeLeft(item.expiresAtMs, now),
    };
  }
  if (row.kind === "mission") {
    const need = row.card.waitingFor.trim();
    return {
      who: nameOf(row.card.agent) || t("Your Agent"),
      tier: null,
      title: row.card.title,
      line: need ? t("What it needs: {need}", { need }) : null,
    };
  }
  return { who: "", tier: null, title: rowText(row, now, nameOf).title, line: null };
}

// ---- agents

export interface AgentGroups {
  // Something waits for the person in the agent's chat.
  waiting: RosterRow[];
  working: RosterRow[];
  team: RosterRow[];
}

const waitsForYou = (row: RosterRow) => row.waiting > 0 || row.needsYou > 0;

export function agentGroups(rows: readonly RosterRow[]): AgentGroups {
  const groups: AgentGroups = { waiting: [], working: [], team: [] };
  for (const row of rows) {
    if (waitsForYou(row)) groups.waiting.push(row);
    else if (row.status.state === "working") groups.working.push(row);
    else if (!row.noAI && groups.team.length < TEAM_CHIPS) groups.team.push(row);
  }
  return groups;
}

// How long an agent has worked; null start means it is not known.
export function workedFor(startMs: number | null, now: number, phone = false): string {
  if (startMs === null) return phone ? t("Working") : t("now");
  const minutes = Math.floor(Math.max(0, now - startMs) / MINUTE_MS);
  if (minutes < 1) return phone ? t("Just started") : t("just started");
  if (minutes < 60) return t("{minutes} min", { minutes });
  return t("{hours} h {minutes} min", { hours: Math.floor(minutes / 60), minutes: minutes % 60 });
}

const english = () => (activeLocale() ?? "en").split("-")[0] === "en";

// The task or status sentence after the agent's name: run on in English, set apart elsewhere.
export function taskAfterName(sentence: string): { joiner: string; text: string } {
  if (english()) return { joiner: " ", text: sentence.charAt(0).toLocaleLowerCase("en") + sentence.slice(1) };
  return { joiner: " · ", text: sentence };
}

export const badgeText = (count: number) => (count > 9 ? "9+" : String(count));

// ---- Rooms

export interface RoomNews {
  room: Room;
  title: string;
  unread: number;
  status: string;
}

export function roomsWithNews(
  rooms: readonly Room[],
  unread: Readonly<Record<string, number>>,
  live: Readonly<Record<string, RoomLiveState>>,
): RoomNews[] {
  const out: RoomNews[] = [];
  for (const room of rooms) {
    if (isArchived(room)) continue;
    const count = unread[room.id] ?? 0;
    const state = live[room.id] ?? null;
    if (count <= 0 && !state?.speaker) continue;
    out.push({ room, title: titleOf(room), unread: Math.max(0, count), status: listStatus(room, state) });
  }
  return out;
}

// ---- the phone

// The first two names, then how many more.
export function workingNames(names: readonly string[]): string {
  if (names.length <= 2) return formatList(names);
  return t("{0, plural, other{{first}, {second} and # more}}", {
    0: names.length - 2,
    first: names[0]!,
    second: names[1]!,
  });
}

export function phoneSummary(input: {
  waiting: number;
  working: readonly string[];
  roomUnread: number;
}): string {
  const parts = [
    input.waiting > 0
      ? t("{waiting, plural, one{# thing needs you.} other{# things need you.}}", { waiting: input.waiting })
      : t("Nothing needs you."),
  ];
  if (input.working.length) {
    parts.push(
      t("{0, plural, one{{workingNames} is working.} other{{workingNames} are working.}}", {
        0: input.working.length,
        workingNames: workingNames(input.working),
      }),
    );
  }
  if (input.roomUnread > 0) parts.push(t("{roomUnread} new in Rooms.", { roomUnread: input.roomUnread }));
  return parts.join(" ");
}

export function actionWord(tier: Tier): string {
  if (tier === "money") return t("Review and pay");
  return tier === "commit" ? t("Read and decide") : t("Read");
}
