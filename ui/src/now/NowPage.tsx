// The main window's home: what needs the person, who waits and works, Rooms with news, the rest
// of the team and the brief. It reads nothing of its own; the frame's lists feed it.
import { useEffect, useState } from "preact/hooks";
import { initials, firstName } from "../account/avatar";
import { Brief } from "../agenda/Brief";
import type { RosterRow } from "../agents/rows";
import { AgentFace } from "../desktop/avatars";
import { isPhoneLayout } from "../frame/layout";
import type { FrameStore } from "../frame/store";
import { Trans, msg, t } from "../i18n";
import { forgetStaleHide, hideForToday, keptHidden, railView, showAgain, type RailView } from "../needs/rail";
import {
  actionWord,
  agentGroups,
  badgeText,
  cardText,
  greeting,
  headerLine,
  NOW_CARDS,
  phoneSummary,
  roomsWithNews,
  taskAfterName,
  workedFor,
  type AgentGroups,
} from "./now";
import { isArchived, titleOf } from "../rooms/records";
import { lazyView } from "../app/lazyView";
import "./now.css";

// The deck's cards in the page itself; the module comes with the full-screen deck's.
const NeedsDeck = lazyView(() => import("../needs/deck/Deck").then((m) => m.NeedsDeck));

// The clock's words count in minutes.
export const NOW_TICK_MS = 30_000;

export interface NowPageProps {
  store: FrameStore;
  now?: () => number;
  // Null follows the window.
  phone?: boolean | null;
}

function usePhone(given: boolean | null | undefined): boolean {
  const [phone, setPhone] = useState(() => isPhoneLayout());
  useEffect(() => {
    if (given != null) return;
    const update = () => setPhone(isPhoneLayout());
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, [given]);
  return given ?? phone;
}

function useClock(now: () => number): number {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), NOW_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now();
}

// When the running turn of the agent began, as far as this window saw it start.
function workStart(store: FrameStore, agentId: string): number | null {
  if (!store.replying.value.has(agentId)) return null;
  let start: number | null = null;
  for (const send of store.chat.inFlight.values())
    if (send.agentId === agentId && (start === null || send.startedAt > start)) start = send.startedAt;
  return start === null ? null : start * 1000;
}

interface PageState {
  at: number;
  now: () => number;
  view: RailView;
  groups: AgentGroups;
  nameOf: (agent: string) => string;
}

function pageState(store: FrameStore, at: number, now: () => number): PageState {
  const queue = store.needsQueue;
  void queue.counts.value;
  const view = railView(
    { items: queue.items.value, missions: queue.missions.value, stuck: queue.stuck.value },
    at,
    queue.serverSnoozed.value,
    queue.localSnoozed.value,
  );
  const rows = store.agentRoster.rows.value;
  const nameOf = (agent: string) =>
    rows.find((r) => r.item.fleetName === agent || r.item.id === agent)?.name ?? "";
  return { at, now, view, groups: agentGroups(rows), nameOf };
}

export function NowPage({ store, now = Date.now, phone: given = null }: NowPageProps) {
  const phone = usePhone(given);
  const at = useClock(now);
  const state = pageState(store, at, now);
  return phone ? <PhoneNow store={store} state={state} /> : <DesktopNow store={store} state={state} />;
}

// ---- desktop

