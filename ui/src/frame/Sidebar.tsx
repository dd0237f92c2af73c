// The sidebar ("rail"): the person's places, agents, computers and Rooms.
import { useEffect, useState } from "preact/hooks";
import { AccountMenu } from "../account/AccountMenu";
import { ComputerRow as ComputerRowView, TeamRow as TeamRowView } from "../agents/RosterRows";
import { pure, sameProps } from "../core/pure";
import { t } from "../i18n";
import { UI_MARK } from "../drive/marks";
import { NeedsRail } from "../needs/NeedsRail";
import { RoomList } from "../rooms/RoomList";
import { AgendaIcon, AppsIcon, NowIcon, PlusIcon } from "./icons";
import { SIDEBAR_COLLAPSED_WIDTH, widthFromPointer } from "./sidebarSize";
import { useFrame, type FrameStore } from "./store";

// Rows of agents whose row did not change are not drawn again when another agent's does.
const TeamRow = pure(TeamRowView, sameProps);
const ComputerRow = pure(ComputerRowView, sameProps);

function initialOf(name: string): string {
  return [...name.trim()][0]?.toLocaleUpperCase() ?? "";
}

// Folded, a row shows only the first letter of its name.
function RowLabel({ name, collapsed }: { name: string; collapsed: boolean }) {
  return collapsed ? (
    <span class="vantor-row-initial" aria-hidden="true">
      {initialOf(name)}
    </span>
  ) : (
    <span class="vantor-row-name">{name}</span>
  );
}

export function Sidebar({ rtl, jump }: { rtl: boolean; jump: boolean }) {
  const store = useFrame();
  const collapsed = store.sidebarCollapsed.value;
  const status = store.status.value;
  const signedOut = status !== null && !status.signedIn;
  const team = store.agentRoster.team.value;
  const computers = store.agentRoster.computers.value;
  const [resizing, setResizing] = useState(false);

  useEffect(() => {
    if (!resizing) return;
    const move = (e: PointerEvent) =>
      store.setSidebarWidth(widthFromPointer(e.clientX, window.innerWidth, rtl));
    const stop = () => setResizing(false);
    document.body.classList.add("vantor-col-resizing");
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
    return () => {
      document.body.classList.remove("vantor-col-resizing");
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
    };
  }, [resizing, rtl]);

  // The arrow points the way the sidebar goes; right to left that is the other way.
  const arrow = collapsed !== rtl ? "»" : "«";
  const emptyTeam = store.workspaceStarting.value
    ? t("Your workspace is still being set up.")
    : t("Nobody here yet. Start with one Agent.");

  return (
    <aside
      class={collapsed ? "vantor-sidebar is-collapsed" : "vantor-sidebar"}
      aria-label={t("Your team")}
      style={{ width: `${collapsed ? SIDEBAR_COLLAPSED_WIDTH : store.sidebarWidth.value}px` }}
    >
      <div class="vantor-sidebar-head" data-drag-region="">
        <span class={collapsed ? "vantor-wordmark vantor-wordmark-compact" : "vantor-wordmark"}>
          {t("Vantor")}
        </span>
        <button
          type="button"
          class="vantor-button vantor-button-ghost vantor-collapse"
          title={collapsed ? t("Expand sidebar") : t("Collapse sidebar")}
          aria-label={collapsed ? t("Expand the sidebar") : t("Collapse the sidebar")}
          onClick={() => store.setSidebarCollapsed(!collapsed)}
        >
          {arrow}
        </button>
      </div>

      <div class="vantor-sidebar-body" data-agent-drag-scroll>
        {store.signedIn.value ? (
          <nav class="vantor-sidebar-places">
            <button
              type="button"
              class="vantor-row-button"
              data-ui={UI_MARK.now}
              title={collapsed ? t("Now") : undefined}
              onClick={() => store.openNow()}
            >
              <NowIcon />
              {collapsed ? null : <span class="vantor-row-name">{t("Now")}</span>}
            </button>
            <NeedsRail store={store} folded={collapsed} />
            <button
              type="button"
              class="vantor-row-button"
              data-ui={UI_MARK.agenda}
              title={t("What your Agents have coming up, are doing and have done.")}
              onClick={() => store.openAgenda()}
            >
              <AgendaIcon />
              {collapsed ? null : <span class="vantor-row-name">{t("Agenda")}</span>}
            </button>
            <button
              type="button"
              class="vantor-row-button"
              data-ui={UI_MARK.apps}
              title={t("Apps your Agents built, and apps shared with everyone")}
              onClick={() => store.openApps()}
            >
              <AppsIcon />
              {collapsed ? null : <span class="vantor-row-name">{t("Apps")}</span>}
            </button>
            <button
              type="button"
              class="vantor-button vantor-button-outline vantor-new-agent"
              aria-label={collapsed ? t("New Agent") : undefined}
              onClick={() => store.openSheet({ view: "new-agent" })}
            >
              <PlusIcon />
              {collapsed ? null : <span>{t("New Agent")}</span>}
            </button>
          </nav>
        ) : null}

        {signedOut ? (
          <p class="vantor-sidebar-note">{t("Sign in to see your team.")}</p>
        ) : (
          <>
            <section class="vantor-sidebar-section" aria-label={t("Team")}>
              <h2 class="vantor-sidebar-heading">{t("Team")}</h2>
              {team.length ? (
                <ul class="vantor-sidebar-list">
                  {team.map((row, i) => (
                    <TeamRow
                      key={row.item.id}
                      store={store}
                      row={row}
                      index={i}
                      collapsed={collapsed}
                      jump={jump}
                    />
                  ))}
                </ul>
              ) : status?.signedIn && !computers.length && !collapsed ? (
                <p class="vantor-sidebar-note">{emptyTeam}</p>
              ) : null}
            </section>
            {computers.length ? (
              <section class="vantor-sidebar-section" aria-label={t("Your computers")}>
                <h2 class="vantor-sidebar-heading">{t("Your computers")}</h2>
                <ul class="vantor-sidebar-list">
                  {computers.map((row) => (
                    <ComputerRow key={row.item.id} store={store} row={row} collapsed={collapsed} />
                  ))}
                </ul>
              </section>
            ) : null}
            {status?.signedIn ? <RoomList store={store} collapsed={collapsed} /> : null}
          </>
        )}
      </div>

      <div class="vantor-sidebar-foot">
        {store.signedIn.value ? (
          <AccountMenu collapsed={collapsed} />
        ) : (
          <>
            <button
              type="button"
              class="vantor-button vantor-button-ghost"
              onClick={() => store.openSheet({ view: "preferences" })}
            >
              {t("Preferences")}
            </button>
            {signedOut ? (
              <button
                type="button"
                class="vantor-button vantor-button-link"
                disabled={store.signInBusy.value}
                onClick={() => void store.signIn("google")}
              >
                {t("Sign in")}
              </button>
            ) : null}
          </>
        )}
      </div>

      {collapsed ? null : (
        <div
          class="vantor-sidebar-resize"
          role="separator"
          aria-orientation="vertical"
          aria-label={t("Drag to resize")}
          title={t("Drag to resize")}
          onPointerDown={(e) => {
            e.preventDefault();
            setResizing(true);
          }}
        />
      )}
    </aside>
  );
}
