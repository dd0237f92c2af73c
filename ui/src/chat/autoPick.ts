// Whether "Auto" picks an agent's model, and for what: read per agent, kept for a minute.
import { signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { invoke } from "../core/bridge";
import { isJsonObject } from "../errors/nativeErrors";
import { msg, t, type MessageDescriptor } from "../i18n";

export const AUTO_PICK_TTL_MS = 60_000;

export type Objective = "best" | "balanced" | "lowest_cost";

export interface AutoPick {
  auto: boolean;
  objective: Objective | null;
}

const OBJECTIVES: ReadonlySet<string> = new Set(["best", "balanced", "lowest_cost"]);

export function readAutoPick(answer: unknown): AutoPick {
  const o = isJsonObject(answer) ? answer : {};
  const auto = o["auto"] === true;
  if (!auto) return { auto, objective: null };
  const stated = o["objective"];
  return {
    auto,
    objective: typeof stated === "string" && OBJECTIVES.has(stated) ? (stated as Objective) : "balanced",
  };
}

const NOTES: Readonly<Record<Objective, MessageDescriptor>> = {
  best: msg("Picked by Auto for the best answers"),
  lowest_cost: msg("Picked by Auto to keep costs low"),
  balanced: msg("Picked by Auto for good value"),
};

export function autoPickNote(pick: AutoPick | null): string | null {
  return pick?.auto && pick.objective ? t(NOTES[pick.objective]) : null;
}

// What was read, by agent; a read under way counts as fresh.
const picks = signal<Readonly<Record<string, AutoPick | null>>>({});
const readAt = new Map<string, number>();
let generation = 0;

export function loadAutoPick(agent: string, now: number = Date.now()): void {
  const at = readAt.get(agent);
  if (at !== undefined && now - at < AUTO_PICK_TTL_MS) return;
  readAt.set(agent, now);
  const asked = generation;
  invoke("agent_auto_pick", { agent }).then(
    (answer) => {
      if (asked === generation) picks.value = { ...picks.value, [agent]: readAutoPick(answer) };
    },
    () => {},
  );
}

export function forgetAutoPicks(): void {
  generation++;
  readAt.clear();
  picks.value = {};
}

export function useAutoPick(agent: string): AutoPick | null {
  // Every drawing checks the age, so a chat left open reads again once the minute is over.
  useEffect(() => {
    if (agent) loadAutoPick(agent);
  });
  return picks.value[agent] ?? null;
}
