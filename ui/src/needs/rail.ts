// The sidebar's "Now" group: which rows it lists, what each says, and the two things it keeps in
// local storage (folded, hidden for today). The Now page shares the rows and the hide.
import { readStored, readStoredJson, removeStored, writeStored, writeStoredJson } from "../core/storage";
import { formatNumber, t } from "../i18n";
import { isDecidable, isSnoozed, type MissionCard, type NeedsItem, type StuckCard, type Tier } from "./model";

// Where a list of what needs the person is hidden for today: the sidebar's group or the Now page.
export type HidePlace = "rail" | "now";
export const hiddenTodayKey = (place: HidePlace) => `vantor.needs.${place}.hiddenToday`;
export const RAIL_HIDDEN_KEY = hiddenTodayKey("rail");
export const NOW_HIDDEN_KEY = hiddenTodayKey("now");
export const RAIL_COLLAPSED_KEY = "vantor.needs.rail.collapsed";
export const RAIL_ROWS = 5;

const HOUR_MS = 3_600_000;
const DAY_MS = 24 * HOUR_MS;

export type RailRow =
  | { kind: "decision"; id: string; item: NeedsItem }
  | { kind: "mission"; id: string; card: MissionCard }
  | { kind: "stuck"; id: string; card: StuckCard };

export interface RailLists {
  items: readonly NeedsItem[];
  missions: readonly MissionCard[];
  stuck: readonly StuckCard[];
}

export interface RailView {
  // Everything that needs the person: decidable items, waiting missions, stuck cards.
  rows: RailRow[];
  // Items someone else in the workspace decides.
  others: number;
}

export function railView(lists: RailLists, now: number, ...snoozes: ReadonlyMap<string, number>[]): RailView {
  const rows: RailRow[] = [];
  let others = 0;
  for (const item of lists.items) {
    if (isDecidable(item, now, ...snoozes)) rows.push({ kind: "decision", id: item.id, item });
    else if (
      !item.canDecide &&
      (item.expiresAtMs === undefined || item.expiresAtMs > now) &&
      !isSnoozed(item.id, now, ...snoozes)
    )
      others++;
  }
  for (const card of lists.missions)
    if (!isSnoozed(card.id, now, ...snoozes)) rows.push({ kind: "mission", id: card.id, card });
  for (const card of lists.stuck)
    if (!isSnoozed(card.id, now, ...snoozes)) rows.push({ kind: "stuck", id: card.id, card });
  return { rows, others };
}

// Words a screen reader hears for a tier; home moves carry none.
export function tierWords(item: Pick<NeedsItem, "kind" | "tier">): string | null {
  if (item.kind === "home_move") return null;
  const words: Record<Tier, () => string> = {
    money: () => t("money"),
    commit: () => t("acts for you"),
    low: () => t("quick"),
  };
  return words[item.tier]();
}

// "expiring" at or past expiry, minutes under an hour, hours under a day, nothing beyond.
export function timeLeft(expiresAtMs: number | undefined, now: number): string | null {
  if (expiresAtMs === undefined) return null;
  const left = expiresAtMs - now;
  if (left <= 0) return t("expiring");
  if (left < HOUR_MS) {
    const time = formatNumber(Math.floor(left / 60_000), { style: "unit", unit: "minute" });
    return t("{time} left", { time });
  }
  if (left < DAY_MS) {
    const time = formatNumber(Math.floor(left / HOUR_MS), { style: "unit", unit: "hour" });
    return t("{time} left", { time });
  }
  return null;
}

export interface RowText {
  title: string;
  line: string;
  label: string;
  tier: string | null;
}

export function rowText(row: RailRow, now: number, nameOf: (agent: string) => string): RowText {
  if (row.kind === "decision") {
    const item = row.item;
    const who = nameOf(item.agent) || t("An Agent");
    const left = timeLeft(item.expiresAtMs, now);
    const tier = tierWords(item);
    return {
      title: item.title,
      tier,
      line: left === null ? who : who + " · " + left,
      label:
        tier === null
          ? t("{who}: {title}", { who, title: item.title })
          : t("{who}: {title} ({tier})", { who, title: item.title, tier }),
    };
  }
  if (row.kind === "mission") {
    const need = row.card.waitingFor.trim();
    const line = need ? t("What it needs: {need}", { need }) : "";
    return {
      title: row.card.title,
      tier: null,
      line,
      label: line ? row.card.title + ". " + line : row.card.title,
    };
  }
  const name = nameOf(row.card.agent) || t("Your Agent");
  const title = t(
    "{count, plural, one {Did {name}’s last request finish?} other {Did {name}’s last # requests finish?}}",
    { count: row.card.count, name },
  );
  const line = t("{name} needs you to check", { name });
  return { title, tier: null, line, label: title + ". " + line };
}

// ---- hidden for today

export interface HiddenToday {
  until: number;
  ids: string[];
}

export function nextMidnight(now: number): number {
  const d = new Date(now);
  d.setHours(24, 0, 0, 0);
  return d.getTime();
}

export function readHiddenToday(place: HidePlace): HiddenToday | null {
  return readStoredJson(hiddenTodayKey(place), (v) => {
    if (typeof v !== "object" || v === null) return null;
    const r = v as Record<string, unknown>;
    if (typeof r["until"] !== "number" || !Array.isArray(r["ids"])) return null;
    return { until: r["until"], ids: r["ids"].filter((x): x is string => typeof x === "string") };
  });
}

export function hideForToday(place: HidePlace, ids: readonly string[], now: number): HiddenToday {
  const hidden = { until: nextMidnight(now), ids: [...ids] };
  writeStoredJson(hiddenTodayKey(place), hidden);
  return hidden;
}

export function showAgain(place: HidePlace): void {
  removeStored(hiddenTodayKey(place));
}

// Hidden until local midnight, and only while nothing new has come in.
export function isHiddenToday(hidden: HiddenToday | null, ids: readonly string[], now: number): boolean {
  if (!hidden || now >= hidden.until) return false;
  const set = new Set(hidden.ids);
  return ids.every((id) => set.has(id));
}

// Whether the stored hide still holds for these ids; reads only, so a draw may ask.
export function keptHidden(place: HidePlace, ids: readonly string[], now: number): boolean {
  return isHiddenToday(readHiddenToday(place), ids, now);
}

// Forgets a stored hide that no longer holds, so that once the new item goes the list does not
// hide itself again. Runs after a draw, never during one.
export function forgetStaleHide(place: HidePlace, ids: readonly string[], now: number): void {
  const hidden = readHiddenToday(place);
  if (hidden && !isHiddenToday(hidden, ids, now)) showAgain(place);
}

// ---- folded

export function readRailCollapsed(): boolean {
  return readStored(RAIL_COLLAPSED_KEY) === "1";
}

export function writeRailCollapsed(collapsed: boolean): void {
  if (collapsed) writeStored(RAIL_COLLAPSED_KEY, "1");
  else removeStored(RAIL_COLLAPSED_KEY);
}
