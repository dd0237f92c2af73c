// A scheduled task as the add-task form builds it: the schedule draft, its cron form or its
// instant in the chosen zone, the title, and the body the service takes.
import { t } from "../i18n";

export type ScheduleKind = "once" | "daily" | "weekdays" | "weekly" | "monthly";
export const SCHEDULE_KINDS: readonly ScheduleKind[] = ["once", "daily", "weekdays", "weekly", "monthly"];

export interface ScheduleDraft {
  kind: ScheduleKind;
  // HH:MM on a 24-hour clock.
  time: string;
  // YYYY-MM-DD; once only.
  date: string;
  // 0 = Sunday … 6; weekly only.
  weekday: number;
  // 1 to 28; monthly only.
  dayOfMonth: number;
}

export const DEFAULT_TIME = "09:00";
export const LAST_DAY_OF_MONTH = 28;
// Monday first, Sunday last.
export const WEEKDAY_ORDER: readonly number[] = [1, 2, 3, 4, 5, 6, 0];

const MINUTE_MS = 60_000;
const DAY_MS = 24 * 60 * MINUTE_MS;

interface WallTime {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
}

const formatters = new Map<string, Intl.DateTimeFormat>();

function zoneFormatter(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    formatters.set(zone, f);
  }
  return f;
}

function wallTimeIn(zone: string, at: number): WallTime & { second: number } {
  const parts: Record<string, number> = {};
  for (const p of zoneFormatter(zone).formatToParts(at)) {
    if (p.type !== "literal") parts[p.type] = Number(p.value);
  }
  return {
    year: parts["year"] ?? 0,
    month: parts["month"] ?? 1,
    day: parts["day"] ?? 1,
    // Some engines write midnight as 24 even on a 23-hour cycle.
    hour: (parts["hour"] ?? 0) % 24,
    minute: parts["minute"] ?? 0,
    second: parts["second"] ?? 0,
  };
}

// How far the zone's clock is ahead of UTC at that instant, in milliseconds.
function offsetAt(zone: string, at: number): number {
  const w = wallTimeIn(zone, at);
  const asUtc = Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, w.second);
  return asUtc - Math.floor(at / 1000) * 1000;
}

