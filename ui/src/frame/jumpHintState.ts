// The sidebar's jump hint: shown once a day, on at most three days, until the person has
// used the jump or said "Got it".
import { signal } from "@preact/signals";
import { readStoredJson, writeStoredJson } from "../core/storage";

// A first-run offer (opening at login) is on screen; first-run tips stand one at a time.
export const firstRunOffer = signal(false);

export const JUMP_HINT_KEY = "vantor.jump-hint.v1";
export const JUMP_HINT_DISMISSED = "vantor:jump-hint-dismissed";
export const JUMP_HINT_DELAY_MS = 3_000;
export const JUMP_HINT_MAX_DAYS = 3;

export interface JumpHintRecord {
  done: boolean;
  days: string[];
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

export function readJumpHint(): JumpHintRecord {
  return (
    readStoredJson(JUMP_HINT_KEY, (value) => {
      if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
      const v = value as Record<string, unknown>;
      const days = Array.isArray(v["days"])
        ? v["days"].filter((d): d is string => typeof d === "string" && DAY.test(d))
        : [];
      return { done: v["done"] === true, days: days.slice(-JUMP_HINT_MAX_DAYS) };
    }) ?? { done: false, days: [] }
  );
}

// The local calendar day, year-month-day.
export function localDay(at: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

export function jumpHintDue(record: JumpHintRecord, today: string): boolean {
  return !record.done && !record.days.includes(today) && record.days.length < JUMP_HINT_MAX_DAYS;
}

export function noteJumpHintShown(today: string): void {
  const record = readJumpHint();
  if (record.days.includes(today)) return;
  writeStoredJson(JUMP_HINT_KEY, {
    done: record.done,
    days: [...record.days, today].slice(-JUMP_HINT_MAX_DAYS),
  });
}

// "Got it", a jump, a drag out or opening an agent's screen: the hint is done for good.
export function dismissJumpHint(): void {
  const record = readJumpHint();
  if (!record.done) writeStoredJson(JUMP_HINT_KEY, { done: true, days: record.days });
  window.dispatchEvent(new Event(JUMP_HINT_DISMISSED));
}
