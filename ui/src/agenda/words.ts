// What an agenda row says: its title, why it is there, its status word and its action labels.
import { t } from "../i18n";
import type { AgendaAction, AgendaItem } from "./parse";

const UNFINISHED_EXACT = new Set([
  "failed",
  "error",
  "not_claimed",
  "not_in_flight",
  "mode_not_live",
  "agency_kernel_unavailable",
]);

// Whether a finished item's status says it did not get to the end.
export function didNotFinish(status: string | null): boolean {
  if (!status) return false;
  return (
    UNFINISHED_EXACT.has(status) ||
    status.startsWith("blocked") ||
    status.startsWith("deferred_") ||
    status.startsWith("mission_") ||
    status.endsWith("_failed") ||
    status.endsWith("_exhausted") ||
    status.endsWith("_refused")
  );
}

const isMeeting = (item: AgendaItem) => item.kind.startsWith("meeting");

// A done item that reads "Didn’t finish" (missions and meetings keep their own words).
export function unfinishedDone(item: AgendaItem): boolean {
  return item.lane === "done" && item.kind !== "mission" && !isMeeting(item) && didNotFinish(item.status);
}

type RunState = "now" | "done" | "unfinished";

function runTitle(surface: string | null, state: RunState, count: number): string {
  switch (surface) {
    case "a2a":
      if (state === "now") return t("Answering a message");
      return state === "done"
        ? t("{count, plural, one{Answered a message} other{Answered # messages}}", { count })
        : t("{count, plural, one{A message} other{# messages}}", { count });
    case "room":
      if (state === "now") return t("Answering in a Room");
      return state === "done"
        ? t("{count, plural, one{Answered in a Room} other{Answered # times in Rooms}}", { count })
        : t("{count, plural, one{A request in a Room} other{# requests in Rooms}}", { count });
    case "realtime":
      if (state === "now") return t("Talking with someone");
      return state === "done"
        ? t("{count, plural, one{Talked with someone} other{Talked with people # times}}", { count })
        : t("{count, plural, one{A conversation} other{# conversations}}", { count });
    case "peer":
      if (state === "now") return t("Helping another Agent");
      return state === "done"
        ? t("{count, plural, one{Helped another Agent} other{Helped other Agents # times}}", { count })
        : t("{count, plural, one{A request from another Agent} other{# requests from other Agents}}", {
            count,
          });
    default:
      if (state === "now") return t("Working on a request");
      return state === "done"
        ? t("{count, plural, one{Finished a request} other{Finished # requests}}", { count })
        : t("{count, plural, one{A request} other{# requests}}", { count });
  }
}

export function titleOf(item: AgendaItem): string {
  switch (item.titleCode) {
    case "run": {
      if (item.status === "recovery_required") return runTitle(item.surface, "unfinished", 1);
      if (item.lane === "done")
        return runTitle(item.surface, didNotFinish(item.status) ? "unfinished" : "done", item.repeats);
      return runTitle(item.surface, "now", 1);
    }
    case "your_reminder":
      return t("A reminder you asked for");
    case "mail_delivery":
      return t("Checking new mail");
    case "oversight_watch":
      return t("Keeping an eye on things");
    case "unsettled_runs":
      return t("{count, plural, one {A request stopped partway} other {# requests stopped partway}}", {
        count: item.count ?? item.repeats,
      });
  }
  if (item.kind === "meeting_notes") return t("Notes from {title}", { title: item.title });
  return item.title;
}

export interface Viewer {
  // Whether the person looking owns the agent.
  owner: boolean;
  nameOf: (agent: string) => string;
}

export function whyOf(item: AgendaItem, viewer: Viewer): string | null {
  const name = viewer.nameOf(item.agent);
  switch (item.source) {
    case "role":
      return item.roleName ? t("From {role}", { role: item.roleName }) : t("Part of its job");
    case "owner":
      return viewer.owner ? t("You asked") : t("Someone on your team asked");
    case "self":
      return item.kind === "idea" ? t("{name}’s own idea", { name }) : t("Set up by {name}", { name });
    case "operator":
      return t("Set up by Vantor");
    case "mission":
      return t("Part of a bigger goal");
    case "mail":
      return t("From the inbox");
    case "person":
      return t("Someone asked");
    case "meeting":
      return t("You sent it");
  }
  return null;
}

const CHECKED = new Set(["all_clear", "quiet", "nothing_found"]);
export const isAllClear = (status: string | null) => status !== null && CHECKED.has(status);

const WAITING = new Set(["waiting", "no_room", "waiting_approval", "recovery_required", "blocked"]);
export const waitsOnSomething = (item: AgendaItem) => item.status !== null && WAITING.has(item.status);

function meetingStatus(item: AgendaItem): string | null {
  switch (item.status) {
    case "scheduled":
      return item.meeting?.mode === "notes" ? t("By phone · Taking notes") : t("By phone · Taking part");
    case "calling_in":
      return t("Calling in");
    case "in_meeting":
      return t("In the meeting");
    case "waiting":
      return t("Waiting to be let in");
    case "notes":
      return t("Notes are ready");
    case "ended":
      return t("Ended");
    case "failed":
      return t("Couldn’t join");
  }
  return null;
}

export function statusOf(item: AgendaItem, nameOf: (agent: string) => string): string | null {
  if (item.waitsForWake && item.lane === "coming_up")
    return t("Waits until {name} is awake", { name: nameOf(item.agent) });
  if (isMeeting(item)) {
    const word = meetingStatus(item);
    if (word) return word;
  }
  if (unfinishedDone(item)) return t("Didn’t finish");
  switch (item.status) {
    case "paused":
      return t("Paused");
    case "waiting":
      return t("Waiting for a connection");
    case "no_room":
      return t("Waiting: the schedule is full");
    case "failed":
    case "error":
      return item.lane === "coming_up" ? t("Last check failed") : t("Didn’t finish");
    case "waiting_approval":
      return t("Waiting for approval");
    case "recovery_required":
      return t("Needs a look");
    case "blocked":
      if (item.kind === "mission") return item.lane === "needs_you" ? t("Waiting for you") : t("On hold");
      return null;
    case "canceled":
    case "cancelled":
    case "stopped":
      return t("Stopped");
    case "all_clear":
    case "quiet":
    case "nothing_found":
      return t("Checked, all clear");
    case "running":
      return item.lane === "working_on" ? null : t("Working on it");
  }
  return null;
}

export function actionLabel(action: AgendaAction, lane: string): string {
  switch (action) {
    case "pause":
      return t("Pause");
    case "resume":
      return t("Resume");
    case "run_now":
      return t("Run now");
    case "stop":
      return t("Stop");
    case "edit":
      return t("Edit");
    case "open":
      return lane === "needs_you" ? t("Review") : t("Open");
    case "watch":
      return t("Watch");
    case "change":
      return t("Change");
    case "dont_join":
      return t("Don’t join");
  }
}
