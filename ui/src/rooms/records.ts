// What the Room view reads of the service's records, and the pure rules it draws from them:
// the message merge, the status lines, the menu, the new-since-you-left mark and the catch-up.
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";
import type { Room } from "../frame/records";
import { formatList, formatNumber, msg, t, type MessageDescriptor } from "../i18n";
import type { RoomLiveState } from "./state";

export const TITLE_MAX = 120;
export const BULLET_MAX = 280;
export const BULLETS_MAX = 5;
export const CATCHUP_MIN = 3;
export const SEEN_KEY_PREFIX = "a2a.room-seen.";

export interface RoomMember {
  id: string;
  kind: string;
  display: string;
  org: string;
}

export interface RoomMessage {
  id?: number | string | null;
  ts?: number | null;
  role?: string | null;
  from_id?: string | null;
  from_agent?: string | null;
  text?: string;
  meta?: JsonObject;
  [key: string]: unknown;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function titleOf(room: Room | JsonObject | null | undefined): string {
  const title = text(room?.["title"]).trim();
  return title || t("Room");
}

export function membersOf(room: Room | JsonObject | null | undefined): RoomMember[] {
  const list = room?.["members"];
  if (!Array.isArray(list)) return [];
  return list.filter(isJsonObject).map((m) => ({
    id: text(m["id"]),
    kind: text(m["kind"]),
    display: text(m["display"]),
    org: text(m["org"]),
  }));
}

// The members as the person knows them: their own agents by the roster's names, themselves by
// the account's name; anyone else as the Room names them.
export function namedMembers(
  members: readonly RoomMember[],
  known: { agent: (id: string) => string | null; selfId: string | null; selfName: string | null },
): RoomMember[] {
  return members.map((m) => {
    const name =
      m.kind === "agent"
        ? known.agent(m.id)
        : known.selfId !== null && m.id === known.selfId
          ? known.selfName
          : null;
    return name && name !== m.display ? { ...m, display: name } : m;
  });
}

// Whether an agent member stands for this agent (by its service name, or the name shown).
export function holdsAgent(
  room: Room | JsonObject | null | undefined,
  fleetName: string,
  name: string,
): boolean {
  return membersOf(room).some(
    (m) => m.kind === "agent" && (m.id === fleetName || m.display === fleetName || m.display === name),
  );
}

export const isClosed = (room: Room | JsonObject | null | undefined): boolean =>
  room?.["status"] === "closed";
export const isArchived = (room: Room | JsonObject | null | undefined): boolean =>
  room?.["archived"] === true;
export const isExternal = (room: Room | JsonObject | null | undefined): boolean =>
  room?.["external"] === true;
export const isPaused = (room: Room | JsonObject | null | undefined): boolean => room?.["paused"] === true;

// ---- the message merge

// A message's numeric id, for ordering and the seen mark; null without one.
export function numericId(message: RoomMessage): number | null {
  const id = message.id;
  if (typeof id === "number") return Number.isFinite(id) ? id : null;
  if (typeof id === "string" && /^\s*-?\d+(\.\d+)?\s*$/.test(id)) return Number(id);
  return null;
}

function mergeKey(message: RoomMessage): string {
  const id = message.id;
  if (id !== undefined && id !== null && id !== "") return `id:${String(id)}`;
  return `k:${String(message.ts ?? "")}:${text(message.text)}`;
}

function transcriptVersion(message: RoomMessage): number | null {
  const live = isJsonObject(message.meta) ? message.meta["live_transcript"] : null;
  const version = isJsonObject(live) ? live["version"] : null;
  return typeof version === "number" && Number.isFinite(version) ? version : null;
}

function ordering(a: RoomMessage, b: RoomMessage): number {
  const ia = numericId(a);
  const ib = numericId(b);
  if (ia !== null && ib !== null && ia !== ib) return ia - ib;
  const ta = typeof a.ts === "number" ? a.ts : 0;
  const tb = typeof b.ts === "number" ? b.ts : 0;
  return ta - tb;
}

// The kept list with the incoming messages; the kept list itself when none of them changed it.
export function mergeMessages(
  kept: readonly RoomMessage[],
  incoming: readonly unknown[],
): readonly RoomMessage[] {
  let index: Map<string, number> | null = null;
  let next: RoomMessage[] | null = null;
  for (const raw of incoming) {
    if (!isJsonObject(raw)) continue;
    const message = raw as RoomMessage;
    if (index === null) {
      index = new Map();
      kept.forEach((m, i) => index!.set(mergeKey(m), i));
    }
    const key = mergeKey(message);
    const at = index.get(key);
    const list: readonly RoomMessage[] = next ?? kept;
    if (at === undefined) {
      next ??= [...kept];
      index.set(key, next.length);
      next.push(message);
      continue;
    }
    const version = transcriptVersion(message);
    const was = transcriptVersion(list[at] as RoomMessage);
    if (version !== null && (was === null || version > was)) {
      next ??= [...kept];
      next[at] = message;
    }
  }
  if (next === null) return kept;
  // Pages and finals mostly arrive in order: sort only when they did not.
  for (let i = 1; i < next.length; i++) {
    if (ordering(next[i - 1] as RoomMessage, next[i] as RoomMessage) > 0) {
      next.sort(ordering);
      break;
    }
  }
  return next;
}

// ---- the new-since-you-left mark

export interface Self {
  memberId: string | null;
  // The user's own name, for rooms read without a self member id.
  name: string | null;
}

export function isOwn(message: RoomMessage, self: Self): boolean {
  const meta = isJsonObject(message.meta) ? message.meta : {};
  if (message.from_id === "system" || meta["speaker_kind"] === "system") return true;
  const human = message.role === "user" || meta["speaker_kind"] === "human";
  if (!human) return false;
  if (self.memberId) return message.from_id === self.memberId;
  const from = text(message.from_agent);
  return from === "" || (self.name !== null && from === self.name);
}

// The messages after the seen id that are not the user's own, oldest first.
export function unseenOf(messages: readonly RoomMessage[], seen: number | null, self: Self): RoomMessage[] {
  if (seen === null) return [];
  return messages.filter((m) => {
    const id = numericId(m);
    return id !== null && id > seen && !isOwn(m, self);
  });
}

export function highestId(messages: readonly RoomMessage[]): number | null {
  let high: number | null = null;
  for (const m of messages) {
    const id = numericId(m);
    if (id !== null && (high === null || id > high)) high = id;
  }
  return high;
}

// The catch-up answer's bullets: on the answer, its summary or its catchup member; texts or
// {text}; trimmed, the empty ones left out, each cut to 280 characters, five at most.
export function bulletsOf(answer: unknown): string[] {
  if (!isJsonObject(answer)) return [];
  let list: unknown = answer["bullets"];
  for (const holder of ["summary", "catchup"]) {
    if (Array.isArray(list)) break;
    const inner = answer[holder];
    list = isJsonObject(inner) ? inner["bullets"] : undefined;
  }
  if (!Array.isArray(list)) return [];
  const out: string[] = [];
  for (const item of list) {
    const raw = typeof item === "string" ? item : isJsonObject(item) ? text(item["text"]) : "";
    const bullet = raw.trim();
    if (!bullet) continue;
    out.push([...bullet].slice(0, BULLET_MAX).join(""));
    if (out.length === BULLETS_MAX) break;
  }
  return out;
}

// ---- status lines

function agentNames(room: Room | JsonObject, agentName: (id: string) => string | null): string[] {
  return membersOf(room)
    .filter((m) => m.kind === "agent")
    .map((m) => agentName(m.id) || m.display || m.id);
}

// The sidebar row's second line; `agentName` names the person's own agents as the roster does.
export function listStatus(
  room: Room,
  live: RoomLiveState | null,
  agentName: (id: string) => string | null = () => null,
): string {
  const speaker = live?.speaker;
  if (speaker) return t("{who} is speaking", { who: speaker.display });
  if (isExternal(room)) {
    const host = text(room["host_org"]).trim();
    return host ? t("Hosted by {host}", { host }) : t("Hosted by another organization");
  }
  const agents = agentNames(room, agentName);
  return agents.length ? formatList(agents) : t("No Agents yet");
}

export interface HeaderInput {
  room: JsonObject;
  live: RoomLiveState | null;
  // A live meeting's start (seconds) when one runs; undefined when none does.
  meetingStartedAt?: number | null;
  nowMs: number;
}

// The header's status sentence, the first that applies.
export function headerStatus({ room, live, meetingStartedAt, nowMs }: HeaderInput): string {
  if (live?.speaker) return t("{who} is speaking", { who: live.speaker.display });
  if (meetingStartedAt !== undefined) {
    if (meetingStartedAt === null) return t("Meeting in progress");
    const duration = Math.max(0, Math.floor((nowMs / 1000 - meetingStartedAt) / 60));
    return t("Meeting in progress · {duration}", {
      duration: formatNumber(duration, { style: "unit", unit: "minute" }),
    });
  }
  const typers = Object.values(live?.typing ?? {}).filter(Boolean);
  if (typers.length) {
    return t("{0, plural, one{{names} is typing} other{{names} are typing}}", {
      0: typers.length,
      names: formatList(typers.slice(0, 2)),
    });
  }
  if (isPaused(room)) return t("Paused · Agents won’t reply until you resume");
  if (isArchived(room)) return t("Archived");
  if (isClosed(room)) return t("Closed");
  const count = membersOf(room).length;
  const here = Object.values(live?.presence ?? {}).filter((p) => p).length;
  if (here > 0) {
    return t("{count, plural, one{# member · {here} here} other{# members · {here} here}}", {
      count,
      here,
    });
  }
  return t("{count, plural, one{# member} other{# members}}", { count });
}

// ---- who may do what

// true or false when known; null when the service has not said.
export type Known = boolean | null;

export function mayManage(admin: Known, selfId: string | null, room: JsonObject): Known {
  if (admin === true) return true;
  const convener = text(room["convener_id"]);
  if (selfId && convener && selfId === convener) return true;
  if (admin === false && selfId) return false;
  return null;
}

export type MenuAction =
  "members" | "activity" | "meeting" | "pause" | "resume" | "archive" | "unarchive" | "close" | "delete";

export interface MenuItem {
  action: MenuAction;
  label: MessageDescriptor;
  disabled?: boolean;
  danger?: boolean;
}

export interface MenuInput {
  room: JsonObject;
  admin: Known;
  manage: Known;
  meetings: boolean;
}

// The menu's groups, each with at least one item.
export function roomMenu({ room, admin, manage, meetings }: MenuInput): MenuItem[][] {
  const open = !isClosed(room);
  const archived = isArchived(room);
  const groups: MenuItem[][] = [
    [
      { action: "members", label: msg("Members") },
      { action: "activity", label: msg("Room activity") },
    ],
  ];
  if (open && !archived) {
    groups.push([{ action: "meeting", label: msg("Bring an Agent into a meeting"), disabled: !meetings }]);
  }
  const life: MenuItem[] = [];
  if (open && admin !== false) {
    life.push(
      isPaused(room)
        ? { action: "resume", label: msg("Resume Agents") }
        : { action: "pause", label: msg("Pause Agents") },
    );
  }
  if (admin !== false) {
    life.push(
      archived
        ? { action: "unarchive", label: msg("Unarchive Room") }
        : { action: "archive", label: msg("Archive Room") },
    );
  }
  if (open && manage !== false) life.push({ action: "close", label: msg("Close Room") });
  if (life.length) groups.push(life);
  if (admin !== false) groups.push([{ action: "delete", label: msg("Delete Room"), danger: true }]);
  return groups;
}

// ---- the default title of a new Room

export function defaultTitle(names: readonly string[]): string {
  if (names.length === 0) return t("based on the Agents you choose");
  if (names.length === 1) return t("{first} Room", { first: names[0] });
  if (names.length === 2) return `${names[0]} + ${names[1]}`;
  return t("{0, plural, other{{first}, {second} + # more}}", {
    0: names.length - 2,
    first: names[0],
    second: names[1],
  });
}

// "get_room"'s answer: the room, with the self member id and the contract beside it.
export interface RoomRead {
  room: JsonObject;
  selfId: string | null;
  contract: JsonObject | null;
}

export function readRoom(answer: unknown): RoomRead | null {
  if (!isJsonObject(answer)) return null;
  const room = answer["room"];
  if (!isJsonObject(room)) return null;
  const self = text(answer["self_member_id"]);
  const contract = answer["contract"];
  return { room, selfId: self || null, contract: isJsonObject(contract) ? contract : null };
}

export interface Page {
  messages: unknown[];
  nextBefore: number | null;
  hasMore: boolean;
}

export function readPage(answer: unknown): Page | null {
  if (!isJsonObject(answer) || !Array.isArray(answer["messages"])) return null;
  const before = answer["next_before"];
  return {
    messages: answer["messages"],
    nextBefore: typeof before === "number" && Number.isFinite(before) ? before : null,
    hasMore: answer["has_more"] === true,
  };
}
