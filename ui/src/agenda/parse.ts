// Reading the service's agenda answer into agents and items, and the windows a view reads.
import { isJsonObject } from "../errors/nativeErrors";

export const LANES = ["needs_you", "working_on", "coming_up", "done"] as const;
export type Lane = (typeof LANES)[number];

const KINDS = new Set([
  "task",
  "mission",
  "idea",
  "watch",
  "role_change",
  "unsettled_runs",
  "meeting",
  "meeting_waiting",
  "meeting_notes",
]);
export const TITLE_CODES = new Set([
  "run",
  "your_reminder",
  "mail_delivery",
  "oversight_watch",
  "unsettled_runs",
]);
const SOURCES = new Set(["role", "owner", "operator", "self", "mission", "mail", "person", "meeting"]);
export const ACTIONS = [
  "pause",
  "resume",
  "run_now",
  "stop",
  "open",
  "edit",
  "watch",
  "change",
  "dont_join",
] as const;
export type AgendaAction = (typeof ACTIONS)[number];

export interface AgendaAgent {
  name: string;
  asleep: boolean;
  wakesAtMs: number | null;
  projectionAtMs: number | null;
  unreachable: boolean;
  resting: boolean;
}

export interface AgendaMeeting {
  id: string;
  roomId: string | null;
  mode: "take_part" | "notes";
  reason: string | null;
  series: boolean;
}

export interface AgendaItem {
  id: string;
  agent: string;
  lane: Lane;
  kind: string;
  title: string;
  titleCode: string | null;
  taskId: string | number | null;
  atMs: number | null;
  endAtMs: number | null;
  source: string;
  roleId: string | null;
  roleName: string | null;
  groupId: string | null;
  routineId: string | null;
  status: string | null;
  actions: AgendaAction[];
  detailRef: string | null;
  isNew: boolean;
  meeting: AgendaMeeting | null;
  surface: string | null;
  repeats: number;
  count: number | null;
  waitingFor: string | null;
  waitsForWake: boolean;
}

export interface AgendaAnswer {
  agents: AgendaAgent[];
  items: AgendaItem[];
}

export const EMPTY_ANSWER: AgendaAnswer = { agents: [], items: [] };

