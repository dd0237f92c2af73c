// The Agenda: what agents have coming up, are doing and have done, as a list, a day or a week.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { openAccountPage } from "../account/consolePages";
import { agendaMatcher } from "../core/matchers";
import { startStreamAwarePoller } from "../core/poller";
import { readStored, writeStored } from "../core/storage";
import { describeError } from "../errors/nativeErrors";
import { dayLabel, formatDate, formatTime, t } from "../i18n";
import { activeLocale } from "../i18n/runtime";
import { useFrame, type FrameStore } from "../frame/store";
import {
  actionErrorText,
  routeOf,
  runRoute,
  shownActions,
  successNote,
  targetOf,
  type Target,
} from "./actions";
import { dayGrid, type DayGrid } from "./grid";
import { byDay, lanesOf, shownRows, LANE_FOLD_OVER, type AgendaRow, type ListLane } from "./lanes";
import {
  EMPTY_ANSWER,
  VIEW_KEY,
  moveAnchor,
  storedView,
  windowOf,
  type AgendaAction,
  type AgendaAgent,
  type AgendaAnswer,
  type AgendaItem,
  type AgendaView as ViewKind,
} from "./parse";
import { AgendaReader, StaleRead, VISIBLE_POLL_MS, cachedAnswer, type AgendaQuery } from "./read";
import {
  actionLabel as actionLabelFor,
  statusOf,
  titleOf,
  waitsOnSomething,
  whyOf,
  type Viewer,
} from "./words";
import "./agenda.css";
import { useModal } from "../frame/modal";

export interface AgendaReadState {
  answer: AgendaAnswer | null;
  error: unknown;
  reload: () => void;
}

// Reads one window now, then on the poller's rhythm; the cached answer shows at once.
export function useAgendaRead(query: AgendaQuery, intervalMs: number, matchAgent?: string): AgendaReadState {
  const store = useFrame();
  const key = JSON.stringify(query);
  const [state, setState] = useState<{ key: string; answer: AgendaAnswer | null; error: unknown }>(() => ({
    key,
    answer: cachedAnswer(query),
    error: null,
  }));
  const reader = useMemo(() => new AgendaReader(), []);
  const reload = useRef<() => void>(() => {});
  useEffect(() => {
    setState({ key, answer: cachedAnswer(query), error: null });
    const read = () =>
      reader.read(query).then(
        (answer) => setState({ key, answer, error: null }),
        (error: unknown) => {
          if (!(error instanceof StaleRead)) setState((s) => ({ ...s, key, error }));
        },
      );
    reload.current = () => void read();
    return startStreamAwarePoller({
      read,
      intervalMs,
      trust: store.trust,
      ...agendaMatcher(matchAgent),
    });
  }, [key]);
  return { answer: state.answer, error: state.error, reload: () => reload.current() };
}

export function readStateText(answer: AgendaAnswer | null, error: unknown): string | null {
  if (error)
    return answer ? t("Couldn’t refresh the Agenda. Showing what it said before.") : describeError(error);
  return answer ? null : t("Loading the Agenda…");
}

export function agentLine(agent: AgendaAgent, name: string): string | null {
  if (agent.unreachable) return t("Couldn’t reach {name} just now", { name });
  if (agent.resting) return t("Resting · its reminders and jobs wait until you wake it");
  if (agent.asleep) {
    return agent.wakesAtMs !== null
      ? t("Asleep, wakes for its next task at {time}", { time: formatTime(agent.wakesAtMs) })
      : t("Asleep until someone needs it");
  }
  return null;
}

function laneTitle(lane: ListLane): string {
  switch (lane) {
    case "needs_you":
      return t("Needs you");
    case "working_on":
      return t("Working on");
    case "coming_up":
      return t("Coming up");
    case "ideas":
      return t("Ideas");
    case "done":
      return t("Done");
  }
}

