// An agent's roles, read once per page, and the group a routine or watch belongs to.
import { invoke } from "../core/bridge";
import { isJsonObject } from "../errors/nativeErrors";

export interface AgentRole {
  groupId: string;
  roleId: string;
  starterId: string | null;
  name: string;
}

const str = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : null);

export function parseRoles(raw: unknown): AgentRole[] {
  const list = isJsonObject(raw) && Array.isArray(raw["roles"]) ? raw["roles"] : [];
  return list.flatMap((r) => {
    if (!isJsonObject(r)) return [];
    const groupId = str(r["group_id"]);
    if (!groupId) return [];
    const starterId = str(r["starter_id"]);
    return [
      {
        groupId,
        roleId: str(r["role_id"]) ?? starterId ?? groupId,
        starterId,
        name: str(r["name"]) ?? groupId,
      },
    ];
  });
}

const roles = new Map<string, Promise<AgentRole[]>>();

export function agentRoles(agent: string): Promise<AgentRole[]> {
  let read = roles.get(agent);
  if (!read) {
    read = invoke("agent_roles_list", { agent }).then(parseRoles, (error: unknown) => {
      roles.delete(agent);
      throw error;
    });
    roles.set(agent, read);
  }
  return read;
}

export function forgetRoles(): void {
  roles.clear();
}

// The group named, else the one whose role or starter id matches; only one of the agent's own.
export function groupFor(list: AgentRole[], groupId: string | null, roleId: string | null): string | null {
  if (groupId) return list.some((r) => r.groupId === groupId) ? groupId : null;
  if (!roleId) return null;
  return (
    list.find((r) => r.roleId === roleId || r.starterId === roleId || r.groupId === roleId)?.groupId ?? null
  );
}

export class NoRoleGroup extends Error {
  constructor() {
    super("no role group");
  }
}

// Turns one routine or watch on or off.
export async function setRoleSwitch(
  agent: string,
  target: {
    groupId: string | null;
    roleId: string | null;
    routineId?: string | null;
    watchId?: string | null;
  },
  enabled: boolean,
): Promise<unknown> {
  const groupId = groupFor(await agentRoles(agent), target.groupId, target.roleId);
  if (!groupId) throw new NoRoleGroup();
  const watch = target.watchId ?? null;
  return invoke("role_switch_set", {
    groupId,
    routineId: watch ? null : (target.routineId ?? null),
    watchId: watch,
    enabled,
  });
}
