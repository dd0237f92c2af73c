// The main pane: one place at a time, the needs panel over it, or the signed-out screens.
import { useEffect } from "preact/hooks";
import { SignInScreen } from "../account/SignInScreen";
import { AgendaView } from "../agenda/AgendaView";
import { afterFirstPaint, lazyView } from "../app/lazyView";
import { NowPage } from "../now/NowPage";
import { Trans, formatDateTime, msg, t } from "../i18n";
import { modifierText } from "./platform";
import { paneOf, type EmptyState, type Pane } from "./pane";
import { useFrame, type FrameStore } from "./store";
import { UI_BUILT_AT, UI_VERSION_TEXT } from "./version";

// Holds the screen's place while its module loads.
function Loading() {
  return (
    <div class="vantor-view-loading">
      <div class="vantor-spinner" role="progressbar" aria-busy="true" />
    </div>
  );
}

// The Now page is the home screen and comes with the entry (the agenda with it, which its brief
// reads through); these screens are fetched after the first paint, or at once when asked for.
const AppsPage = lazyView(() => import("../apps/AppsPage").then((m) => m.AppsPage), Loading);
const ChatView = lazyView(() => import("../chat/ChatView").then((m) => m.ChatView), Loading);
const WorkbenchPane = lazyView(() => import("../workbench/WorkbenchPane").then((m) => m.WorkbenchPane));
const NeedsDeck = lazyView(() => import("../needs/deck/Deck").then((m) => m.NeedsDeck), Loading);
const RoomView = lazyView(() => import("../rooms/RoomView").then((m) => m.RoomView), Loading);

function preloadScreens(): Promise<void> {
  return Promise.all(
    [ChatView, WorkbenchPane, NeedsDeck, RoomView, AppsPage].map((view) => view.preload()),
  ).then(() => {});
}

export function VersionFooter() {
  return (
    <p
      class="vantor-version-footer"
      title={t("Built {APP_BUILD_DATE}", { APP_BUILD_DATE: formatDateTime(new Date(UI_BUILT_AT)) })}
    >
      {t("client v{version}", { version: UI_VERSION_TEXT })}
    </p>
  );
}

function EmptyPane({ state, store }: { state: EmptyState; store: FrameStore }) {
  if (state === "connecting") return <div class="vantor-empty">{t("Connecting")}</div>;
  if (state === "starting")
    return <div class="vantor-empty">{t("Your workspace is still being set up.")}</div>;
  if (state === "pick") {
    return (
      <div class="vantor-empty">
        <h1 class="vantor-display">{t("Pick someone to talk to")}</h1>
        <p>
          <Trans
            message={msg("Your team is in the sidebar, or press <0>{shortcutModifier}K</0> to jump.")}
            values={{ shortcutModifier: modifierText(store.platform.value) }}
            components={[<kbd />]}
          />
        </p>
      </div>
    );
  }
  return (
    <div class="vantor-empty">
      <h1 class="vantor-display">{t("Nobody here yet.")}</h1>
      <p>{t("Start with one Agent.")}</p>
      <button
        type="button"
        class="vantor-button vantor-button-primary"
        onClick={() => store.openSheet({ view: "new-agent" })}
      >
        {t("New Agent")}
      </button>
    </div>
  );
}

function PaneView({ pane, store }: { pane: Pane; store: FrameStore }) {
  switch (pane.kind) {
    case "agenda":
      return <AgendaView onClose={() => store.closeAgenda()} />;
    case "apps":
      return <AppsPage store={store} />;
    case "now":
      return <NowPage store={store} />;
    case "room":
      return <RoomView key={pane.roomId} store={store} roomId={pane.roomId} />;
    case "chat": {
      const agent = store.openAgent.value;
      const name = agent?.name ?? pane.agentId;
      return (
        <section
          class="vantor-chat-pane"
          data-vantor-view="chat"
          data-vantor-id={pane.agentId}
          aria-label={name}
        >
          <ChatView agentId={pane.agentId} />
          {store.place.value.tool ? <WorkbenchPane store={store} agentId={pane.agentId} /> : null}
        </section>
      );
    }
    case "empty":
      return <EmptyPane state={pane.state} store={store} />;
  }
}

export function currentPane(store: FrameStore): Pane {
  return paneOf({
    place: store.place.value,
    agents: store.roster.value.length,
    connecting: store.connecting.value !== null,
    workspaceStarting: store.workspaceStarting.value,
  });
}

export function MainPane() {
  const store = useFrame();
  useEffect(() => afterFirstPaint(() => void preloadScreens()), []);
  const status = store.status.value;
  if (status === null) {
    return <div class="vantor-spinner" role="progressbar" aria-busy="true" />;
  }
  if (!status.signedIn) {
    return (
      <div class="vantor-signed-out">
        <SignInScreen />
        <VersionFooter />
      </div>
    );
  }
  const needs = store.place.value.needs;
  return (
    <>
      <div class="vantor-pane" inert={needs !== null}>
        <PaneView pane={currentPane(store)} store={store} />
      </div>
      {needs ? (
        <div class={`vantor-needs-panel is-${needs.form}`}>
          <NeedsDeck
            key={`${needs.form}:${needs.first ?? ""}`}
            form={needs.form}
            first={needs.first}
            onClose={() => store.closeNeeds()}
          />
        </div>
      ) : null}
    </>
  );
}
