// The agent's and the workspace's daily model allowance: the record the cell answers, the notice
// it calls for, and how often to read it again.
import { answerObject, isJsonObject, type JsonObject } from "../errors/nativeErrors";
import { formatNumber } from "../i18n";

export const BUSY_POLL_MS = 60_000;
export const QUIET_POLL_MS = 300_000;
const BUSY_RATIO = 0.5;
const WARNING_RATIO = 0.8;

// Amounts in hundredths of a US dollar.
export interface AllowanceScope {
  used: number;
  limit: number;
  blocked: boolean;
}

export interface Allowance {
  agent: AllowanceScope | null;
  workspace: AllowanceScope | null;
}

export type NoticeKind = "workspace-blocked" | "agent-blocked" | "workspace-warning" | "agent-warning";

export interface Notice {
  kind: NoticeKind;
  scope: AllowanceScope;
}

function scopeOf(limit: unknown, used: unknown, blocked: unknown): AllowanceScope | null {
  if (typeof limit !== "number" || typeof used !== "number") return null;
  if (!Number.isFinite(limit) || !Number.isFinite(used) || limit <= 0) return null;
  return { used, limit, blocked: blocked === true || used >= limit };
}

const first = (o: JsonObject, keys: readonly string[]): unknown => {
  for (const k of keys) if (o[k] !== undefined && o[k] !== null) return o[k];
  return undefined;
};

// The answer is the record's JSON text; anything unreadable gives no allowance.
export function readAllowance(answer: unknown): Allowance | null {
  const value = answerObject(answer);
  if (!value) return null;
  const ws = isJsonObject(value["workspace"]) ? value["workspace"] : null;
  return {
    agent: scopeOf(
      first(value, ["limit_credits", "limit"]),
      first(value, ["effective_used", "used_credits", "used"]),
      value["blocked"],
    ),
    workspace: ws ? scopeOf(ws["limit_credits"], ws["used_credits"], ws["blocked"]) : null,
  };
}

const ratio = (s: AllowanceScope | null): number => (s ? s.used / s.limit : 0);

export function noticeOf(a: Allowance | null): Notice | null {
  if (!a) return null;
  const { agent, workspace } = a;
  if (workspace?.blocked) return { kind: "workspace-blocked", scope: workspace };
  if (agent?.blocked) return { kind: "agent-blocked", scope: agent };
  if (workspace && ratio(workspace) >= WARNING_RATIO && ratio(workspace) >= ratio(agent))
    return { kind: "workspace-warning", scope: workspace };
  if (agent && ratio(agent) >= WARNING_RATIO) return { kind: "agent-warning", scope: agent };
  return null;
}

export function pollDelay(a: Allowance | null): number {
  return Math.max(ratio(a?.agent ?? null), ratio(a?.workspace ?? null)) >= BUSY_RATIO
    ? BUSY_POLL_MS
    : QUIET_POLL_MS;
}

export const isResettable = (n: Notice | null): boolean =>
  n?.kind === "agent-blocked" || n?.kind === "agent-warning";
export const isBlocked = (n: Notice | null): boolean =>
  n?.kind === "agent-blocked" || n?.kind === "workspace-blocked";

export function dollars(cents: number): string {
  return formatNumber(cents / 100, { style: "currency", currency: "USD" });
}

export function percentOf(scope: AllowanceScope): string {
  return formatNumber(Math.min(1, Math.max(0, scope.used / scope.limit)), {
    style: "percent",
    maximumFractionDigits: 0,
  });
}
