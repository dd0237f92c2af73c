// Pausing, resuming and stopping a job or its Mission from a Room's band or the work tool.
// The stop texts go onto the work's record, which other people read, so they stay in English.
import { alertDialog, confirmDialog } from "../app/dialogs";
import { invoke } from "../core/bridge";
import { describeError } from "../errors/readers";
import { msg, t } from "../i18n";
import type { JobRecord } from "./records";

export type Control = "pause" | "resume" | "stop";
export type Place = "room" | "workspace";

const MISSION_CONCLUSIONS: Record<Place, string> = {
  room: "Stopped by the sponsor from the shared Room.",
  workspace: "Stopped by the sponsor from the Agent workspace.",
};

const JOB_REASONS: Record<Place, string> = {
  room: "Stopped by the user from the shared Room.",
  workspace: "Stopped by the user from the Agent workspace.",
};

const NO_VERSION = msg("This Mission has no version to act on.");

const MISSION_STATES: Record<Control, string> = { pause: "paused", resume: "active", stop: "cancelled" };

function send(job: JobRecord, control: Control, place: Place): Promise<unknown> {
  const mission = job.mission;
  if (mission) {
    if (mission.version === null) return Promise.reject(new Error(t(NO_VERSION)));
    return invoke("set_mission_state", {
      missionId: mission.id,
      state: MISSION_STATES[control],
      expectedVersion: mission.version,
      conclusion: control === "stop" ? MISSION_CONCLUSIONS[place] : null,
    });
  }
  if (control === "stop") return invoke("stop_job", { jobId: job.id, reason: JOB_REASONS[place] });
  return invoke("pause_job", { jobId: job.id, paused: control === "pause" });
}

// Confirms a stop, sends the change, then re-reads the jobs; a failure is shown in a dialog.
// Answers whether the change went through.
export async function runControl(
  job: JobRecord,
  control: Control,
  place: Place,
  reload: () => unknown,
): Promise<boolean> {
  if (control === "stop") {
    const sure = await confirmDialog({
      message: t("Stop “{title}”? Completed outputs and history will be preserved.", { title: job.title }),
      confirmLabel: t("Stop"),
      danger: true,
    });
    if (!sure) return false;
  }
  try {
    await send(job, control, place);
  } catch (error) {
    void alertDialog({ title: t("Couldn’t update this work"), message: describeError(error) });
    return false;
  }
  void reload();
  return true;
}
