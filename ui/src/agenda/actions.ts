// What a row offers, where each action goes, and what the person is told afterwards.
import { consolePath, isConsolePath } from "../account/consolePages";
import { invoke } from "../core/bridge";
import { describeError, errorCode, machineCode } from "../errors/nativeErrors";
import { t } from "../i18n";
import { runTaskAction } from "../workbench/scheduledTasks";
import type { AgendaAction, AgendaItem } from "./parse";
import { NoRoleGroup, setRoleSwitch } from "./roles";

export const UNSUPPORTED = "agenda.action_unsupported";

export class AgendaActionError extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

const escaped = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The "p:{agent}:{kind}:{rest}" form of an id, when it is one for this item's agent.
function ownId(item: AgendaItem, kind: string): string | null {
  const m = new RegExp(`^p:${escaped(item.agent)}:${kind}:(.+)$`).exec(item.id);
  return m ? (m[1] as string) : null;
}

export function stoppable(item: AgendaItem): boolean {
  if (item.id.startsWith("run:")) return true;
  if (ownId(item, "r") !== null) return false;
  if (item.lane === "working_on" || item.lane === "done") return false;
  return item.source !== "role" && item.routineId === null;
}

export function shownActions(item: AgendaItem): AgendaAction[] {
  const paused = item.status === "paused";
  return item.actions.filter((a) => {
    if (a === "pause") return !paused;
    if (a === "resume") return paused;
    if (a === "stop") return stoppable(item);
    return true;
  });
}

export type Route =
  | { kind: "web"; path: string }
  | { kind: "app_trigger"; triggerId: string; state: "active" | "paused" | null }
  | { kind: "reminder"; agent: string; reminderId: number }
  | { kind: "run"; runId: string }
  | { kind: "role"; watch: boolean; id: string; enabled: boolean }
  | { kind: "task"; taskId: number; cancel: boolean; enabled: boolean }
  | { kind: "unsupported" };

const WHOLE = /^[0-9]+$/;

function taskIdOf(item: AgendaItem): number | null {
  const raw = item.taskId ?? ownId(item, "c:task") ?? (item.id.startsWith("task:") ? item.id.slice(5) : null);
  const text = typeof raw === "number" ? String(raw) : raw;
  if (text === null || !WHOLE.test(text)) return null;
  const id = Number(text);
  return Number.isSafeInteger(id) ? id : null;
}

// Pause, resume, stop, change and don't-join, in the order the item's id decides.
export function routeOf(item: AgendaItem, action: AgendaAction): Route {
  const coming = item.lane === "coming_up";
  if (item.kind === "meeting" && coming && item.meeting) return { kind: "web", path: "/agenda" };
  if (action !== "pause" && action !== "resume" && action !== "stop") return { kind: "unsupported" };
  if (item.id.startsWith("app_trigger:") && item.id.length > 12) {
    const state = action === "stop" ? null : action === "pause" ? "paused" : "active";
    return { kind: "app_trigger", triggerId: item.id.slice(12), state };
  }
  if (item.id.startsWith("page_watch:")) return { kind: "unsupported" };
  const reminder = ownId(item, "c:reminder");
  if (reminder !== null) {
    const n = WHOLE.test(reminder) ? Number(reminder) : 0;
    if (action === "stop" && coming && n > 0 && Number.isSafeInteger(n))
      return { kind: "reminder", agent: item.agent, reminderId: n };
    return { kind: "unsupported" };
  }
  if (item.id.startsWith("run:") && item.id.length > 4) {
    return action === "stop" ? { kind: "run", runId: item.id.slice(4) } : { kind: "unsupported" };
  }
  if (coming && item.source === "role" && item.routineId && action !== "stop")
    return { kind: "role", watch: item.kind === "watch", id: item.routineId, enabled: action === "resume" };
  const taskId = coming ? taskIdOf(item) : null;
  if (taskId !== null)
    return { kind: "task", taskId, cancel: action === "stop", enabled: action === "resume" };
  return { kind: "unsupported" };
}