function laneEmpty(lane: ListLane): string {
  switch (lane) {
    case "needs_you":
      return t("Nothing needs you.");
    case "working_on":
      return t("Not working on anything right now.");
    case "coming_up":
      return t("Nothing scheduled yet.");
    default:
      return t("Nothing finished in this time yet.");
  }
}

function rosterOf(store: FrameStore, agent: string) {
  return store.roster.value.find((r) => r.fleetName === agent || r.id === agent) ?? null;
}

// Carries out where an action leads outside the Agenda.
export async function openTargetIn(store: FrameStore, target: Target): Promise<void> {
  switch (target.kind) {
    case "chat": {
      const row = rosterOf(store, target.agent);
      if (!row) return;
      if ((await store.open(row.id)) && target.draft) store.chat.setDraft(row.id, target.draft);
      return;
    }
    case "screen": {
      const row = rosterOf(store, target.agent);
      if (row) await store.watch(row.id);
      return;
    }
    case "web":
      return openAccountPage(store, target.path);
    case "room":
      store.openRoom(target.roomId);
      return;
    case "needs":
      store.openNeeds(target.id);
      return;
    case "none":
      return;
  }
}

interface Confirming {
  item: AgendaItem;
  title: string;
}

function Row({
  row,
  viewer,
  onAction,
}: {
  row: AgendaRow;
  viewer: Viewer;
  onAction: (row: AgendaRow, action: AgendaAction) => void;
}) {
  const { item } = row;
  const why = whyOf(item, viewer);
  const status = statusOf(item, viewer.nameOf);
  const actions = shownActions(item);
  const when = item.atMs !== null ? formatTime(item.atMs) : null;
  const title =
    actions.length === 1 && actions[0] === "open" ? (
      <button type="button" class="vantor-link vantor-agenda-title" onClick={() => onAction(row, "open")}>
        {row.title}
      </button>
    ) : (
      <span class="vantor-agenda-title">{row.title}</span>
    );
  return (
    <li class="vantor-agenda-row" data-agenda-id={item.id} data-agenda-lane={item.lane}>
      <div class="vantor-agenda-row-main">
        {when && <time class="vantor-agenda-when-at">{when}</time>}
        {waitsOnSomething(item) && <span class="vantor-agenda-marker" aria-hidden="true" />}
        {title}
        {item.isNew && <span class="vantor-agenda-new">{t("New")}</span>}
      </div>
      <div class="vantor-agenda-row-info">
        {why && <span class="vantor-agenda-why">{why}</span>}
        {status && <span class="vantor-agenda-status">{status}</span>}
        {row.fold && <span class="vantor-agenda-fold">{row.fold}</span>}
      </div>
      {item.waitingFor && (
        <p class="vantor-agenda-needs">{t("What it needs: {need}", { need: item.waitingFor })}</p>
      )}
      {actions.length > 0 && !(actions.length === 1 && actions[0] === "open") && (
        <div class="vantor-agenda-actions">
          {actions.map((a) => (
            <button
              key={a}
              type="button"
              class="vantor-button vantor-button-secondary"
              onClick={() => onAction(row, a)}
            >
              {actionLabelFor(a, item.lane)}
            </button>
          ))}
        </div>
      )}
    </li>
  );
}

function Lane({
  lane,
  rows,
  viewer,
  onAction,
}: {
  lane: ListLane;
  rows: AgendaRow[];
  viewer: Viewer;
  onAction: (row: AgendaRow, action: AgendaAction) => void;
}) {
  const [all, setAll] = useState(false);
  const shown = shownRows(rows, all);
  const list = (rs: AgendaRow[]) => (
    <ul class="vantor-agenda-rows">
      {rs.map((r) => (
        <Row key={r.key} row={r} viewer={viewer} onAction={onAction} />
      ))}
    </ul>
  );
  return (
    <section class="vantor-agenda-lane" data-agenda-lane={lane}>
      <h2>{laneTitle(lane)}</h2>
      {rows.length === 0 ? (
        <p class="vantor-agenda-empty">{laneEmpty(lane)}</p>
      ) : lane === "coming_up" ? (
        byDay(shown).map((g) => (
          <div key={String(g.dayMs)} class="vantor-agenda-day">
            <h3>{g.dayMs === null ? t("Any time") : dayHeading(g.dayMs)}</h3>
            {list(g.rows)}
          </div>
        ))
      ) : (
        list(shown)
      )}
      {rows.length > LANE_FOLD_OVER && (
        <button type="button" class="vantor-link" onClick={() => setAll(!all)}>
          {all ? t("Show fewer") : t("Show all {count}", { count: rows.length })}
        </button>
      )}
    </section>
  );
}

