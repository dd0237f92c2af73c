// The sidebar's "Now" group: what needs the person, at a glance, with a way into the deck.
import { useEffect, useState } from "preact/hooks";
import { t } from "../i18n";
import "./needs.css";
import type { FrameStore } from "../frame/store";
import {
  RAIL_ROWS,
  forgetStaleHide,
  hideForToday,
  keptHidden,
  railView,
  readRailCollapsed,
  rowText,
  showAgain,
  writeRailCollapsed,
} from "./rail";

export interface NeedsRailProps {
  store: FrameStore;
  // The sidebar itself is folded.
  folded: boolean;
  now?: () => number;
}

const nowPageShowing = (store: FrameStore) => {
  const p = store.place.value;
  return p.conversation === null && p.room === null && !p.agenda && !p.apps && !p.needs;
};

export function NeedsRail({ store, folded, now = Date.now }: NeedsRailProps) {
  const queue = store.needsQueue;
  // The hide lives in storage; a change to it draws the group again.
  const [, setHideChanged] = useState(0);
  const hideChanged = () => setHideChanged((n) => n + 1);
  const [collapsed, setCollapsed] = useState(readRailCollapsed);
  const [menu, setMenu] = useState(false);
  void queue.counts.value;
  const at = now();
  const view = railView(
    { items: queue.items.value, missions: queue.missions.value, stuck: queue.stuck.value },
    at,
    queue.serverSnoozed.value,
    queue.localSnoozed.value,
  );
  const n = view.rows.length;
  const ids = view.rows.map((r) => r.id);
  const idsKey = ids.join("\n");
  useEffect(() => forgetStaleHide("rail", ids, at), [idsKey, at]);
  const nameOf = (agent: string) =>
    store.roster.value.find((r) => r.fleetName === agent || r.id === agent)?.name ?? "";
  const open = (id: string | null = null) => store.openNeeds(id);

  if (folded) {
    return n > 0 ? (
      <button
        type="button"
        class="vantor-pill vantor-pill-sulphur vantor-numeric vantor-needs-badge"
        title={t("{n, plural, one{# thing needs you} other{# things need you}}", { n })}
        aria-label={t("Needs you: {n}", { n })}
        onClick={() => open()}
      >
        {n}
      </button>
    ) : null;
  }
  if (n === 0) return null;

  const onNow = nowPageShowing(store);
  if (onNow || keptHidden("rail", ids, at)) {
    return (
      <button
        type="button"
        class="vantor-button vantor-button-link vantor-needs-again"
        title={onNow ? t("Review what needs you") : t("Show what needs you again")}
        onClick={() => {
          if (onNow) return open();
          showAgain("rail");
          hideChanged();
        }}
      >
        {t("Needs you · {count}", { count: n })}
      </button>
    );
  }

  const fold = (next: boolean) => {
    writeRailCollapsed(next);
    setCollapsed(next);
    setMenu(false);
  };
  return (
    <section class="vantor-needs-rail" aria-label={t("Needs-you list")}>
      <div class="vantor-needs-rail-head">
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          aria-expanded={!collapsed}
          aria-label={collapsed ? t("Show the Needs-you list") : t("Fold the Needs-you list")}
          title={collapsed ? t("Show the list") : t("Fold the list")}
          onClick={() => fold(!collapsed)}
        >
          {collapsed ? "▸" : "▾"}
        </button>
        <button type="button" class="vantor-row-button vantor-needs-heading" onClick={() => open()}>
          <span class="vantor-row-name">{t("Needs you")}</span>
          <span class="vantor-pill vantor-pill-sulphur vantor-numeric">{n}</span>
        </button>
        <div class="vantor-chat-menu">
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            aria-haspopup="menu"
            aria-expanded={menu}
            aria-label={t("More for Needs you")}
            title={t("More for Needs you")}
            onClick={() => setMenu((v) => !v)}
          >
            ⋯
          </button>
          {menu ? (
            <div class="vantor-chat-menu-list" role="menu">
              <button type="button" role="menuitem" onClick={() => fold(!collapsed)}>
                {collapsed ? t("Show the list") : t("Fold the list")}
              </button>
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenu(false);
                  hideForToday("rail", ids, at);
                  hideChanged();
                }}
              >
                {t("Hide for today")}
              </button>
            </div>
          ) : null}
        </div>
      </div>
      {collapsed ? null : (
        <ul class="vantor-sidebar-list">
          {view.rows.slice(0, RAIL_ROWS).map((row) => {
            const text = rowText(row, at, nameOf);
            return (
              <li key={row.id} class="vantor-needs-row">
                <button
                  type="button"
                  class="vantor-row-button"
                  aria-label={text.label}
                  onClick={() => open(row.id)}
                >
                  <span class="vantor-row-name">{text.title}</span>
                  {text.tier ? <span class="vantor-needs-tier">{text.tier}</span> : null}
                  {text.line ? <span class="vantor-needs-line">{text.line}</span> : null}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {!collapsed && n > RAIL_ROWS ? (
        <button type="button" class="vantor-button vantor-button-link" onClick={() => open()}>
          {t("See all {n}", { n })}
        </button>
      ) : null}
      {view.others > 0 ? (
        <button
          type="button"
          class="vantor-button vantor-button-link"
          title={t("Decisions someone else in your workspace makes")}
          onClick={() => open()}
        >
          {t("Waiting on others · {others}", { others: view.others })}
        </button>
      ) : null}
    </section>
  );
}
