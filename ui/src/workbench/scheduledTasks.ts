// The scheduled-task commands: adding a task, and the agenda's pause, resume and cancel, which
// name the task by the action path of its agenda item.
import { invoke } from "../core/bridge";
import { describeError, errorText } from "../errors/nativeErrors";
import { t } from "../i18n";
import type { TaskBody } from "./schedule";

export function noAiText(): string {
  return t("This computer has no AI yet, so nothing it schedules would run. Choose how it thinks first.");
}

// What the form says when the service refused the task.
export function addFailureText(error: unknown): string {
  return errorText(error).includes("ai_not_chosen") ? noAiText() : describeError(error);
}

export function addScheduledTask(agentName: string, body: TaskBody): Promise<unknown> {
  return invoke("create_scheduled_task", { agentName, body });
}

const TASK_PATH = /\/scheduled-tasks\/([0-9]+)(\/cancel)?$/;

export interface TaskTarget {
  taskId: number;
  cancel: boolean;
}

// The task an agenda action path names; null unless its id is a safe integer.
export function taskTarget(path: string): TaskTarget | null {
  const m = TASK_PATH.exec(path);
  if (!m) return null;
  const taskId = Number(m[1]);
  if (!Number.isSafeInteger(taskId)) return null;
  return { taskId, cancel: m[2] !== undefined };
}

export type TaskActionResult = { kind: "done"; answer: unknown } | { kind: "unsupported" };

// Runs an agenda action on a scheduled task. Failures of the command reject, as the command does.
export async function runTaskAction(
  agentName: string,
  path: string,
  action: string,
): Promise<TaskActionResult> {
  const target = taskTarget(path);
  if (!target) return { kind: "unsupported" };
  const { taskId } = target;
  const answer = target.cancel
    ? await invoke("cancel_scheduled_task", { agentName, taskId })
    : await invoke("update_scheduled_task", { agentName, taskId, body: { enabled: action === "resume" } });
  return { kind: "done", answer };
}
