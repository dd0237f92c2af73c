// A sidebar row per listed agent: everything its row, chat header and composer show of how the
// agent is doing, recomputed from the list, the open chat and the presence the stream reports.
import type { MyAgent, RosterItem } from "../frame/records";
import { t } from "../i18n";
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";
import {
  availabilityOf,
  statusOf,
  type AgentStatus,
  type Availability,
  type Presence,
  type RouteState,
} from "./availability";
import { normaliseGlance, type Glance } from "./glance";
import { needsComputer, toMs } from "./lifecycle";
import { createThread, helpCardKey, type ChatEntry, type ChatThread } from "../chat/records";

// An opened agent's chat thread; its row reads the name, route and live lines.
export type { ChatThread } from "../chat/records";
export type ThreadEntry = ChatEntry;

export function newThread(id: string, card: JsonObject, name: string): ChatThread {
  return createThread(id, card, name);
}

export interface RosterRow {
  item: RosterItem;
  castId: string;
  thread: ChatThread | null;
  name: string;
  availability: Availability;
  status: AgentStatus;
  needsYou: number;
  waiting: number;
  unread: number;
  needsComputer: boolean;
  computer: boolean;
  noAI: boolean;
  glance: Glance | null;
}

// The portrait's seed: the agent's name, else the name in its url, else its id.
export function castIdOf(item: Pick<RosterItem, "id" | "fleetName">): string {
  if (item.fleetName) return item.fleetName;
  const m = /\/a\/([^/]+)\//.exec(item.id);
  if (m?.[1]) {
    try {
      return decodeURIComponent(m[1]);
    } catch {
      return m[1];
    }
  }
  return item.id;
}

// The stream's word on presence, by agent name, wins over the list's.
export function presenceOf(agent: MyAgent | null, override: Presence | undefined): Presence {
  if (override) return override;
  return { online: agent?.online === true, lastSeen: toMs(agent?.["lastSeen"]) };
}

export function threadName(thread: ChatThread | null): string {
  const name = thread?.card["name"];
  return typeof name === "string" ? name.trim() : "";
}

// The capability-help cards on the thread's last agent reply that still need the person: not
// those known to be ready, continued or through their setup (`settled`, by card key).
export function needsYouOf(thread: ChatThread | null, settled: ReadonlySet<string> = NONE_SETTLED): number {
  if (!thread) return 0;
  for (let i = thread.messages.length - 1; i >= 0; i--) {
    const entry = thread.messages[i];
    if (entry?.role !== "agent") continue;
    const cards = entry.capabilityHelp ?? [];
    return cards.filter((card) => !settled.has(helpCardKey(card, entry.originMessageId))).length;
  }
  return 0;
}

const NONE_SETTLED: ReadonlySet<string> = new Set();

export interface RowContext {
  thread: ChatThread | null;
  // The thread's help cards that no longer need the person, by card key.
  settledHelp?: ReadonlySet<string>;
  presence: Presence | undefined;
  turnRunning: boolean;
  // This agent is being connected, or the roster shown is a stale cached one.
  connecting: boolean;
  staleRoster: boolean;
  waiting: number;
  unread: number;
  now: number;
}

export function rosterRow(item: RosterItem, ctx: RowContext): RosterRow {
  const { thread } = ctx;
  const name = threadName(thread) || item.name;
  const availability = availabilityOf({
    name,
    agent: item.agent,
    presence: presenceOf(item.agent, ctx.presence),
    routeState: thread?.routeState ?? "unknown",
    lastTurnSuccessAt: thread?.lastTurnSuccessAt ?? null,
    turnRunning: ctx.turnRunning,
    now: ctx.now,
  });
  const needsYou = needsYouOf(thread, ctx.settledHelp);
  const working = ctx.turnRunning || availability.kind === "working";
  const status = statusOf({
    availability,
    turnRunning: ctx.turnRunning,
    task: thread ? thread.liveVoice || thread.liveStatus || null : null,
    needsYou,
    waiting: ctx.waiting,
    connecting: ctx.connecting || (ctx.staleRoster && !working),
  });
  return {
    item,
    castId: castIdOf(item),
    thread,
    name,
    availability,
    status,
    needsYou,
    waiting: ctx.waiting,
    unread: ctx.unread,
    needsComputer: needsComputer(item.agent),
    computer: item.computer,
    noAI: item.computer && item.agent["aiChosen"] === false,
    glance: normaliseGlance(item.agent["glance"]),
  };
}

// What a message to a computer without AI meets instead, or null when it can take messages.
export function noAiNotice(row: Pick<RosterRow, "noAI" | "name" | "item">): string | null {
  if (!row.noAI) return null;
  return row.item.agent["canChooseAi"] === true
    ? t("Choose how {name} thinks before talking to it.", { name: row.name })
    : t("{name} has no AI yet, so it can’t talk. Only the person who owns it can choose one.", {
        name: row.name,
      });
}

export function cardOf(answer: unknown): JsonObject {
  const card = isJsonObject(answer) ? answer["card"] : null;
  return isJsonObject(card) ? card : {};
}