// Runs a routed action; "web" routes are the caller's to open. Rejects with the command's error,
// or an AgendaActionError for an action that has no route here.
export async function runRoute(item: AgendaItem, route: Route): Promise<void> {
  switch (route.kind) {
    case "app_trigger":
      await invoke("agenda_app_trigger", { triggerId: route.triggerId, state: route.state });
      return;
    case "reminder":
      await invoke("agenda_reminder_stop", { agent: route.agent, reminderId: route.reminderId });
      return;
    case "run":
      await invoke("agenda_run_cancel", { runId: route.runId });
      return;
    case "role":
      await setRoleSwitch(
        item.agent,
        {
          groupId: item.groupId,
          roleId: item.roleId,
          routineId: route.watch ? null : route.id,
          watchId: route.watch ? route.id : null,
        },
        route.enabled,
      );
      return;
    case "task": {
      const path = `/scheduled-tasks/${route.taskId}${route.cancel ? "/cancel" : ""}`;
      const done = await runTaskAction(item.agent, path, route.enabled ? "resume" : "pause");
      if (done.kind === "unsupported") throw new AgendaActionError(UNSUPPORTED);
      return;
    }
    case "web":
      return;
    case "unsupported":
      throw new AgendaActionError(UNSUPPORTED);
  }
}

export function successNote(action: AgendaAction): string | null {
  if (action === "pause") return t("Paused. It won’t run until you resume it.");
  if (action === "resume") return t("Resumed.");
  if (action === "stop") return t("Stopped.");
  return null;
}

export function actionErrorText(error: unknown, name: string): string {
  // A routine whose role is none of the agent's groups cannot be switched from here either.
  const code =
    error instanceof AgendaActionError
      ? error.code
      : error instanceof NoRoleGroup
        ? UNSUPPORTED
        : (errorCode(error) ?? machineCode(error));
  switch (code) {
    case UNSUPPORTED:
      return t("This can’t be changed here. Open it on the web to change it.");
    case "agenda.reminder_being_sent":
      return t("It’s being sent right now, so it can’t be stopped.");
    case "agenda.reminder_stop_unavailable":
      return t("{name} can’t stop this reminder from here yet. Ask {name} in chat to cancel it.", { name });
    case "agenda.agent_busy":
      return t("{name} is busy for a moment. Try again in a few seconds.", { name });
    case "agenda.reminder_stop_failed":
      return t("{name} couldn’t stop this reminder. Ask {name} in chat to cancel it.", { name });
  }
  return describeError(error);
}

// ---- the other actions

export type Target =
  | { kind: "chat"; agent: string; draft?: string }
  | { kind: "screen"; agent: string }
  | { kind: "web"; path: string }
  | { kind: "room"; roomId: string }
  | { kind: "needs"; id: string }
  | { kind: "none" };

function agentPage(agent: string, query: [string, string], hash: string): Target {
  const path = consolePath(["agents", agent], [query]);
  return path ? { kind: "web", path: `${path}${hash}` } : { kind: "none" };
}

// The chat a "/chat?agent=" detail names.
function chatAgent(path: string): string | null {
  if (!path.startsWith("/chat?")) return null;
  const query = path.slice(6).split("#")[0] as string;
  const agent = new URLSearchParams(query).get("agent");
  return agent ? agent : null;
}

export function targetOf(item: AgendaItem, action: AgendaAction, title: string): Target {
  switch (action) {
    case "run_now":
      return { kind: "chat", agent: item.agent, draft: t("Please do this now: {title}", { title }) };
    case "watch":
      return { kind: "screen", agent: item.agent };
    case "edit":
      return item.source === "role" || item.roleId
        ? agentPage(item.agent, ["editor", "jobs"], "#jobs")
        : agentPage(item.agent, ["profile", "agenda"], "#schedule");
    case "open":
      return openTarget(item);
    default:
      return { kind: "none" };
  }
}

export function openTarget(item: AgendaItem): Target {
  // A detail that fails the path rule counts as none.
  const ref = isConsolePath(item.detailRef) ? item.detailRef : null;
  if (ref) {
    const agent = chatAgent(ref);
    if (agent) return { kind: "chat", agent };
    if (!ref.startsWith("/chat?")) return { kind: "web", path: ref };
  }
  if (item.meeting?.roomId) return { kind: "room", roomId: item.meeting.roomId };
  if (item.id.startsWith("needs:") && item.id.length > 6) return { kind: "needs", id: item.id.slice(6) };
  if (item.id.startsWith("run:") && item.id.length > 4) {
    const path = consolePath(["work", "runs", item.id.slice(4)]);
    if (path) return { kind: "web", path };
  }
  const head = item.id.split(":")[0];
  if (head === "mission" || head === "mission-check") return { kind: "web", path: "/missions" };
  if (item.lane === "needs_you" && (item.kind === "mission" || item.kind === "unsettled_runs"))
    return { kind: "needs", id: item.id };
  return agentPage(item.agent, ["profile", "agenda"], "");
}
