// The records the frame reads from the core, checked where they come in.
import { compareInUiLanguage } from "../i18n";
import { isJsonObject } from "../errors/nativeErrors";

export interface SessionStatus {
  signedIn: boolean;
  baseUrl: string | null;
  email: string | null;
  name: string | null;
  isMobile: boolean;
  providers: { google: boolean; apple: boolean; email: boolean };
}

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

export function readStatus(answer: unknown): SessionStatus | null {
  if (!isJsonObject(answer)) return null;
  const providers = isJsonObject(answer["providers"]) ? answer["providers"] : {};
  return {
    signedIn: answer["signedIn"] === true,
    baseUrl: text(answer["baseUrl"]),
    email: text(answer["email"]),
    name: text(answer["name"]),
    isMobile: answer["isMobile"] === true,
    providers: {
      google: providers["google"] === true,
      apple: providers["apple"] === true,
      email: providers["email"] === true,
    },
  };
}

// A workspace agent as the core lists it; the agent screens read the rest of the record.
export interface MyAgent {
  name: string;
  displayName?: string | null;
  url: string;
  online?: boolean;
  purpose?: string;
  lifecycle?: { readiness?: { transportReady?: boolean } | null } | null;
  [key: string]: unknown;
}

// Records without a text url have no identity and are left out.
export function readAgents(answer: unknown): MyAgent[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.filter(
    (a): a is MyAgent =>
      isJsonObject(a) && typeof a["url"] === "string" && a["url"] !== "" && typeof a["name"] === "string",
  );
}

export interface CachedRoster {
  agents: MyAgent[];
  savedAt: number | null;
}

export function readCachedRoster(answer: unknown): CachedRoster | null {
  if (!isJsonObject(answer)) return null;
  const agents = readAgents(answer["agents"]);
  if (!agents) return null;
  const savedAt = answer["savedAt"];
  return { agents, savedAt: typeof savedAt === "number" && Number.isFinite(savedAt) ? savedAt : null };
}

export interface Room {
  id: string;
  title?: string | null;
  archived?: boolean;
  status?: string;
  [key: string]: unknown;
}

export function readRooms(answer: unknown): Room[] | null {
  const rooms = isJsonObject(answer) ? answer["rooms"] : null;
  if (!Array.isArray(rooms)) return null;
  return rooms.filter((r): r is Room => isJsonObject(r) && typeof r["id"] === "string" && r["id"] !== "");
}

export function readJobs(answer: unknown): unknown[] | null {
  const jobs = isJsonObject(answer) ? answer["jobs"] : null;
  return Array.isArray(jobs) ? jobs : null;
}

export interface RosterItem {
  id: string;
  name: string;
  fleetName: string;
  online: boolean;
  computer: boolean;
  agent: MyAgent;
}

export function rosterItem(agent: MyAgent): RosterItem {
  const display = typeof agent.displayName === "string" ? agent.displayName.trim() : "";
  const transport = agent.lifecycle?.readiness?.transportReady;
  return {
    id: agent.url,
    name: display || agent.name,
    fleetName: agent.name,
    online: typeof transport === "boolean" ? transport : agent.online === true,
    computer: agent.purpose === "computer",
    agent,
  };
}

// By name in the interface language's collation, then by id.
export function sortedRoster(agents: readonly MyAgent[]): RosterItem[] {
  return agents
    .map(rosterItem)
    .sort((a, b) => compareInUiLanguage(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export interface Sidebar {
  team: RosterItem[];
  computers: RosterItem[];
}

export function sidebarOf(agents: readonly MyAgent[]): Sidebar {
  const all = sortedRoster(agents);
  return { team: all.filter((i) => !i.computer), computers: all.filter((i) => i.computer) };
}
