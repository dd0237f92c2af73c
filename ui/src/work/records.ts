// Jobs and Missions as the work screens read them from the frame's "list_jobs" elements, and the
// words and amounts they show.
import { formatNumber, msg, t, type MessageDescriptor } from "../i18n";
import { isJsonObject, type JsonObject } from "../errors/readers";

export interface MissionRecord {
  id: string;
  // null when the record carries no usable version: no decision can be sent for it then.
  version: number | null;
  state: string;
  cash: { domain: string; remaining: number } | null;
  pendingApprovals: number;
  statusDue: boolean;
}

export interface JobRecord {
  id: string;
  title: string;
  state: string;
  roomId: string;
  agents: string[];
  taskAgents: string[];
  team: string[];
  attention: { required: boolean; reason: string; action: string };
  milestones: { done: number; total: number } | null;
  phase: string;
  mission: MissionRecord | null;
}

const FINAL_JOB_STATES = new Set(["completed", "cancelled", "failed"]);

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

function objectOf(value: unknown): JsonObject {
  return isJsonObject(value) ? value : {};
}

function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function readMission(value: unknown): MissionRecord | null {
  if (!isJsonObject(value)) return null;
  const id = text(value["id"]);
  if (!id) return null;
  const version = value["version"];
  const cash = objectOf(objectOf(value["budgets"])["cash_usd"]);
  const remaining = cash["remaining"];
  return {
    id,
    version: typeof version === "number" && Number.isInteger(version) ? version : null,
    state: text(value["state"]),
    cash:
      typeof remaining === "number" && Number.isFinite(remaining)
        ? { domain: text(cash["domain"]) || "cash_usd", remaining }
        : null,
    pendingApprovals: count(value["pending_approval_count"]),
    statusDue: value["status_due"] === true,
  };
}

export function readJob(value: unknown): JobRecord | null {
  if (!isJsonObject(value)) return null;
  const id = text(value["id"]);
  if (!id) return null;
  const projection = objectOf(value["projection"]);
  const attention = objectOf(projection["attention"]);
  const milestones = objectOf(projection["milestones"]);
  const total = count(milestones["total"]);
  const agents = listOf(value["members"])
    .filter((m) => isJsonObject(m) && m["principal_kind"] === "agent")
    .map((m) => text((m as JsonObject)["principal_id"]))
    .filter(Boolean);
  return {
    id,
    title: text(value["title"]),
    state: text(value["state"]),
    roomId: text(value["room_id"]),
    agents,
    taskAgents: listOf(value["tasks"])
      .map((task) => text(objectOf(task)["assigned_agent"]))
      .filter(Boolean),
    team: listOf(projection["team"])
      .map((entry) => text(objectOf(entry)["id"]))
      .filter(Boolean),
    attention: {
      required: attention["required"] === true,
      reason: text(attention["reason"]),
      action: text(attention["action"]),
    },
    milestones: total > 0 ? { done: count(milestones["completed"]), total } : null,
    phase: text(projection["current_phase"]),
    mission: readMission(value["mission"]),
  };
}

export function readJobList(values: readonly unknown[]): JobRecord[] {
  return values.map(readJob).filter((j): j is JobRecord => j !== null);
}

export function isFinal(job: JobRecord): boolean {
  return FINAL_JOB_STATES.has(job.state);
}

export function isPaused(job: JobRecord): boolean {
  return job.state === "paused" || job.mission?.state === "paused";
}

// A Mission that ended takes no more state changes, even while its job still reads as open.
const FINAL_MISSION_STATES = new Set(["succeeded", "abandoned", "cancelled", "failed"]);

// Pause, resume and stop need live work and, with a Mission, the version the screen shows.
export function hasControls(job: JobRecord): boolean {
  if (isFinal(job)) return false;
  return !job.mission || (job.mission.version !== null && !FINAL_MISSION_STATES.has(job.mission.state));
}

// The job of a Room: an unfinished one before finished ones.
export function jobOfRoom(jobs: readonly JobRecord[], roomId: string): JobRecord | null {
  const mine = jobs.filter((j) => j.roomId === roomId);
  return mine.find((j) => !isFinal(j)) ?? mine[0] ?? null;
}

// Jobs the agent is in: as a member agent, through an assigned task or on the team.
export function jobsOfAgent(jobs: readonly JobRecord[], agentName: string): JobRecord[] {
  const name = agentName.toLowerCase();
  if (!name) return [];
  const same = (id: string) => id.toLowerCase() === name;
  return jobs.filter((j) => j.agents.some(same) || j.taskAgents.some(same) || j.team.some(same));
}

export function splitHistory(jobs: readonly JobRecord[]): { active: JobRecord[]; history: JobRecord[] } {
  return { active: jobs.filter((j) => !isFinal(j)), history: jobs.filter(isFinal) };
}

const STATE_WORDS: Record<string, MessageDescriptor> = {
  open: msg("Open"),
  running: msg("Running"),
  paused: msg("Paused"),
  reviewing: msg("In review"),
  completed: msg("Completed"),
  failed: msg("Failed"),
  cancelled: msg("Cancelled"),
  draft: msg("Draft"),
  preflight: msg("Getting ready"),
  waiting_approval: msg("Waiting for approval"),
  active: msg("Active"),
  blocked: msg("Blocked"),
  succeeded: msg("Succeeded"),
  abandoned: msg("Abandoned"),
  proposed: msg("Proposed"),
  approved: msg("Approved"),
  denied: msg("Denied"),
  rejected: msg("Rejected"),
  revoked: msg("Revoked"),
  auto_started: msg("Started automatically"),
};

export function stateWord(state: string): string {
  const word = Object.hasOwn(STATE_WORDS, state) ? STATE_WORDS[state] : undefined;
  return t(word ?? msg("Other status"));
}

export function jobChip(job: JobRecord): string {
  if (job.attention.required) return t("Waiting for you");
  if (job.state === "running" || job.state === "open") return t("Working");
  if (job.state === "cancelled") return t("Stopped");
  return stateWord(job.state);
}

export function missionWarns(mission: MissionRecord): boolean {
  return mission.pendingApprovals > 0 || mission.statusDue;
}

export function budgetAmount(domain: string, value: number): string {
  switch (domain) {
    case "cash_usd":
      return formatNumber(value, { style: "currency", currency: "USD" });
    case "compute_credits":
      return t("{credits} credits", {
        credits: formatNumber(value, { minimumFractionDigits: 3, maximumFractionDigits: 3 }),
      });
    case "human_attention":
      return formatNumber(value, { style: "unit", unit: "minute", unitDisplay: "long" });
    default:
      return t("{value, plural, one{# action} other{# actions}}", { value });
  }
}
