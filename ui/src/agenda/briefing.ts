// "Your brief": the last day done, what comes up today, ideas and role changes, from one read.
import { foldDone, type AgendaRow } from "./lanes";
import type { AgendaItem } from "./parse";
import { isAllClear, titleOf, unfinishedDone } from "./words";

export const BRIEF_CAP = 5;
const DAY_MS = 86_400_000;

export interface Brief {
  done: AgendaRow[];
  unfinished: AgendaRow[];
  today: AgendaItem[];
  ideas: AgendaItem[];
  roleChanges: AgendaItem[];
}

export function briefWindow(nowMs: number): { fromMs: number; toMs: number } {
  return { fromMs: nowMs - DAY_MS, toMs: nowMs + DAY_MS };
}

const sameDay = (a: number, b: number) => new Date(a).toDateString() === new Date(b).toDateString();
const byTime = (a: AgendaItem, b: AgendaItem) => (a.atMs ?? Infinity) - (b.atMs ?? Infinity);

export function briefOf(items: readonly AgendaItem[], nowMs: number): Brief {
  const recent = items.filter(
    (i) =>
      i.lane === "done" &&
      i.atMs !== null &&
      i.atMs >= nowMs - DAY_MS &&
      !isAllClear(i.status) &&
      i.kind !== "role_change" &&
      !(i.titleCode === "run" && !i.title),
  );
  const rows = foldDone(
    recent.map((item) => ({ key: item.id, item, title: titleOf(item), fold: null })),
  ).sort((a, b) => (b.item.atMs ?? 0) - (a.item.atMs ?? 0));
  return {
    done: rows.filter((r) => !unfinishedDone(r.item)).slice(0, BRIEF_CAP),
    unfinished: rows.filter((r) => unfinishedDone(r.item)).slice(0, BRIEF_CAP),
    today: items
      .filter(
        (i) =>
          i.lane === "coming_up" &&
          i.atMs !== null &&
          i.atMs > nowMs &&
          sameDay(i.atMs, nowMs) &&
          i.status !== "paused" &&
          i.kind !== "watch" &&
          i.titleCode !== "mail_delivery",
      )
      .sort(byTime)
      .slice(0, BRIEF_CAP),
    ideas: items.filter((i) => i.kind === "idea").slice(0, BRIEF_CAP),
    roleChanges: items.filter(
      (i) => i.kind === "role_change" && i.atMs !== null && i.atMs >= nowMs - 7 * DAY_MS,
    ),
  };
}

export function briefEmpty(b: Brief): boolean {
  return (
    !b.done.length && !b.unfinished.length && !b.today.length && !b.ideas.length && !b.roleChanges.length
  );
}
