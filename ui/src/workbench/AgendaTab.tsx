// The Agenda tab of an agent's computer: its head with "New task", the form that adds a
// scheduled task, and the agent's agenda below.
import { useEffect, useId, useRef, useState } from "preact/hooks";
import type { RosterRow } from "../agents/rows";
import { chosenZone, deviceZone, type ChosenZone } from "../core/businessZone";
import { AgendaView } from "../agenda/AgendaView";
import { formatDate, t } from "../i18n";
import { activeLocale } from "../i18n/runtime";
import {
  LAST_DAY_OF_MONTH,
  SCHEDULE_KINDS,
  WEEKDAY_ORDER,
  buildSchedule,
  newDraft,
  taskBody,
  withKind,
  zoneName,
  type ScheduleDraft,
  type ScheduleKind,
} from "./schedule";
import { addFailureText, addScheduledTask, noAiText } from "./scheduledTasks";
import "./agenda.css";

function kindLabel(kind: ScheduleKind): string {
  switch (kind) {
    case "once":
      return t("Once");
    case "daily":
      return t("Every day");
    case "weekdays":
      return t("Weekdays");
    case "weekly":
      return t("Every week");
    case "monthly":
      return t("Every month");
  }
}

// 2024-01-07 was a Sunday.
function weekdayName(weekday: number): string {
  return formatDate(
    Date.UTC(2024, 0, 7 + weekday),
    { weekday: "long", timeZone: "UTC" },
    activeLocale() ?? undefined,
  );
}

function zoneHint(chosen: ChosenZone): string {
  const zone = zoneName(chosen.zone);
  return chosen.business
    ? t("Times are in your business’s time zone ({zone}).", { zone })
    : t("Times are in this device’s time zone ({zone}). Set your business’s time zone in Your business.", {
        zone,
      });
}

const DAYS_OF_MONTH = Array.from({ length: LAST_DAY_OF_MONTH }, (_, i) => i + 1);

function DayChoice({
  label,
  value,
  days,
  onChange,
}: {
  label: string;
  value: number;
  days: Array<[number, string]>;
  onChange: (day: number) => void;
}) {
  return (
    <select
      class="vantor-field"
      aria-label={label}
      value={String(value)}
      onChange={(e) => onChange(Number(e.currentTarget.value))}
    >
      {days.map(([day, text]) => (
        <option key={day} value={String(day)}>
          {text}
        </option>
      ))}
    </select>
  );
}

function KindFields({ draft, onChange }: { draft: ScheduleDraft; onChange: (d: ScheduleDraft) => void }) {
  const time = (
    <input
      type="time"
      class="vantor-field"
      aria-label={t("Time")}
      value={draft.time}
      onInput={(e) => onChange({ ...draft, time: e.currentTarget.value })}
    />
  );
  switch (draft.kind) {
    case "once":
      return (
        <>
          <input
            type="date"
            class="vantor-field"
            aria-label={t("Date")}
            value={draft.date}
            onInput={(e) => onChange({ ...draft, date: e.currentTarget.value })}
          />
          {time}
        </>
      );
    case "weekly":
      return (
        <>
          <DayChoice
            label={t("Day of the week")}
            value={draft.weekday}
            days={WEEKDAY_ORDER.map((d) => [d, weekdayName(d)])}
            onChange={(weekday) => onChange({ ...draft, weekday })}
          />
          {time}
        </>
      );
    case "monthly":
      return (
        <>
          <DayChoice
            label={t("Day of the month")}
            value={draft.dayOfMonth}
            days={DAYS_OF_MONTH.map((d) => [d, String(d)])}
            onChange={(dayOfMonth) => onChange({ ...draft, dayOfMonth })}
          />
          {time}
        </>
      );
    default:
      return time;
  }
}