// Today, tomorrow and yesterday by the locale's word, else weekday, month and day.
function dayHeading(dayMs: number): string {
  const today = new Date(new Date().toDateString()).getTime();
  const locale = activeLocale() ?? undefined;
  const days = Math.round((dayMs - today) / 86_400_000);
  if (days === 1) {
    const word = new Intl.RelativeTimeFormat(locale, { numeric: "auto" }).format(1, "day");
    return word.charAt(0).toLocaleUpperCase(locale) + word.slice(1);
  }
  return dayLabel(dayMs, Date.now(), locale);
}

function DayColumn({
  dayMs,
  grid,
  span,
  onOpenDay,
}: {
  dayMs: number;
  grid: DayGrid;
  // The hours every day of the view shows, so that the days line up.
  span: [number, number];
  onOpenDay: () => void;
}) {
  const [firstHour, lastHour] = span;
  const hours = lastHour - firstHour;
  const top = (ms: number) => ((ms - dayMs) / 3_600_000 - firstHour) / hours;
  const pct = (x: number) => `${Math.max(0, Math.min(1, x)) * 100}%`;
  const width = 100 / (grid.columns + (grid.overflow.length ? 1 : 0));
  return (
    <div
      class="vantor-agenda-grid-day"
      data-agenda-day={formatDate(dayMs, { weekday: "short", day: "numeric" })}
    >
      <h3>{formatDate(dayMs, { weekday: "short", month: "short", day: "numeric" })}</h3>
      {grid.anyTime.length > 0 && (
        <ul class="vantor-agenda-anytime" aria-label={t("Any time")}>
          {grid.anyTime.map((i) => (
            <li key={i.id}>{titleOf(i)}</li>
          ))}
        </ul>
      )}
      {!grid.blocks.length && !grid.anyTime.length && !grid.overflow.length && (
        <p class="vantor-agenda-empty">{t("Nothing on this day.")}</p>
      )}
      <div class="vantor-agenda-hours" style={{ height: `${hours * 2.5}rem` }}>
        {grid.blocks.map((b) => (
          <div
            key={b.item.id}
            class="vantor-agenda-block"
            style={{
              top: pct(top(b.startMs)),
              height: pct(top(b.endMs) - top(b.startMs)),
              insetInlineStart: `${b.column * width}%`,
              width: `${width}%`,
            }}
          >
            {titleOf(b.item)}
            {b.repeats > 1
              ? ` · ${t("{count, plural, one {ran # time} other {ran # times}}", { count: b.repeats })}`
              : ""}
          </div>
        ))}
        {grid.overflow.map((o) => (
          <button
            key={o.startMs}
            type="button"
            class="vantor-agenda-block vantor-agenda-more"
            style={{ top: pct(top(o.startMs)), insetInlineEnd: "0", width: `${width}%` }}
            aria-label={t(
              "{count, plural, one {# more at this time. Open the day} other {# more at this time. Open the day}}",
              { count: o.count },
            )}
            onClick={onOpenDay}
          >
            {t("+{count}", { count: o.count })}
          </button>
        ))}
      </div>
    </div>
  );
}

export interface AgendaProps {
  // One agent's agenda (the workbench tab), else everyone's with a filter.
  agent?: string;
  onClose?: () => void;
  // A change reads again at once (a task was just added).
  refresh?: number;
}