// The instant a wall-clock time names in the zone: the earlier one where the clocks go back,
// and, where they skip it, the instant the skipped time moves forward to.
export function instantIn(zone: string, wall: WallTime): number {
  const local = Date.UTC(wall.year, wall.month - 1, wall.day, wall.hour, wall.minute);
  const before = offsetAt(zone, local - DAY_MS);
  const after = offsetAt(zone, local + DAY_MS);
  const fits = [before, after, offsetAt(zone, local)]
    .map((offset) => local - offset)
    .filter((at) => offsetAt(zone, at) === local - at);
  if (fits.length) return Math.min(...fits);
  return local - before;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function dateText(year: number, month: number, day: number): string {
  return `${year}-${pad(month)}-${pad(day)}`;
}

// Tomorrow's date in the zone.
export function tomorrowIn(zone: string, now: number): string {
  const w = wallTimeIn(zone, now);
  const next = new Date(Date.UTC(w.year, w.month - 1, w.day + 1));
  return dateText(next.getUTCFullYear(), next.getUTCMonth() + 1, next.getUTCDate());
}

export function kindDefaults(kind: ScheduleKind, zone: string, now: number): ScheduleDraft {
  return { kind, time: DEFAULT_TIME, date: tomorrowIn(zone, now), weekday: 1, dayOfMonth: 1 };
}

export function newDraft(zone: string, now: number): ScheduleDraft {
  return kindDefaults("weekdays", zone, now);
}

// A new kind starts from its own defaults; only the time carries over.
export function withKind(draft: ScheduleDraft, kind: ScheduleKind, zone: string, now: number): ScheduleDraft {
  return { ...kindDefaults(kind, zone, now), time: draft.time };
}

function parseTime(text: string): { hour: number; minute: number } | null {
  const m = /^([01][0-9]|2[0-3]):([0-5][0-9])$/.exec(text);
  return m ? { hour: Number(m[1]), minute: Number(m[2]) } : null;
}

function parseDate(text: string): { year: number; month: number; day: number } | null {
  const m = /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/.exec(text);
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const d = new Date(Date.UTC(year, month - 1, day));
  // 2026-02-30 would roll over into March.
  if (d.getUTCFullYear() !== year || d.getUTCMonth() !== month - 1 || d.getUTCDate() !== day) return null;
  return { year, month, day };
}

const inRange = (n: number, low: number, high: number) => Number.isInteger(n) && n >= low && n <= high;

// minute hour day month weekday; null when the draft's time or day is not valid.
export function cronOf(draft: ScheduleDraft): string | null {
  const time = parseTime(draft.time);
  if (!time) return null;
  const at = `${time.minute} ${time.hour}`;
  switch (draft.kind) {
    case "daily":
      return `${at} * * *`;
    case "weekdays":
      return `${at} * * 1-5`;
    case "weekly":
      return inRange(draft.weekday, 0, 6) ? `${at} * * ${draft.weekday}` : null;
    case "monthly":
      return inRange(draft.dayOfMonth, 1, LAST_DAY_OF_MONTH) ? `${at} ${draft.dayOfMonth} * *` : null;
    case "once":
      return null;
  }
}

export type Schedule = { cron: string; tz: string } | { when: string; tz: string };

export type ScheduleResult = { ok: true; schedule: Schedule } | { ok: false; error: string };

export function buildSchedule(draft: ScheduleDraft, zone: string, now: number): ScheduleResult {
  const invalid = { ok: false as const, error: t("Pick a time.") };
  if (draft.kind !== "once") {
    const cron = cronOf(draft);
    return cron === null ? invalid : { ok: true, schedule: { cron, tz: zone } };
  }
  const time = parseTime(draft.time);
  const date = parseDate(draft.date);
  if (!time || !date) return invalid;
  const at = instantIn(zone, { ...date, ...time });
  if (at <= now) return { ok: false, error: t("Pick a time that hasn’t passed yet.") };
  const back = wallTimeIn(zone, at);
  if (back.hour !== time.hour || back.minute !== time.minute) {
    return {
      ok: false,
      error: t("That time doesn’t happen on that day because the clocks move forward. Pick another time."),
    };
  }
  return { ok: true, schedule: { when: new Date(at).toISOString(), tz: zone } };
}

const TITLE_MAX = 60;
const TITLE_CUT = 59;
const TITLE_BLANK_AFTER = 30;

// The prompt on one line, at most 60 characters; counted in code points so that no surrogate
// pair is split.
export function titleOf(prompt: string): string {
  const line = prompt.replace(/\s+/g, " ").trim();
  const chars = Array.from(line);
  if (chars.length <= TITLE_MAX) return line;
  const head = chars.slice(0, TITLE_CUT);
  const blank = head.lastIndexOf(" ");
  const cut = blank >= TITLE_BLANK_AFTER ? head.slice(0, blank) : head;
  return `${cut.join("")}…`;
}

export interface TaskBody {
  title: string;
  prompt: string;
  posture: "reflective";
  delivery: "notify_owner" | "silent";
  cron?: string;
  when?: string;
  tz: string;
}

export function taskBody(prompt: string, tellMe: boolean, schedule: Schedule): TaskBody {
  return {
    title: titleOf(prompt),
    prompt: prompt.trim(),
    posture: "reflective",
    delivery: tellMe ? "notify_owner" : "silent",
    ...schedule,
  };
}

// "Times are in …" names a zone as City, Region.
export function zoneName(zone: string): string {
  const parts = zone.split("/").map((p) => p.replace(/_/g, " "));
  const last = parts[parts.length - 1] ?? zone;
  return parts.length > 1 ? `${last}, ${parts[0]}` : last;
}