function DesktopNow({ store, state }: { store: FrameStore; state: PageState }) {
  const status = store.status.value;
  const first = firstName(status?.name, status?.email);
  const { at, groups } = state;
  return (
    <section class="vantor-now" data-vantor-view="now" aria-label={t("Now")}>
      <header class="vantor-now-head">
        <p class="vantor-now-date">{headerLine(at)}</p>
        <h1 class="vantor-display">{greeting(new Date(at).getHours(), first)}</h1>
      </header>
      <NeedsSection store={store} state={state} />
      {groups.waiting.length ? (
        <section class="vantor-now-section vantor-now-waiting" aria-label={t("Waiting in chats")}>
          <h2>{t("Waiting in chats")}</h2>
          <ul>
            {groups.waiting.map((row) => (
              <li key={row.item.id}>
                <button type="button" class="vantor-now-row" onClick={() => void store.open(row.item.id)}>
                  <Face row={row} />
                  <span>
                    <Trans
                      message={msg(
                        "<0><1>{name}</1> needs you</0> · one step to finish before they can continue",
                      )}
                      values={{ name: row.name }}
                      components={[<strong />, <bdi />]}
                    />
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <section class="vantor-now-section vantor-now-working" aria-label={t("Working now")}>
        <h2>{t("Working now")}</h2>
        {groups.working.length ? (
          <ul>
            {groups.working.map((row) => {
              const task = taskAfterName(row.status.sentence);
              return (
                <li key={row.item.id}>
                  <button type="button" class="vantor-now-row" onClick={() => void store.open(row.item.id)}>
                    <Face row={row} />
                    <span class="vantor-now-row-text">
                      <bdi class="vantor-now-name">{row.name}</bdi>
                      {task.joiner}
                      <bdi>{task.text}</bdi>
                    </span>
                    <span class="vantor-now-elapsed">{workedFor(workStart(store, row.item.id), at)}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        ) : (
          <p class="vantor-now-empty">{t("Nobody is working right now.")}</p>
        )}
      </section>
      <RoomsNews store={store} />
      <TeamChips store={store} rows={groups.team} />
      <Brief />
    </section>
  );
}

function NeedsSection({ store, state }: { store: FrameStore; state: PageState }) {
  const [, setHideChanged] = useState(0);
  const queue = store.needsQueue;
  const { at, view, nameOf } = state;
  const n = view.rows.length;
  const ids = view.rows.map((r) => r.id);
  const idsKey = ids.join("\n");
  useEffect(() => forgetStaleHide("now", ids, at), [idsKey, at]);
  const others =
    view.others > 0 ? (
      <button
        type="button"
        class="vantor-button vantor-button-link"
        title={t("Decisions someone else in your workspace makes")}
        onClick={() => store.openNeeds()}
      >
        {t("Waiting on others · {waitingCount}", { waitingCount: view.others })}
      </button>
    ) : null;
  if (n === 0) {
    if (!queue.loaded.value) return null;
    return (
      <section class="vantor-now-section vantor-now-needs" aria-label={t("Needs you")}>
        <p class="vantor-now-clear">{t("Nothing needs you.")}</p>
        <p class="vantor-now-empty">{t("Your Agents will ask here when they need you.")}</p>
        {others}
      </section>
    );
  }
  if (keptHidden("now", ids, at)) {
    return (
      <button
        type="button"
        class="vantor-button vantor-button-link vantor-now-again"
        title={t("Show what needs you again")}
        onClick={() => {
          showAgain("now");
          setHideChanged((v) => v + 1);
        }}
      >
        {t("Needs you · {n}", { n })}
      </button>
    );
  }
  return (
    <section class="vantor-now-section vantor-now-needs" aria-label={t("Needs you")}>
      <div class="vantor-now-section-head">
        <h2>
          <Trans
            message={msg("Needs you <0>{n}</0>")}
            values={{ n }}
            components={[<span class="vantor-pill vantor-pill-sulphur vantor-numeric" />]}
          />
        </h2>
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          title={t("Hide these until tomorrow, or until something new needs you")}
          onClick={() => {
            hideForToday("now", ids, at);
            setHideChanged((v) => v + 1);
          }}
        >
          {t("Hide for today")}
        </button>
      </div>
      <NeedsDeck form="embedded" now={state.now} />
      {n > NOW_CARDS ? (
        <button type="button" class="vantor-button vantor-button-link" onClick={() => store.openNeeds()}>
          {t("See all {n}", { n })}
        </button>
      ) : null}
    </section>
  );
}

function RoomsNews({ store }: { store: FrameStore }) {
  const news = roomsWithNews(store.rooms.value, store.roomUnread.value, store.roomsLive.states.value);
  return (
    <section class="vantor-now-section vantor-now-rooms" aria-label={t("Rooms with news")}>
      <h2>{t("Rooms with news")}</h2>
      {news.length ? (
        <ul>
          {news.map((r) => (
            <li key={r.room.id}>
              <button type="button" class="vantor-now-row" onClick={() => store.openRoom(r.room.id)}>
                <span class="vantor-now-row-text">
                  <bdi class="vantor-now-name">{r.title}</bdi>
                  <span class="vantor-now-sub">{r.status}</span>
                </span>
                {r.unread > 0 ? (
                  <span class="vantor-now-elapsed">
                    {t("{0, plural, other{# new since you left}}", { 0: r.unread })}
                  </span>
                ) : null}
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p class="vantor-now-empty">{t("Nothing new in your Rooms.")}</p>
      )}
    </section>
  );
}

function TeamChips({ store, rows }: { store: FrameStore; rows: readonly RosterRow[] }) {
  if (!rows.length) return null;
  return (
    <section class="vantor-now-section vantor-now-team" aria-label={t("Your team")}>
      <h2>{t("Your team")}</h2>
      <ul class="vantor-now-chips">
        {rows.map((row) => (
          <li key={row.item.id}>
            <button
              type="button"
              class="vantor-now-chip"
              aria-label={t("{name}, {state}", { name: row.name, state: row.status.sentence })}
              title={row.status.sentence}
              onClick={() => void store.open(row.item.id)}
            >
              <Face row={row} size={22} />
              <bdi>{row.name}</bdi>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function Face({ row, size = 28 }: { row: RosterRow; size?: number }) {
  return (
    <span aria-hidden="true" class="vantor-now-face">
      <AgentFace id={row.castId} name={row.name} mood={row.status.mood} size={size} />
    </span>
  );
}

// ---- phone

function Badge({ count }: { count: number }) {
  if (count <= 0) return null;
  return (
    <span class="vantor-unread" aria-label={t("{count, plural, other{# new}}", { count })}>
      {badgeText(count)}
    </span>
  );
}

function PhoneNow({ store, state }: { store: FrameStore; state: PageState }) {
  const status = store.status.value;
  const { at, view, groups, nameOf } = state;
  const n = view.rows.length;
  const decisions = view.rows.flatMap((r) => (r.kind === "decision" ? [r] : []));
  const missions = view.rows.flatMap((r) => (r.kind === "mission" ? [r] : []));
  const top = decisions[0];
  const rooms = store.rooms.value.filter((r) => !isArchived(r));
  const roomUnread = rooms.reduce((sum, r) => sum + Math.max(0, store.roomUnread.value[r.id] ?? 0), 0);
  const chats = store.agentRoster.rows.value.filter((r) => !r.computer);
  const open = (row: RosterRow) => void store.open(row.item.id);
  return (
    <section class="vantor-now is-phone" data-vantor-view="now" aria-label={t("Now")}>
      <header class="vantor-now-head">
        <h1 class="vantor-display">{greeting(new Date(at).getHours(), null)}</h1>
        <button
          type="button"
          class="vantor-now-you"
          aria-label={t("You and this device")}
          title={t("You and this device")}
          onClick={() => store.openSheet({ view: "preferences" })}
        >
          {initials(status?.name, status?.email)}
        </button>
      </header>
      <p class="vantor-now-summary">
        {phoneSummary({ waiting: n, working: groups.working.map((r) => r.name), roomUnread })}
      </p>
      {top ? (
        <section class="vantor-now-card vantor-now-phone-needs" aria-label={t("Needs you")}>
          <p class="vantor-now-card-title">
            {t(
              "{mineCount, plural, one{# decision needs you. First: {topName}, {topTitle}} other{# decisions need you. First: {topName}, {topTitle}}}",
              {
                mineCount: decisions.length,
                topName: nameOf(top.item.agent) || t("An Agent"),
                topTitle: top.item.title,
              },
            )}
          </p>
          <p class="vantor-now-card-line">{t("1 of {waiting}", { waiting: n })}</p>
          <div class="vantor-now-actions">
            <button
              type="button"
              class="vantor-button vantor-button-primary"
              onClick={() => store.openNeeds(top.id)}
            >
              {actionWord(top.item.tier)}
            </button>
            <button type="button" class="vantor-button vantor-button-link" onClick={() => store.openNeeds()}>
              {t("All {waiting}", { waiting: n })}
            </button>
          </div>
        </section>
      ) : null}
      {view.others > 0 ? (
        <button type="button" class="vantor-button vantor-button-link" onClick={() => store.openNeeds()}>
          {t("Waiting on others · {othersCount}", { othersCount: view.others })}
        </button>
      ) : null}
      {missions.length ? (
        <section class="vantor-now-section" aria-label={t("Missions waiting for you")}>
          <h2>{t("Missions waiting for you")}</h2>
          <ul>
            {missions.map((row) => {
              const text = cardText(row, at, nameOf);
              return (
                <li key={row.id}>
                  <button type="button" class="vantor-now-row" onClick={() => store.openNeeds(row.id)}>
                    <span class="vantor-now-row-text">
                      <bdi class="vantor-now-name">{text.title}</bdi>
                      {text.line ? <span class="vantor-now-sub">{text.line}</span> : null}
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      ) : null}
      {groups.waiting.length ? (
        <section class="vantor-now-section" aria-label={t("Waiting in chats")}>
          <h2>{t("Waiting in chats")}</h2>
          <ul>
            {groups.waiting.map((row) => (
              <li key={row.item.id}>
                <button type="button" class="vantor-now-row" onClick={() => open(row)}>
                  <Face row={row} />
                  <span class="vantor-now-row-text">
                    <bdi class="vantor-now-name">{row.name}</bdi>
                    <span class="vantor-now-sub">{t("One step to finish before they can continue")}</span>
                  </span>
                  <Badge count={row.unread} />
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {groups.working.length ? (
        <section class="vantor-now-section" aria-label={t("Working now")}>
          <h2>{t("Working now")}</h2>
          <ul>
            {groups.working.map((row) => (
              <li key={row.item.id}>
                <button type="button" class="vantor-now-row" onClick={() => open(row)}>
                  <Face row={row} />
                  <span class="vantor-now-row-text">
                    <bdi class="vantor-now-name">{row.name}</bdi>
                    <bdi class="vantor-now-sub">{row.status.sentence}</bdi>
                  </span>
                  <span class="vantor-now-elapsed">{workedFor(workStart(store, row.item.id), at, true)}</span>
                  <Badge count={row.unread} />
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {chats.length ? (
        <section class="vantor-now-section" aria-label={t("Chats")}>
          <h2>{t("Chats")}</h2>
          <ul>
            {chats.map((row) => (
              <li key={row.item.id}>
                <button type="button" class="vantor-now-row" onClick={() => open(row)}>
                  <Face row={row} />
                  <span class="vantor-now-row-text">
                    <bdi class="vantor-now-name">{row.name}</bdi>
                    <bdi class="vantor-now-sub">{row.status.sentence}</bdi>
                  </span>
                  <Badge count={row.unread} />
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {rooms.length ? (
        <section class="vantor-now-section" aria-label={t("Rooms")}>
          <h2>{t("Rooms")}</h2>
          <ul>
            {rooms.map((room) => (
              <li key={room.id}>
                <button type="button" class="vantor-now-row" onClick={() => store.openRoom(room.id)}>
                  <span class="vantor-now-row-text">
                    <bdi class="vantor-now-name">{titleOf(room)}</bdi>
                  </span>
                  <Badge count={store.roomUnread.value[room.id] ?? 0} />
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <section class="vantor-now-section" aria-label={t("Agenda")}>
        <h2>{t("Agenda")}</h2>
        <button type="button" class="vantor-now-row" onClick={() => store.openAgenda()}>
          <span class="vantor-now-row-text">
            <span class="vantor-now-name">{t("Your team’s Agenda")}</span>
            <span class="vantor-now-sub">{t("What’s coming up and what’s done")}</span>
          </span>
        </button>
      </section>
      <section class="vantor-now-section" aria-label={t("Apps")}>
        <h2>{t("Apps")}</h2>
        <button type="button" class="vantor-now-row" onClick={() => store.openApps()}>
          <span class="vantor-now-row-text">
            <span class="vantor-now-name">{t("All apps")}</span>
            <span class="vantor-now-sub">{t("Yours and your workspace’s")}</span>
          </span>
        </button>
      </section>
      <TeamChips store={store} rows={groups.team} />
    </section>
  );
}
