// An agent's Apps tool: that agent's apps with their badges, sharing and deleting, the apps
// other agents shared, the app viewer and the bar that asks the agent about the open app.
import { useEffect, useRef, useState } from "preact/hooks";
import { consolePagesOf, consolePath } from "../account/consolePages";
import { invoke } from "../core/bridge";
import type { FrameStore } from "../frame/store";
import { Trans, msg, t } from "../i18n";
import { AppFrame, appTitle } from "./AppFrame";
import { appsPlaceOf, deleteApp, type AppRequest } from "./place";
import { appKey, listErrorText, readAgentApps, statusOf, type AgentApp, type SharedApp } from "./rules";
import type { SharedApps } from "./shared";
import { AppViewer, type AppTarget } from "./viewer";

const PRIVATE_HINT = msg(
  "Requests this app marks private are answered by an AI model on your own computers. Other work with the app can still use Vantor’s AI services.",
);

// What the tool needs of the window that hosts it.
export interface AppsToolProps {
  agentId: string;
  // The agent's name in the workspace and as the person sees it.
  fleetName: string;
  displayName: string;
  shared: SharedApps;
  // Bumped when the list should be read again.
  version: number;
  canShare: boolean;
  // Whether the agent can take a question about the open app.
  canAsk: boolean;
  onShare: (app: AgentApp) => void;
  onAsk: (text: string, slug: string) => void;
  // An app to open once shown, taken with `onRequestTaken`.
  request: AppRequest | null;
  onRequestTaken: () => void;
  // Told once an app is deleted, so every list of apps reads again.
  onDeleted?: () => void;
  // Told which of the agent's own apps is open (null for none), so a host can carry it on.
  onShowing?: (slug: string | null) => void;
}

type ListState =
  | { kind: "loading" }
  | { kind: "read"; apps: AgentApp[]; disabled: boolean }
  | { kind: "failed"; message: string };

function useAgentList(agentId: string, version: number): ListState {
  const [state, setState] = useState<ListState>({ kind: "loading" });
  const serial = useRef(0);
  useEffect(() => {
    const mine = ++serial.current;
    invoke("list_apps", { agentId }).then(
      (answer) => {
        if (mine !== serial.current) return;
        const list = readAgentApps(answer);
        setState(
          list
            ? { kind: "read", apps: list.apps, disabled: list.disabled }
            : { kind: "failed", message: listErrorText(null) },
        );
      },
      (error: unknown) => {
        if (mine === serial.current) setState({ kind: "failed", message: listErrorText(statusOf(error)) });
      },
    );
  }, [agentId, version]);
  return state;
}

function AskBar({ agentName, onAsk }: { agentName: string; onAsk: (text: string) => void }) {
  const [text, setText] = useState("");
  const label = t("Ask {agentName} about this app", { agentName });
  const send = () => {
    const question = text.trim();
    if (!question) return;
    onAsk(question);
    setText("");
  };
  return (
    <form
      class="vantor-app-ask"
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
    >
      <input
        type="text"
        class="vantor-input"
        aria-label={label}
        placeholder={label}
        value={text}
        onInput={(e) => setText((e.target as HTMLInputElement).value)}
      />
      <button type="submit" class="vantor-button vantor-button-primary" disabled={!text.trim()}>
        {t("Send")}
      </button>
    </form>
  );
}

function OwnRow({
  app,
  shared,
  canShare,
  onOpen,
  onShare,
  onDelete,
}: {
  app: AgentApp;
  shared: boolean;
  canShare: boolean;
  onOpen: () => void;
  onShare: () => void;
  onDelete: () => void;
}) {
  const name = app.title || app.slug;
  const hint = t(PRIVATE_HINT);
  return (
    <li class="vantor-apps-row" data-slug={app.slug}>
      <button type="button" class="vantor-apps-open" onClick={onOpen}>
        <strong class="vantor-apps-name">{name}</strong>
        {app.description ? <span class="vantor-apps-description">{app.description}</span> : null}
      </button>
      <span class="vantor-apps-badges">
        {app.private ? (
          <span class="vantor-badge" title={hint}>
            <Trans
              message={msg("Private data<0>: {privateHint}</0>")}
              values={{ privateHint: hint }}
              components={[<span class="vantor-sr-only" />]}
            />
          </span>
        ) : null}
        {app.acceptsFiles ? <span class="vantor-badge">{t("Takes files")}</span> : null}
        {shared ? (
          <span class="vantor-badge" title={t("Shared with everyone in your workspace")}>
            <Trans
              message={msg("Everyone<0>: shared with everyone in your workspace</0>")}
              components={[<span class="vantor-sr-only" />]}
            />
          </span>
        ) : null}
      </span>
      <span class="vantor-apps-actions">
        {canShare ? (
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            title={t("Share {name} with your workspace (opens Vantor on the web)", { name })}
            onClick={onShare}
          >
            {t("Share {name}", { name })}
          </button>
        ) : null}
        <button type="button" class="vantor-button vantor-button-ghost" onClick={onDelete}>
          {t("Delete {name}", { name })}
        </button>
      </span>
    </li>
  );
}

function SharedRow({ app, by, onOpen }: { app: SharedApp; by: string; onOpen: () => void }) {
  const title = app.title || app.slug;
  return (
    <li class="vantor-apps-row" data-slug={app.slug} data-owner={app.agent}>
      <button
        type="button"
        class="vantor-apps-open"
        aria-label={t("Open {name}, by {by}", { name: title, by })}
        onClick={onOpen}
      >
        <strong class="vantor-apps-name">{title}</strong>
        {app.description ? <span class="vantor-apps-description">{app.description}</span> : null}
        <span class="vantor-apps-meta">{t("By {by}", { by })}</span>
      </button>
    </li>
  );
}