function TaskForm({ agentName, name, onAdded }: { agentName: string; name: string; onAdded: () => void }) {
  const [chosen, setChosen] = useState<ChosenZone>(() => ({ zone: deviceZone(), business: false }));
  const [known, setKnown] = useState(false);
  const [draft, setDraft] = useState<ScheduleDraft>(() => newDraft(chosen.zone, Date.now()));
  const [prompt, setPrompt] = useState("");
  const [tellMe, setTellMe] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const live = useRef(true);
  const promptId = useId();
  const whenId = useId();
  const tellId = useId();

  useEffect(() => {
    void chosenZone().then((zone) => {
      if (!live.current) return;
      setChosen(zone);
      setKnown(true);
      // "Once" opened before the zone came: its tomorrow is the zone's.
      setDraft((d) => (d.kind === "once" ? withKind(d, "once", zone.zone, Date.now()) : d));
    });
    return () => {
      live.current = false;
    };
  }, []);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (adding) return;
    if (!prompt.trim()) {
      setError(t("Say what {name} should do.", { name }));
      return;
    }
    const built = buildSchedule(draft, chosen.zone, Date.now());
    if (!built.ok) {
      setError(built.error);
      return;
    }
    setAdding(true);
    setError(null);
    try {
      await addScheduledTask(agentName, taskBody(prompt, tellMe, built.schedule));
    } catch (failure) {
      if (live.current) {
        setError(addFailureText(failure));
        setAdding(false);
      }
      return;
    }
    if (live.current) {
      setPrompt("");
      setAdding(false);
    }
    onAdded();
  };

  return (
    <form class="vantor-agenda-form" onSubmit={(e) => void submit(e)} noValidate>
      <label class="vantor-agenda-label" for={promptId}>
        {t("What should {name} do?", { name })}
      </label>
      <textarea
        id={promptId}
        class="vantor-field vantor-agenda-prompt"
        rows={3}
        placeholder={t("e.g. Check the inbox and tell me about anything urgent.")}
        value={prompt}
        onInput={(e) => setPrompt(e.currentTarget.value)}
      />
      <label class="vantor-agenda-label" for={whenId}>
        {t("When?")}
      </label>
      <div class="vantor-agenda-when">
        <select
          id={whenId}
          class="vantor-field"
          value={draft.kind}
          onChange={(e) =>
            setDraft(withKind(draft, e.currentTarget.value as ScheduleKind, chosen.zone, Date.now()))
          }
        >
          {SCHEDULE_KINDS.map((k) => (
            <option key={k} value={k}>
              {kindLabel(k)}
            </option>
          ))}
        </select>
        <KindFields draft={draft} onChange={setDraft} />
      </div>
      {known ? <p class="vantor-agenda-zone">{zoneHint(chosen)}</p> : null}
      <div class="vantor-agenda-tell">
        <span id={tellId}>{t("Tell me the result")}</span>
        <button
          type="button"
          role="switch"
          class="vantor-switch"
          aria-checked={tellMe}
          aria-labelledby={tellId}
          onClick={() => setTellMe(!tellMe)}
        />
      </div>
      <p class="vantor-agenda-note">{t("Off: it keeps the result in its activity without messaging you.")}</p>
      {error ? (
        <p class="vantor-agenda-error" role="alert">
          {error}
        </p>
      ) : null}
      <button type="submit" class="vantor-button vantor-button-primary" disabled={adding || !known}>
        {adding ? t("Adding…") : t("Add to the Agenda")}
      </button>
    </form>
  );
}

// Without a row (a popped-out window holds none) the agent goes by `fleetName`, else `name`.
export function AgendaTab({
  row,
  name,
  fleetName,
}: {
  row: RosterRow | null;
  name: string;
  fleetName?: string;
}) {
  const [open, setOpen] = useState(false);
  const [added, setAdded] = useState(0);
  const agentName = row ? row.item.fleetName || row.name : fleetName || name;
  const noAI = row?.noAI === true;
  return (
    <section class="vantor-agenda-tab" data-vantor-view="workbench-agenda" aria-label={t("Agenda")}>
      <div class="vantor-agenda-head">
        {noAI ? (
          <p class="vantor-agenda-noai">{noAiText()}</p>
        ) : (
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            aria-expanded={open}
            onClick={() => setOpen(!open)}
          >
            {open ? t("Close") : t("New task")}
          </button>
        )}
      </div>
      {open && !noAI ? (
        <TaskForm
          agentName={agentName}
          name={name}
          onAdded={() => {
            setAdded((n) => n + 1);
            setOpen(false);
          }}
        />
      ) : null}
      <AgendaView agent={agentName} refresh={added} />
    </section>
  );
}
