// The job that belongs to the open Room, as a band above its transcript.
import { useState } from "preact/hooks";
import type { FrameStore } from "../frame/store";
import { Trans, formatList, msg, t } from "../i18n";
import { runControl, type Control, type Place } from "./actions";
import {
  budgetAmount,
  hasControls,
  isPaused,
  jobChip,
  jobOfRoom,
  missionWarns,
  readJobList,
  stateWord,
  type JobRecord,
} from "./records";
import "./work.css";

export function Chips({ job }: { job: JobRecord }) {
  const mission = job.mission;
  return (
    <span class="vantor-work-chips">
      <span class={job.attention.required ? "vantor-pill vantor-pill-sulphur" : "vantor-pill"}>
        {jobChip(job)}
      </span>
      {mission ? (
        <span
          class={missionWarns(mission) ? "vantor-pill vantor-pill-sulphur" : "vantor-pill"}
          data-vantor-mission-chip=""
        >
          {t("Mission · {missionState}", { missionState: stateWord(mission.state) })}
        </span>
      ) : null}
    </span>
  );
}

// Resume or Pause, and Stop; nothing for finished work.
export function Controls({ job, place, reload }: { job: JobRecord; place: Place; reload: () => unknown }) {
  const [busy, setBusy] = useState(false);
  if (!hasControls(job)) return null;
  const run = async (control: Control) => {
    setBusy(true);
    try {
      await runControl(job, control, place, reload);
    } finally {
      setBusy(false);
    }
  };
  const paused = isPaused(job);
  return (
    <span class="vantor-work-controls">
      <button
        type="button"
        class="vantor-button vantor-button-secondary"
        disabled={busy}
        onClick={() => void run(paused ? "resume" : "pause")}
      >
        {paused ? t("Resume") : t("Pause")}
      </button>
      <button
        type="button"
        class="vantor-button vantor-button-danger"
        disabled={busy}
        onClick={() => void run("stop")}
      >
        {t("Stop")}
      </button>
    </span>
  );
}

function BandFacts({ job }: { job: JobRecord }) {
  const mission = job.mission;
  const facts = [];
  if (job.phase)
    facts.push(
      <Trans message={msg("Now: <0>{phase}</0>")} values={{ phase: job.phase }} components={[<strong />]} />,
    );
  if (job.milestones)
    facts.push(
      t("{total, plural, one{{done} of # milestone} other{{done} of # milestones}}", {
        done: job.milestones.done,
        total: job.milestones.total,
      }),
    );
  if (job.agents.length) facts.push(formatList(job.agents));
  if (mission?.cash)
    facts.push(
      t("{budgetLeft} budget remaining", {
        budgetLeft: budgetAmount(mission.cash.domain, mission.cash.remaining),
      }),
    );
  if (mission && mission.pendingApprovals > 0)
    facts.push(
      t("{0, plural, one{# decision pending} other{# decisions pending}}", { 0: mission.pendingApprovals }),
    );
  return (
    <ul class="vantor-work-facts">
      {facts.map((f, i) => (
        <li key={i}>{f}</li>
      ))}
    </ul>
  );
}

export function WorkBand({ store, roomId }: { store: FrameStore; roomId: string }) {
  const job = jobOfRoom(readJobList(store.jobs.value), roomId);
  if (!job) return null;
  return (
    <section class="vantor-work-band" data-vantor-view="work-band" aria-label={t("Work in this Room")}>
      <div class="vantor-work-band-head">
        <strong class="vantor-work-title">{job.title}</strong>
        <Chips job={job} />
        <Controls job={job} place="room" reload={() => store.loadJobs()} />
      </div>
      <BandFacts job={job} />
      {job.attention.required && (job.attention.reason || job.attention.action) ? (
        <p class="vantor-work-attention">
          {job.attention.reason ? <span>{job.attention.reason}</span> : null}
          {job.attention.action ? <span>{job.attention.action}</span> : null}
        </p>
      ) : null}
    </section>
  );
}
