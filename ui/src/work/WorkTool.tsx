// An agent's work tool: the jobs it is in, active first and finished ones under History, with
// their controls, a Mission dialog and the agency view. Takes plain props so any window that
// shows an agent's tools can host it.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { emitTo } from "../core/bridge";
import type { FrameStore } from "../frame/store";
import { Trans, msg, t } from "../i18n";
import { OPEN_ROOM_EVENT } from "../rooms/links";
import { AgencyView } from "./AgencyView";
import { MissionDialog } from "./MissionDialog";
import { Chips, Controls } from "./WorkBand";
import { budgetAmount, jobsOfAgent, readJobList, splitHistory, type JobRecord } from "./records";
import "./work.css";

export interface WorkToolProps {
  // The agent's name in the workspace: jobs name it so, and a Mission is led by it.
  agentName: string;
  displayName: string;
  jobs: readonly unknown[];
  error: string | null;
  // Reads the jobs again.
  reload: () => unknown;
}

function Label({ children }: { children?: ComponentChildren }) {
  return <span class="vantor-work-label">{children}</span>;
}

function JobCard({ job, reload }: { job: JobRecord; reload: () => unknown }) {
  const mission = job.mission;
  return (
    <li class="vantor-card vantor-work-card" data-vantor-job={job.id}>
      <div class="vantor-work-band-head">
        <strong class="vantor-work-title">{job.title}</strong>
        <Chips job={job} />
      </div>
      <ul class="vantor-work-facts">
        {job.phase ? (
          <li>
            <Trans
              message={msg("<0>Now: </0><1>{phase}</1>")}
              values={{ phase: job.phase }}
              components={[<Label />, <strong />]}
            />
          </li>
        ) : null}
        {job.milestones ? (
          <li>
            <Trans
              message={msg("<0>Milestones: </0>{done} of {total}")}
              values={{ done: job.milestones.done, total: job.milestones.total }}
              components={[<Label />]}
            />
          </li>
        ) : null}
        {mission?.cash ? (
          <li>
            <Trans
              message={msg("<0>Budget: </0>{budgetLeft} remaining")}
              values={{ budgetLeft: budgetAmount(mission.cash.domain, mission.cash.remaining) }}
              components={[<Label />]}
            />
          </li>
        ) : null}
        {mission && mission.pendingApprovals > 0 ? (
          <li>
            {t("{0, plural, one{# sponsor decision pending} other{# sponsor decisions pending}}", {
              0: mission.pendingApprovals,
            })}
          </li>
        ) : null}
        {mission?.statusDue ? <li>{t("Status update due")}</li> : null}
      </ul>
      <div class="vantor-work-controls">
        {job.roomId ? (
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            onClick={() => void emitTo("main", OPEN_ROOM_EVENT, { roomId: job.roomId })}
          >
            {t("Open Room")}
          </button>
        ) : null}
        <Controls job={job} place="workspace" reload={reload} />
      </div>
    </li>
  );
}

export function WorkTool({ agentName, displayName, jobs, error, reload }: WorkToolProps) {
  const [dialog, setDialog] = useState<"mission" | "agency" | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);
  // The tool reads the jobs when it opens, on top of the frame's own refresh.
  useEffect(() => void reload(), []);
  const { active, history } = splitHistory(jobsOfAgent(readJobList(jobs), agentName));
  const empty = !active.length && !history.length;
  return (
    <section class="vantor-work" data-vantor-view="work-tool">
      <header class="vantor-work-head">
        <h2>
          <Trans
            message={msg("Work with <0>{displayName}</0>")}
            values={{ displayName }}
            components={[<em />]}
          />
        </h2>
        <p class="vantor-work-lede">{t("Ask in Chat to start, change, pause, or stop durable work.")}</p>
        <div class="vantor-work-controls">
          <button
            type="button"
            class="vantor-button vantor-button-primary"
            onClick={() => setDialog("mission")}
          >
            {t("Start Mission")}
          </button>
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            onClick={() => setDialog("agency")}
          >
            {t("Agency")}
          </button>
          <button type="button" class="vantor-button vantor-button-ghost" onClick={() => void reload()}>
            {t("Refresh work")}
          </button>
        </div>
      </header>
      {error ? (
        <p class="vantor-work-error" role="alert">
          {t("Couldn’t load work — {error}", { error })}
        </p>
      ) : null}
      {empty && !error ? (
        <div class="vantor-work-empty">
          <p>{t("No durable work yet")}</p>
          <p>{t("Try “Audit these files and have another Agent review the report.”")}</p>
        </div>
      ) : null}
      {active.length ? (
        <ul class="vantor-work-list">
          {active.map((job) => (
            <JobCard key={job.id} job={job} reload={reload} />
          ))}
        </ul>
      ) : null}
      {history.length ? (
        <details
          class="vantor-work-history"
          open={historyOpen}
          onToggle={(e) => setHistoryOpen((e.currentTarget as HTMLDetailsElement).open)}
        >
          <summary>{t("History ({historyCount})", { historyCount: history.length })}</summary>
          <ul class="vantor-work-list">
            {history.map((job) => (
              <JobCard key={job.id} job={job} reload={reload} />
            ))}
          </ul>
        </details>
      ) : null}
      {dialog === "mission" ? (
        <MissionDialog
          agentName={agentName}
          displayName={displayName}
          onClose={() => setDialog(null)}
          onStarted={() => void reload()}
        />
      ) : null}
      {dialog === "agency" ? <AgencyView onClose={() => setDialog(null)} /> : null}
    </section>
  );
}

// The Work tab of the workbench pane.
export function WorkbenchWork({
  store,
  agentId,
  name,
}: {
  store: FrameStore;
  agentId: string;
  name: string;
}) {
  const fleetName =
    store.agentRoster.rowOf(agentId)?.item.fleetName ??
    store.roster.value.find((r) => r.id === agentId)?.fleetName ??
    "";
  return (
    <WorkTool
      agentName={fleetName}
      displayName={name}
      jobs={store.jobs.value}
      error={store.jobsError.value}
      reload={() => store.loadJobs()}
    />
  );
}
