// The main window's Apps page: the apps of the running workspace agents and those shared with
// the workspace, each opening in the frame from the workspace.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../core/bridge";
import type { RosterItem } from "../frame/records";
import type { FrameStore } from "../frame/store";
import { formatList, formatRelativeTime, t } from "../i18n";
import { AppFrame } from "./AppFrame";
import { appsPlaceOf } from "./place";
import "./apps.css";
import { expiryMs, readAgentApps, type AgentApp } from "./rules";

type AgentRead = { kind: "loading" } | { kind: "read"; apps: AgentApp[] } | { kind: "failed" };

export interface AppRow {
  owner: string;
  slug: string;
  title: string;
  description: string;
  by: string;
  updatedAt: number | null;
}

// Reads the apps of each online agent once per change of that set (or of `serial`).
function useAgentApps(online: readonly RosterItem[], serial: number): Map<string, AgentRead> {
  const [reads, setReads] = useState<Map<string, AgentRead>>(new Map());
  const names = online.map((r) => r.fleetName).sort();
  const key = `${serial}\u0000${names.join("\u0000")}`;
  useEffect(() => {
    let live = true;
    setReads(new Map(names.map((n) => [n, { kind: "loading" } as AgentRead])));
    for (const agent of names) {
      const settle = (read: AgentRead) => {
        if (live) setReads((was) => new Map(was).set(agent, read));
      };
      invoke("workspace_agent_apps", { agent }).then(
        (answer) => {
          const list = readAgentApps(answer);
          settle(list ? { kind: "read", apps: list.apps } : { kind: "failed" });
        },
        () => settle({ kind: "failed" }),
      );
    }
    return () => {
      live = false;
    };
  }, [key]);
  return reads;
}

function Row({ row, onOpen, now }: { row: AppRow; onOpen: (row: AppRow) => void; now: number }) {
  const title = row.title || row.slug;
  const updated = row.updatedAt === null ? null : expiryMs(row.updatedAt);
  return (
    <li class="vantor-apps-row" data-slug={row.slug} data-owner={row.owner}>
      <button
        type="button"
        class="vantor-apps-open"
        aria-label={t("Open {name}, by {by}", { name: title, by: row.by })}
        onClick={() => onOpen(row)}
      >
        <strong class="vantor-apps-name">{title}</strong>
        {row.description ? <span class="vantor-apps-description">{row.description}</span> : null}
        <span class="vantor-apps-meta">
          {t("By {by}", { by: row.by })}
          {updated !== null ? <> · {t("Updated {ago}", { ago: formatRelativeTime(updated, now) })}</> : null}
        </span>
      </button>
    </li>
  );
}

export function AppsPage({ store }: { store: FrameStore }) {
  const place = appsPlaceOf(store);
  const shared = place.shared();
  const viewer = place.viewer;
  const [serial, setSerial] = useState(0);
  const roster = store.roster.value;
  const online = roster.filter((r) => r.online);
  const reads = useAgentApps(online, serial + place.version.value);
  useEffect(() => {
    void shared.refresh(serial > 0);
  }, [serial]);
  useEffect(() => () => viewer.back(), []);

  const close = (
    <button type="button" class="vantor-button vantor-button-secondary" onClick={() => store.closeApps()}>
      {store.place.value.room !== null ? t("Back to the Room") : t("Close Apps")}
    </button>
  );
  const open = (row: AppRow) =>
    void viewer.open({ slug: row.slug, title: row.title, origin: "list", owner: row.owner, agentId: null });

  if (viewer.state.value.kind !== "list") {
    return (
      <section class="vantor-apps-page is-viewing" data-vantor-view="apps" aria-label={t("Apps")}>
        <AppFrame
          viewer={viewer}
          onBack={() => {
            viewer.back();
            setSerial((s) => s + 1);
          }}
        />
      </section>
    );
  }

  const own: AppRow[] = [];
  for (const agent of online) {
    const read = reads.get(agent.fleetName);
    if (read?.kind !== "read") continue;
    for (const app of read.apps)
      own.push({
        owner: agent.fleetName,
        slug: app.slug,
        title: app.title,
        description: app.description,
        by: agent.name,
        updatedAt: null,
      });
  }
  const mine = new Set(roster.map((r) => r.fleetName.toLowerCase()));
  const others: AppRow[] = shared.apps.value
    .filter((a) => !mine.has(a.agent.toLowerCase()))
    .map((a) => ({
      owner: a.agent,
      slug: a.slug,
      title: a.title,
      description: a.description,
      by: shared.displayName(a.agent, a.agentDisplayName),
      updatedAt: a.updatedAt,
    }));
  const missing = [
    ...roster.filter((r) => !r.online),
    ...online.filter((r) => reads.get(r.fleetName)?.kind === "failed"),
  ].map((r) => r.name);
  const loading = [...reads.values()].some((r) => r.kind === "loading") || !shared.loaded.value;
  const now = Date.now();

  let body;
  if (!own.length && !others.length) {
    body = loading ? (
      <p class="vantor-apps-loading" role="status">
        {t("Loading apps…")}
      </p>
    ) : (
      <p class="vantor-apps-empty">
        {t(
          "No apps yet. In a chat, ask an Agent for one, like a tracker for your team or a dashboard with live numbers.",
        )}
      </p>
    );
  } else {
    body = (
      <>
        <section class="vantor-apps-section" aria-label={t("Your Agents’ apps")}>
          <h2>{t("Your Agents’ apps")}</h2>
          {own.length ? (
            <ul class="vantor-apps-list">
              {own.map((row) => (
                <Row key={`${row.owner}/${row.slug}`} row={row} onOpen={open} now={now} />
              ))}
            </ul>
          ) : loading ? (
            <p class="vantor-apps-loading" role="status">
              {t("Loading apps…")}
            </p>
          ) : (
            <p class="vantor-apps-empty">{t("No apps yet from your running Agents.")}</p>
          )}
        </section>
        {others.length ? (
          <section class="vantor-apps-section" aria-label={t("Shared in your workspace")}>
            <h2>{t("Shared in your workspace")}</h2>
            <ul class="vantor-apps-list">
              {others.map((row) => (
                <Row key={`${row.owner}/${row.slug}`} row={row} onOpen={open} now={now} />
              ))}
            </ul>
          </section>
        ) : null}
      </>
    );
  }
  return (
    <section class="vantor-apps-page" data-vantor-view="apps" aria-label={t("Apps")}>
      <header class="vantor-apps-head">
        <div>
          <h1 class="vantor-display">{t("Apps")}</h1>
          <p>
            {t("Small apps your Agents built for you and your team. Ask any Agent in a chat to build one.")}
          </p>
        </div>
        {close}
      </header>
      {body}
      {missing.length ? (
        <p class="vantor-apps-missing">
          {t(
            "{0, plural, one{Not shown right now: apps from {missingNames}, because that Agent isn’t running.} other{Not shown right now: apps from {missingNames}, because those Agents aren’t running.}}",
            { 0: missing.length, missingNames: formatList(missing) },
          )}
        </p>
      ) : null}
    </section>
  );
}