// Numbers below 10^11 are seconds; numeric texts read as numbers; other texts as ISO times.
export function timeMs(value: unknown): number | null {
  if (typeof value === "number") {
    if (!Number.isFinite(value)) return null;
    return Math.abs(value) < 1e11 ? value * 1000 : value;
  }
  if (typeof value !== "string" || !value.trim()) return null;
  const text = value.trim();
  if (/^-?\d+(\.\d+)?$/.test(text)) return timeMs(Number(text));
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

function text(value: unknown): string | null {
  return typeof value === "string" && value.trim() ? value.trim() : null;
}

function pick(raw: Record<string, unknown>, ...keys: string[]): unknown {
  for (const k of keys) if (raw[k] !== undefined && raw[k] !== null) return raw[k];
  return undefined;
}

// Whitespace collapsed and cut to `max` characters, the last one an ellipsis.
export function clip(value: string, max: number): string {
  const collapsed = value.replace(/\s+/g, " ").trim();
  const chars = [...collapsed];
  return chars.length <= max ? collapsed : chars.slice(0, max - 1).join("") + "…";
}

function agentOf(raw: unknown): AgendaAgent | null {
  if (!isJsonObject(raw)) return null;
  const name = text(raw["name"]);
  if (!name) return null;
  return {
    name,
    asleep: raw["asleep"] === true,
    wakesAtMs: timeMs(pick(raw, "wakes_at", "wakesAt", "wakesAtMs")),
    projectionAtMs: timeMs(pick(raw, "projection_at", "projectionAt", "projectionAtMs")),
    unreachable: raw["unreachable"] === true,
    resting: raw["resting"] === true,
  };
}

function meetingOf(raw: Record<string, unknown>): AgendaMeeting | null {
  const id = text(pick(raw, "meeting_id", "meetingId"));
  if (!id) return null;
  const nested = isJsonObject(raw["meeting"]) ? raw["meeting"] : {};
  const mode = pick(raw, "mode") ?? nested["mode"];
  return {
    id,
    roomId: text(pick(raw, "room_id", "roomId") ?? nested["room_id"]),
    mode: mode === "notes" ? "notes" : "take_part",
    reason: text(pick(raw, "reason") ?? nested["reason"]),
    series: (pick(raw, "series") ?? nested["series"]) === true,
  };
}

function count(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : null;
}

export function itemOf(raw: unknown): AgendaItem | null {
  if (!isJsonObject(raw)) return null;
  const id = text(raw["id"]);
  const agent = text(raw["agent"]);
  const lane = raw["lane"];
  if (!id || !agent || typeof lane !== "string" || !(LANES as readonly string[]).includes(lane)) return null;
  const rawTitle = typeof raw["title"] === "string" ? clip(raw["title"], 160) : "";
  const code = text(pick(raw, "title_code", "titleCode"));
  const titleCode = code && TITLE_CODES.has(code) ? code : null;
  if (!rawTitle && !titleCode) return null;
  const kind = text(raw["kind"]);
  const source = text(raw["source"]);
  const taskId = pick(raw, "task_id", "taskId");
  const actions = Array.isArray(raw["actions"])
    ? ACTIONS.filter((a) => (raw["actions"] as unknown[]).includes(a))
    : [];
  const waiting = text(pick(raw, "waiting_for", "waitingFor"));
  const repeats = count(raw["repeats"]);
  return {
    id,
    agent,
    lane: lane as Lane,
    kind: kind && KINDS.has(kind) ? kind : "task",
    title: rawTitle,
    titleCode,
    taskId: typeof taskId === "string" || typeof taskId === "number" ? taskId : null,
    atMs: timeMs(pick(raw, "at", "atMs")),
    endAtMs: timeMs(pick(raw, "end_at", "endAt", "endAtMs")),
    source: source && SOURCES.has(source) ? source : "other",
    roleId: text(pick(raw, "role_id", "roleId")),
    roleName: text(pick(raw, "role_name", "roleName")),
    groupId: text(pick(raw, "group_id", "groupId")),
    routineId: text(pick(raw, "routine_id", "routineId")),
    status: text(raw["status"]),
    actions,
    detailRef: text(pick(raw, "detail_ref", "detailRef")),
    isNew: pick(raw, "is_new", "isNew") === true,
    meeting: meetingOf(raw),
    surface: text(raw["surface"]),
    repeats: repeats && repeats > 0 ? repeats : 1,
    count: count(raw["count"]),
    waitingFor: waiting ? clip(waiting, 160) : null,
    waitsForWake: pick(raw, "waits_for_wake", "waitsForWake") === true,
  };
}

export function parseAnswer(raw: unknown): AgendaAnswer {
  if (!isJsonObject(raw)) return EMPTY_ANSWER;
  const list = (v: unknown) => (Array.isArray(v) ? v : []);
  return {
    agents: list(raw["agents"]).flatMap((a) => agentOf(a) ?? []),
    items: list(raw["items"]).flatMap((i) => itemOf(i) ?? []),
  };
}

// ---- windows

export type AgendaView = "list" | "day" | "week";

export interface AgendaWindow {
  fromMs: number;
  toMs: number;
}

function dayStart(ms: number, offsetDays = 0): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + offsetDays).getTime();
}

// The locale's first day of the week, 0 for Sunday; Monday when the platform cannot say.
export function firstWeekday(locale: string | undefined): number {
  try {
    const loc = new Intl.Locale(
      locale ?? new Intl.DateTimeFormat().resolvedOptions().locale,
    ) as Intl.Locale & {
      getWeekInfo?: () => { firstDay?: number };
      weekInfo?: { firstDay?: number };
    };
    const first = loc.getWeekInfo?.().firstDay ?? loc.weekInfo?.firstDay;
    if (typeof first === "number" && first >= 1 && first <= 7) return first % 7;
  } catch {
    // fall through to Monday
  }
  return 1;
}

export function windowOf(view: AgendaView, anchorMs: number, locale?: string): AgendaWindow {
  switch (view) {
    case "list":
      return { fromMs: dayStart(anchorMs, -1), toMs: dayStart(anchorMs, 7) };
    case "day":
      return { fromMs: dayStart(anchorMs), toMs: dayStart(anchorMs, 1) };
    case "week": {
      const back = (new Date(anchorMs).getDay() - firstWeekday(locale) + 7) % 7;
      return { fromMs: dayStart(anchorMs, -back), toMs: dayStart(anchorMs, 7 - back) };
    }
  }
}

// "Earlier" and "Later": one day in the day view, else one week.
export function moveAnchor(view: AgendaView, anchorMs: number, steps: number): number {
  return dayStart(anchorMs, (view === "day" ? 1 : 7) * steps) + (anchorMs - dayStart(anchorMs));
}

export const VIEW_KEY = "vantor:agenda:view";

export function storedView(value: string | null, phone: boolean): AgendaView {
  if (phone) return "list";
  return value === "day" || value === "week" ? value : "list";
}
