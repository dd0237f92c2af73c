// Sorting an agenda's items into the list's lanes, in order, with the done lane folded.
import { compareInUiLanguage, t } from "../i18n";
import type { AgendaItem } from "./parse";
import { didNotFinish, isAllClear, titleOf } from "./words";

export const STALE_COMING_UP_MS = 5 * 60_000;
export const LANE_SHOWN = 6;
export const LANE_FOLD_OVER = 7;

export type ListLane = "needs_you" | "working_on" | "coming_up" | "ideas" | "done";

export interface AgendaRow {
  key: string;
  item: AgendaItem;
  title: string;
  // A folded row: what the fold says, beside the item standing for the group.
  fold: string | null;
}

export type Lanes = Record<ListLane, AgendaRow[]>;

export function laneOf(item: AgendaItem): ListLane {
  if (item.kind === "idea") return "ideas";
  if (item.lane === "needs_you") {
    if (item.kind === "mission" || item.kind === "meeting_waiting") return "working_on";
    if (item.kind === "unsettled_runs") return "done";
  }
  return item.lane;
}

// By time (newest first when `newestFirst`), untimed last, then by title.
function compareRows(a: AgendaRow, b: AgendaRow, newestFirst: boolean): number {
  const at = a.item.atMs;
  const bt = b.item.atMs;
  if (at !== bt) {
    if (at === null) return 1;
    if (bt === null) return -1;
    return newestFirst ? bt - at : at - bt;
  }
  return compareInUiLanguage(a.title, b.title);
}

function outcome(item: AgendaItem): string {
  if (item.status === "failed" || item.status === "error") return "failed";
  if (didNotFinish(item.status)) return `unfinished:${item.status}`;
  return "done";
}

// Checks that found nothing become one row; repeats of one thing with one outcome become one.
export function foldDone(rows: AgendaRow[]): AgendaRow[] {
  const checks = rows.filter((r) => isAllClear(r.item.status));
  const groups = new Map<string, AgendaRow[]>();
  for (const row of rows) {
    if (isAllClear(row.item.status)) continue;
    const key = JSON.stringify([row.item.agent, row.item.kind, row.title, outcome(row.item)]);
    groups.set(key, [...(groups.get(key) ?? []), row]);
  }
  const out: AgendaRow[] = [];
  for (const group of groups.values()) {
    const first = group[0] as AgendaRow;
    if (group.length === 1) {
      out.push(first);
      continue;
    }
    const total = group.reduce((n, r) => n + r.item.repeats, 0);
    const missed = group.filter((r) => outcome(r.item) !== "done").reduce((n, r) => n + r.item.repeats, 0);
    const fold = missed
      ? t("ran {total} times, {missed} didn’t finish", { total, missed })
      : t("{count, plural, one {ran # time} other {ran # times}}", { count: total });
    out.push({ ...first, key: `fold:${first.key}`, fold });
  }
  if (checks.length) {
    const first = checks[0] as AgendaRow;
    const count = checks.length;
    out.push({
      ...first,
      key: "fold:checks",
      title: t("{count, plural, one {# check, all clear} other {# checks, all clear}}", { count }),
      fold: null,
    });
  }
  return out;
}

export function lanesOf(items: readonly AgendaItem[], nowMs: number): Lanes {
  const lanes: Lanes = { needs_you: [], working_on: [], coming_up: [], ideas: [], done: [] };
  for (const item of items) {
    const lane = laneOf(item);
    if (lane === "coming_up" && item.atMs !== null && item.atMs < nowMs - STALE_COMING_UP_MS) continue;
    lanes[lane].push({ key: item.id, item, title: titleOf(item), fold: null });
  }
  for (const lane of Object.keys(lanes) as ListLane[]) {
    if (lane !== "done") lanes[lane].sort((a, b) => compareRows(a, b, false));
  }
  lanes.done = foldDone(lanes.done).sort((a, b) => compareRows(a, b, true));
  return lanes;
}

// A long lane shows its first rows until asked for all.
export function shownRows(rows: AgendaRow[], all: boolean): AgendaRow[] {
  return all || rows.length <= LANE_FOLD_OVER ? rows : rows.slice(0, LANE_SHOWN);
}

// Coming-up rows under their day headings; untimed ones under "Any time" at the end.
export function byDay(rows: AgendaRow[]): Array<{ dayMs: number | null; rows: AgendaRow[] }> {
  const out: Array<{ dayMs: number | null; rows: AgendaRow[] }> = [];
  for (const row of rows) {
    const at = row.item.atMs;
    const dayMs = at === null ? null : new Date(new Date(at).toDateString()).getTime();
    const last = out[out.length - 1];
    if (last && last.dayMs === dayMs) last.rows.push(row);
    else out.push({ dayMs, rows: [row] });
  }
  return out;
}
