// What an agent is doing, as the workbench's strip shows it: the last steps of the turn running
// here or mirrored from another device.
import { taskLine } from "../agents/availability";
import type { ChatThread } from "../chat/records";
import { t } from "../i18n";

export const STRIP_STEPS = 6;

export interface Doing {
  // A turn runs here or on another device: stop reaches it.
  running: boolean;
  stopping: boolean;
  // Oldest first; the last is the current one.
  steps: string[];
}

export function doingOf(thread: ChatThread | null): Doing {
  if (!thread) return { running: false, stopping: false, steps: [] };
  let raw: readonly unknown[] = [];
  let stopping = false;
  let running = false;
  if (thread.streaming) {
    running = true;
    raw = thread.liveSteps;
    stopping = thread.stopping;
  } else if (thread.mirror) {
    running = true;
    const steps = thread.mirror["steps"];
    raw = Array.isArray(steps) ? steps : [];
    stopping = thread.mirror.status === t("stopping…");
  }
  const steps = raw
    .map((s) => (typeof s === "string" ? taskLine(s) : null))
    .filter((s): s is string => s !== null)
    .slice(-STRIP_STEPS);
  return { running, stopping, steps };
}
