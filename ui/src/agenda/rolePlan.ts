// "My plan for you": what an agent started and watches under its roles, read from a chat part.
import { consolePath } from "../account/consolePages";
import { isJsonObject } from "../errors/nativeErrors";
import { t } from "../i18n";

export const PLAN_LIST_CAP = 20;
export const PLAN_PROJECTS_CAP = 5;

export interface PlanRole {
  id: string;
  name: string;
  groupId: string | null;
}
export interface PlanEntry {
  id: string;
  label: string;
  when: string | null;
  roleId: string | null;
  enabled: boolean;
}
export interface PlanConnect {
  connector: string;
  why: string | null;
}
export interface RolePlan {
  roles: PlanRole[];
  started: PlanEntry[];
  watching: PlanEntry[];
  connect: PlanConnect[];
  firstProjects: string[];
}

const str = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : null);
const list = (v: unknown, cap: number) => (Array.isArray(v) ? v.slice(0, cap) : []);
const CONNECTOR = /^[a-z0-9_.-]+$/;

function entry(raw: unknown, routine: boolean): PlanEntry | null {
  if (!isJsonObject(raw)) return null;
  const id = (routine ? str(raw["routine_id"]) : null) ?? str(raw["id"]);
  const label = str(raw["label"]);
  if (!id || !label) return null;
  return {
    id,
    label,
    when: str(raw["when"]),
    roleId: str(raw["role_id"]) ?? str(raw["roleId"]),
    enabled: raw["enabled"] !== false,
  };
}

export function parsePlan(raw: unknown): RolePlan | null {
  if (!isJsonObject(raw)) return null;
  const plan: RolePlan = {
    roles: list(raw["roles"], PLAN_LIST_CAP).flatMap((r) => {
      if (!isJsonObject(r)) return [];
      const id = str(r["id"]);
      return id ? [{ id, name: str(r["name"]) ?? id, groupId: str(r["group_id"]) }] : [];
    }),
    started: list(raw["started"], PLAN_LIST_CAP).flatMap((e) => entry(e, true) ?? []),
    watching: list(raw["watching"], PLAN_LIST_CAP).flatMap((e) => entry(e, false) ?? []),
    connect: list(raw["connect"], PLAN_LIST_CAP).flatMap((c) => {
      const connector = isJsonObject(c) ? str(c["connector"]) : null;
      return connector && CONNECTOR.test(connector)
        ? [{ connector, why: str((c as Record<string, unknown>)["why"]) }]
        : [];
    }),
    firstProjects: list(raw["first_projects"] ?? raw["firstProjects"], PLAN_PROJECTS_CAP).flatMap(
      (p) => str(p) ?? [],
    ),
  };
  const empty =
    !plan.started.length && !plan.watching.length && !plan.connect.length && !plan.firstProjects.length;
  return empty ? null : plan;
}

// Equal plans posted again show once.
export function distinctPlans(raws: readonly unknown[]): RolePlan[] {
  const seen = new Set<string>();
  const out: RolePlan[] = [];
  for (const raw of raws) {
    const json = JSON.stringify(raw ?? null);
    if (seen.has(json)) continue;
    seen.add(json);
    const plan = parsePlan(raw);
    if (plan) out.push(plan);
  }
  return out;
}

export function connectorName(connector: string): string {
  switch (connector) {
    case "phone":
    case "sms":
      return t("Phone number");
    case "email":
    case "mailbox":
      return t("Email address");
    case "calendar":
      return t("Calendar");
    case "payments":
      return t("Payments");
    case "google":
    case "google_workspace":
      return "Google Workspace";
    case "microsoft_365":
      return "Microsoft 365";
  }
  return connector
    .split(/[_.-]+/)
    .filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(" ");
}

export type ConnectRoute = { kind: "apps" } | { kind: "web"; path: string };

const WORKSPACE_APPS = new Set(["shopify", "stripe", "payments", "github", "ads", "vercel", "zoom"]);
const CHAT_SETUPS: Record<string, string> = {
  email: "email",
  mailbox: "email",
  google: "google",
  google_workspace: "google",
  google_meet: "google_meet",
  slack: "slack",
  teams: "teams",
};

// Where "Connect" leads for a connector the chat's own setup card does not take; the e-mail setup
// opens the console's chat.
export function connectRoute(connector: string, agent: string): ConnectRoute | null {
  if (connector === "phone" || connector === "sms") return { kind: "apps" };
  if (WORKSPACE_APPS.has(connector)) return { kind: "web", path: "/settings?section=apps" };
  const setup = CHAT_SETUPS[connector];
  if (!setup) return null;
  const path = consolePath(
    ["chat"],
    [
      ["agent", agent],
      ["setup", setup],
    ],
  );
  return path ? { kind: "web", path } : null;
}

export function roleFooterPath(agent: string): string | null {
  const path = consolePath(["agents", agent], [["editor", "jobs"]]);
  return path ? `${path}#jobs` : null;
}