export function AgendaView({ agent, onClose, refresh }: AgendaProps) {
  const store = useFrame();
  const phone = store.platform.value.mobile;
  const [view, setView] = useState<ViewKind>(() => storedView(readStored(VIEW_KEY), phone));
  const [anchor, setAnchor] = useState(() => Date.now());
  const [chosen, setChosen] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Confirming | null>(null);
  const confirmModal = useModal<HTMLDivElement>(confirming !== null, { close: () => setConfirming(null) });
  const shown = agent ?? chosen;
  const shownView = phone ? "list" : view;
  const win = windowOf(shownView, anchor, activeLocale() ?? undefined);
  const query: AgendaQuery = {
    agent: shown,
    from: new Date(win.fromMs).toISOString(),
    to: new Date(win.toMs).toISOString(),
    openRuns: false,
  };
  const { answer, error, reload } = useAgendaRead(query, VISIBLE_POLL_MS, shown ?? undefined);
  useEffect(() => {
    if (refresh) reload();
  }, [refresh]);
  const data = answer ?? EMPTY_ANSWER;
  const nameOf = (name: string) => rosterOf(store, name)?.name ?? name;
  const viewer: Viewer = { owner: true, nameOf };
  const lanes = lanesOf(data.items, Date.now());

  const pickView = (next: ViewKind) => {
    setView(next);
    writeStored(VIEW_KEY, next);
  };

  const run = async (item: AgendaItem, action: AgendaAction) => {
    setNote(null);
    const route = routeOf(item, action);
    if (route.kind === "web") return openAccountPage(store, route.path);
    try {
      await runRoute(item, route);
      setNote(successNote(action));
      reload();
    } catch (e) {
      setNote(actionErrorText(e, nameOf(item.agent)));
    }
  };

  const onAction = (row: AgendaRow, action: AgendaAction) => {
    const { item } = row;
    if (
      action === "pause" ||
      action === "resume" ||
      action === "stop" ||
      action === "change" ||
      action === "dont_join"
    ) {
      if (action === "stop" && item.lane === "coming_up" && routeOf(item, action).kind !== "web") {
        setConfirming({ item, title: row.title });
        return;
      }
      void run(item, action);
      return;
    }
    void openTargetIn(store, targetOf(item, action, row.title));
  };

  const teamAgents = store.roster.value.filter((r) => !(r.computer && r.agent["aiChosen"] === false));
  const needsCount = shown === null ? store.needsCount.value : lanes.needs_you.length;
  const stateText = readStateText(answer, error);

  const days: number[] = [];
  for (
    let d = win.fromMs;
    d < win.toMs;
    d = new Date(new Date(d).getFullYear(), new Date(d).getMonth(), new Date(d).getDate() + 1).getTime()
  )
    days.push(d);
  const itemsOn = (day: number) => {
    const next = new Date(
      new Date(day).getFullYear(),
      new Date(day).getMonth(),
      new Date(day).getDate() + 1,
    ).getTime();
    return data.items.filter((i) => (i.atMs === null ? day === days[0] : i.atMs >= day && i.atMs < next));
  };
  const grids = shownView === "list" ? [] : days.map((d) => [d, dayGrid(itemsOn(d), d)] as const);
  const span: [number, number] = [
    Math.min(...grids.map(([, g]) => g.firstHour)),
    Math.max(...grids.map(([, g]) => g.lastHour)),
  ];

  return (
    <section class="vantor-agenda" data-vantor-view="agenda" aria-label={t("Agenda")}>
      {onClose && (
        <header class="vantor-agenda-top">
          <h1 class="vantor-display">{t("Agenda")}</h1>
          <p>{t("What your Agents have coming up, are doing and have done.")}</p>
          <button type="button" class="vantor-button vantor-button-secondary" onClick={onClose}>
            {t("Close the Agenda")}
          </button>
        </header>
      )}
      <div class="vantor-agenda-controls">
        {!phone && (
          <div role="group" aria-label={t("How to show it")} class="vantor-agenda-views">
            {(["list", "day", "week"] as const).map((v) => (
              <button
                key={v}
                type="button"
                aria-pressed={view === v}
                class="vantor-button vantor-button-secondary"
                onClick={() => pickView(v)}
              >
                {v === "list" ? t("List") : v === "day" ? t("Day") : t("Week")}
              </button>
            ))}
          </div>
        )}
        {shownView !== "list" && (
          <div class="vantor-agenda-nav">
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              onClick={() => setAnchor(Date.now())}
            >
              {t("Today")}
            </button>
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              onClick={() => setAnchor(moveAnchor(shownView, anchor, -1))}
            >
              {t("Earlier")}
            </button>
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              onClick={() => setAnchor(moveAnchor(shownView, anchor, 1))}
            >
              {t("Later")}
            </button>
          </div>
        )}
        {agent === undefined && teamAgents.length > 1 && (
          <label class="vantor-agenda-filter">
            {t("Show the Agenda for")}
            <select
              class="vantor-field"
              value={chosen ?? ""}
              onChange={(e) => setChosen(e.currentTarget.value || null)}
            >
              <option value="">{t("Everyone")}</option>
              {teamAgents.map((r) => (
                <option key={r.id} value={r.fleetName}>
                  {r.name}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      {stateText && (
        <p class="vantor-agenda-state" role="status">
          {stateText}
        </p>
      )}
      {note && (
        <p class="vantor-agenda-said" role="status">
          {note}
        </p>
      )}
      {data.agents.map((a) => {
        const line = agentLine(a, nameOf(a.name));
        return line ? (
          <p key={a.name} class="vantor-agenda-agent">
            {line}
          </p>
        ) : null;
      })}
      {answer && shownView === "list" && (
        <>
          {needsCount > 0 && (
            <p class="vantor-agenda-needs-line">
              {t("{count, plural, one {# thing needs you} other {# things need you}}", { count: needsCount })}{" "}
              <button type="button" class="vantor-link" onClick={() => store.openNeeds()}>
                {t("Review")}
              </button>
            </p>
          )}
          <Lane lane="working_on" rows={lanes.working_on} viewer={viewer} onAction={onAction} />
          <Lane lane="coming_up" rows={lanes.coming_up} viewer={viewer} onAction={onAction} />
          {lanes.ideas.length > 0 && (
            <Lane lane="ideas" rows={lanes.ideas} viewer={viewer} onAction={onAction} />
          )}
          <Lane lane="done" rows={lanes.done} viewer={viewer} onAction={onAction} />
        </>
      )}
      {answer && shownView !== "list" && (
        <div class="vantor-agenda-grid">
          {grids.map(([d, grid]) => (
            <DayColumn
              key={d}
              dayMs={d}
              grid={grid}
              span={span}
              onOpenDay={() => {
                setAnchor(d);
                pickView("day");
              }}
            />
          ))}
        </div>
      )}
      {confirming && (
        <div class="vantor-dialog-backdrop">
          <div
            ref={confirmModal}
            role="alertdialog"
            aria-modal="true"
            class="vantor-dialog vantor-agenda-confirm"
            aria-label={t("Stop this for good?")}
          >
            <h2>{t("Stop this for good?")}</h2>
            <p>
              {t("“{title}” won’t run again. You can ask for it again any time.", {
                title: confirming.title,
              })}
            </p>
            <div class="vantor-dialog-actions">
              <button
                type="button"
                class="vantor-button vantor-button-secondary"
                onClick={() => setConfirming(null)}
              >
                {t("Keep it")}
              </button>
              <button
                type="button"
                class="vantor-button vantor-button-primary"
                onClick={() => {
                  const { item } = confirming;
                  setConfirming(null);
                  void run(item, "stop");
                }}
              >
                {t("Stop")}
              </button>
            </div>
          </div>
        </div>
      )}
    </section>
  );
}