export function AppsTool(props: AppsToolProps) {
  const { agentId, fleetName, displayName, shared } = props;
  const viewer = useRef<AppViewer | null>(null);
  if (viewer.current === null) viewer.current = new AppViewer();
  const v = viewer.current;
  const [reread, setReread] = useState(0);
  const list = useAgentList(agentId, props.version + reread);
  useEffect(() => {
    void shared.refresh();
    return () => v.dispose();
  }, []);
  useEffect(() => {
    const request = props.request;
    if (request === null || request.agentId !== agentId) return;
    props.onRequestTaken();
    void v.open(request.target);
  }, [props.request, agentId]);

  const own = (app: AgentApp): AppTarget => ({
    slug: app.slug,
    title: app.title,
    origin: "list",
    owner: null,
    agentId,
  });
  const remove = async (slug: string, title: string, fromViewer: boolean) => {
    if (!(await deleteApp(agentId, slug, title))) return;
    if (fromViewer) v.back();
    if (props.onDeleted) props.onDeleted();
    else setReread((n) => n + 1);
  };

  const state = v.state.value;
  const showing =
    state.kind !== "list" && state.target !== null && state.target.owner === null ? state.target.slug : null;
  const onShowing = props.onShowing;
  useEffect(() => onShowing?.(showing), [showing]);
  useEffect(() => () => onShowing?.(null), []);
  if (state.kind !== "list") {
    const target = state.target;
    const ownApp = target !== null && target.owner === null;
    return (
      <div class="vantor-apps-tool is-viewing" data-vantor-view="workbench-apps">
        <AppFrame
          viewer={v}
          onBack={() => {
            v.back();
            setReread((n) => n + 1);
          }}
          onDelete={ownApp ? (tg) => void remove(tg.slug, appTitle(tg), true) : null}
        />
        {state.kind === "viewer" && ownApp && props.canAsk ? (
          <AskBar agentName={displayName} onAsk={(text) => props.onAsk(text, state.target.slug)} />
        ) : null}
      </div>
    );
  }

  const keys = shared.keys.value;
  const others = shared.apps.value.filter((a) => a.agent.toLowerCase() !== fleetName.toLowerCase());
  let body;
  if (list.kind === "loading") {
    body = (
      <p class="vantor-apps-loading" role="status">
        {t("Loading apps…")}
      </p>
    );
  } else if (list.kind === "failed") {
    body = (
      <p class="vantor-apps-error" role="alert">
        {list.message}
      </p>
    );
  } else if (list.disabled) {
    body = <p class="vantor-apps-empty">{t("Apps are turned off for this Agent.")}</p>;
  } else if (!list.apps.length) {
    body = <p class="vantor-apps-empty">{t("No apps yet. Ask them to build one and share it here.")}</p>;
  } else {
    body = (
      <ul class="vantor-apps-list">
        {list.apps.map((app) => (
          <OwnRow
            key={app.slug}
            app={app}
            shared={keys.has(appKey(fleetName, app.slug))}
            canShare={props.canShare}
            onOpen={() => void v.open(own(app))}
            onShare={() => props.onShare(app)}
            onDelete={() => void remove(app.slug, app.title || app.slug, false)}
          />
        ))}
      </ul>
    );
  }
  return (
    <div class="vantor-apps-tool" data-vantor-view="workbench-apps">
      <h3>{displayName ? t("{displayName}’s apps", { displayName }) : t("This Agent’s apps")}</h3>
      {body}
      {others.length ? (
        <section class="vantor-apps-section" aria-label={t("Shared in your workspace")}>
          <h3>{t("Shared in your workspace")}</h3>
          <ul class="vantor-apps-list">
            {others.map((app) => (
              <SharedRow
                key={appKey(app.agent, app.slug)}
                app={app}
                by={shared.displayName(app.agent, app.agentDisplayName)}
                onOpen={() =>
                  void v.open({
                    slug: app.slug,
                    title: app.title,
                    origin: "list",
                    owner: app.agent,
                    agentId: null,
                  })
                }
              />
            ))}
          </ul>
        </section>
      ) : null}
    </div>
  );
}

// The tool in the main window's workbench pane.
export function WorkbenchApps({
  store,
  agentId,
  name,
  onShowing,
}: {
  store: FrameStore;
  agentId: string;
  name: string;
  onShowing?: (slug: string | null) => void;
}) {
  const place = appsPlaceOf(store);
  const row = store.agentRoster.rowOf(agentId);
  const fleetName = row?.item.fleetName ?? store.roster.value.find((r) => r.id === agentId)?.fleetName ?? "";
  return (
    <AppsTool
      agentId={agentId}
      fleetName={fleetName}
      displayName={name}
      shared={place.shared()}
      version={place.version.value}
      canShare={store.workspaceAdmin.value === true}
      canAsk={!(row?.noAI ?? false)}
      onShare={(app) =>
        void consolePagesOf(store, "apps").open({
          path: consolePath(
            ["agents", fleetName],
            [
              ["profile", "apps"],
              ["share", app.slug],
            ],
          ),
          label: t("Share {name} with your workspace (opens Vantor on the web)", {
            name: app.title || app.slug,
          }),
          place: "browser",
        })
      }
      onAsk={(text, slug) => store.chat.sendAbout(agentId, text, { kind: "app", slug })}
      request={place.request.value}
      onRequestTaken={() => (place.request.value = null)}
      onDeleted={() => place.changed()}
      onShowing={onShowing}
    />
  );
}
