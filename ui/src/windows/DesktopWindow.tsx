// An agent's popped-out window: the wait for the agent, the waiting card, the tool view and the
// desktop stage with its pills.
import { signal } from "@preact/signals";
import { useEffect, useMemo, useState } from "preact/hooks";
import { ViewOnlyHosts } from "../agents/hosts";
import { AppsTool } from "../apps/AppsTool";
import type { AppRequest } from "../apps/place";
import { SharedApps } from "../apps/shared";
import { currentWindow, invoke, useBridgeEvent, windowLabel } from "../core/bridge";
import { readStored, writeStored } from "../core/storage";
import { useDeveloperTools } from "../core/uiPrefs";
import { AgentFace } from "../desktop/avatars";
import { ConnectionWait } from "../desktop/connection";
import { DESKTOP_VIEW_EVENT } from "../desktop/popOut";
import { shellSizedWindow, WindowSizer } from "../desktop/windowSize";
import { toolSize } from "../desktop/workspaceGeometry";
import { readJobs, type RosterItem } from "../frame/records";
import { FrameContext, FrameStore } from "../frame/store";
import { describeError } from "../errors/nativeErrors";
import { onDragRegionPress } from "../panels/dragRegion";
import { DesktopHost } from "../panels/desktop/DesktopHost";
import { elementStage, viewerStage } from "../panels/desktop/hostView";
import { PanelLink } from "../panels/link";
import { t } from "../i18n";
import { useDriveToggle } from "../live/chrome/drive";
import { useInteractionReport } from "../live/viewer/interactions";
import { LiveViewer } from "../live/viewer/LiveViewer";
import type { RemoteViewer } from "../live/viewer/viewer";
import { WorkTool } from "../work/WorkTool";
import { AgendaTab } from "../workbench/AgendaTab";
import { FilesView } from "../workbench/FilesTab";
import { TerminalTab } from "../workbench/TerminalTab";
import { ToastLine, toasts } from "../frame/toasts";
import "../desktop/desktop.css";
import "../frame/frame.css";
import "../workbench/workbench.css";

export interface DesktopParams {
  name: string;
  cast: string;
  mood: string;
  status: string;
  view: string;
  window: number | null;
  app: string;
}

export function readDesktopParams(search: string): DesktopParams {
  const q = new URLSearchParams(search);
  const text = (key: string) => q.get(key) ?? "";
  const windowId = Number.parseInt(text("window"), 10);
  return {
    name: text("name") || "Agent",
    cast: text("cast"),
    mood: text("mood") || "calm",
    status: text("status"),
    view: text("view"),
    window: Number.isFinite(windowId) && windowId > 0 ? windowId : null,
    app: text("app"),
  };
}

export type DesktopTool = "files" | "apps" | "scheduled" | "work" | "terminal";

export function desktopTools(developerTools: boolean): Array<{ key: DesktopTool; label: string }> {
  const tools: Array<{ key: DesktopTool; label: string }> = [
    { key: "files", label: t("Files") },
    { key: "apps", label: t("Apps") },
    { key: "scheduled", label: t("Agenda") },
    { key: "work", label: t("Work") },
  ];
  if (developerTools) tools.push({ key: "terminal", label: t("Terminal") });
  return tools;
}

export const followKey = (agentId: string) => `vantor.desktop.follow.${agentId}`;

// Alt with the primary button moves the window from anywhere; the page never sees that press.
export function altDragPress(event: PointerEvent | MouseEvent): boolean {
  if (event.button !== 0 || !event.altKey || event.shiftKey) return false;
  event.preventDefault();
  event.stopPropagation();
  return true;
}

const MAIN = "main";
// This window hears no conversation: the files are the ones the agent lists.
const NO_FILES: readonly never[] = [];

export function DesktopWindow({ agentId }: { agentId: string }) {
  const [params] = useState(() => readDesktopParams(typeof location === "undefined" ? "" : location.search));
  const [wait] = useState(() => new ConnectionWait(agentId, params.name));
  const [sizer] = useState(() => {
    let title = t("{name} — Desktop", { name: params.name });
    const sizer = new WindowSizer(shellSizedWindow(windowLabel()), params.name, () => title);
    void invoke<unknown>("plugin:window|title", { label: windowLabel() }).then(
      (answer) => {
        if (typeof answer === "string" && answer) title = answer;
      },
      () => {},
    );
    return sizer;
  });
  const developerTools = useDeveloperTools().shown;
  const tools = desktopTools(developerTools);
  const toolKeys = new Set<string>(tools.map((tool) => tool.key));
  const [tool, setTool] = useState<DesktopTool | null>(() =>
    toolKeys.has(params.view) ? (params.view as DesktopTool) : null,
  );
  const [selection, setSelection] = useState<number | null>(params.window);
  // The agent's app to open in the Apps tool, as the address or main names it.
  const [appRequest, setAppRequest] = useState<AppRequest | null>(() =>
    params.view === "apps" ? appRequestOf(agentId, params.app) : null,
  );
  const fleetName = agentFleetName(agentId, params.name);
  // The same hosts read as main's: a computer whose host only lets it be watched opens so here
  // too. Only a signed-in main window opens this one.
  const [hosts] = useState(() => new ViewOnlyHosts({ signedIn: () => true }));
  useEffect(() => void hosts.use(), []);
  const viewOnlyReason = hosts.reasonFor(fleetName);
  const allowed = viewOnlyReason === null;
  const [follow, setFollow] = useState(() => readStored(followKey(agentId)) === "1");
  const drive = useDriveToggle();
  const driving = drive.driving;
  const report = useInteractionReport({ kind: "agent", id: agentId });
  // The viewer lends the panel host its windows and picture; until it shows one, the stage
  // element stands for it.
  const [viewer, setViewer] = useState<RemoteViewer | null>(null);
  const element = useMemo(
    () => elementStage(() => document.querySelector("[data-vantor-view=desktop-stage]")),
    [],
  );
  const stage = useMemo(() => (viewer ? viewerStage(viewer, element) : element), [viewer, element]);
  // The window shown is the viewer's choice, the person's pick in its source picker included.
  const shownWindow = viewer ? viewer.selected.value || null : selection;

  useEffect(() => {
    const win = currentWindow();
    invoke("desktop_window_style", { aspect: null })
      .catch(() => {})
      .then(() => win.show())
      .then(() => win.setFocus())
      .catch(() => {});
    const press = (event: PointerEvent | MouseEvent) => {
      if (!altDragPress(event)) return;
      if (event.type === "pointerdown") void win.startDragging().catch(() => {});
    };
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("mousedown", press, true);
    const stop = wait.start();
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("mousedown", press, true);
      stop();
    };
  }, []);

  // The terminal goes with developer tools.
  useEffect(() => {
    if (!developerTools && tool === "terminal") setTool(null);
  }, [developerTools, tool]);

  const [shownTool, setShownTool] = useState<DesktopTool | null>(null);
  useEffect(() => {
    if (tool === shownTool) return;
    setShownTool(tool);
    if (!tool) {
      void sizer.leaveTool();
      return;
    }
    const label = tools.find((entry) => entry.key === tool)?.label ?? tool;
    void sizer.tool(label, toolSize(tool));
  }, [tool]);

  useBridgeEvent<unknown>(DESKTOP_VIEW_EVENT, (e) => {
    if (e.source !== MAIN || typeof e.payload !== "object" || e.payload === null) return;
    const p = e.payload as Record<string, unknown>;
    const view = typeof p["view"] === "string" ? p["view"] : "";
    if (toolKeys.has(view)) {
      setTool(view as DesktopTool);
      if (view === "apps") setAppRequest(appRequestOf(agentId, p["app"]));
      return;
    }
    setTool(null);
    setSelection(typeof p["window"] === "number" && p["window"] > 0 ? p["window"] : null);
  });

  const close = () =>
    void currentWindow()
      .close()
      .catch(() => {});
  const error = wait.error.value;
  const connected = wait.connected.value;
  const waiting = error !== null || (!wait.live.value && tool === null && !wait.handedOver.value);
  const toggleFollow = () => {
    const next = !follow;
    writeStored(followKey(agentId), next ? "1" : "0");
    setFollow(next);
  };

  return (
    <div class="vantor-desktop-window" data-vantor-view="desktop" data-vantor-id={agentId}>
      {tool !== null ? (
        <ToolView
          agentId={agentId}
          name={params.name}
          tool={tool}
          label={tools.find((entry) => entry.key === tool)?.label ?? tool}
          appRequest={appRequest}
          onAppTaken={() => setAppRequest(null)}
          onClose={() => setTool(null)}
        />
      ) : (
        <div class="vantor-desktop-stage" data-vantor-view="desktop-stage" data-window={selection ?? ""}>
          {connected ? (
            <LiveViewer
              target={{ kind: "agent", id: agentId }}
              name={params.name}
              follow={follow}
              initialWindow={selection}
              tools={tools}
              onTool={(key) => setTool(toolKeys.has(key) ? (key as DesktopTool) : null)}
              onLive={(live) => (wait.live.value = live)}
              onSource={(source) => void sizer.source(source)}
              onVideoSize={(size) => void sizer.videoSize(size)}
              fit
              drive={{ ...drive, allowed }}
              offersTakeOver={allowed}
              onTakeOver={drive.onTakeOver}
              onInteraction={report}
              onViewer={setViewer}
            />
          ) : null}
          <div class="vantor-desktop-pills">
            {viewOnlyReason !== null ? (
              <span class="vantor-pill is-watch-only" data-vantor-view="watch-only" title={viewOnlyReason}>
                {t("Screen · watch only")}
              </span>
            ) : null}
            <button
              type="button"
              class={follow ? "vantor-pill is-on" : "vantor-pill"}
              aria-pressed={follow}
              title={
                follow
                  ? t("Following {agentName} from app to app · click to stop", { agentName: params.name })
                  : t("Follow {agentName} from app to app", { agentName: params.name })
              }
              onClick={toggleFollow}
            >
              {t("Follow")}
            </button>
            <button
              type="button"
              class="vantor-pill"
              title={t("Close this window (⌘W)")}
              aria-label={t("Close this desktop window")}
              onClick={close}
            >
              ×
            </button>
          </div>
        </div>
      )}
      <DesktopHost
        agentId={agentId}
        name={params.name}
        cast={params.cast}
        mood={params.mood}
        label={windowLabel()}
        sizing={sizer}
        stage={stage}
        inputs={{
          connected,
          error,
          live: wait.live.value,
          tool:
            tool !== null
              ? { key: tool, label: tools.find((entry) => entry.key === tool)?.label ?? tool }
              : null,
          window: shownWindow,
          driving,
        }}
      />
      <ToastLine toasts={toasts} />
      {waiting ? (
        <WaitingCard agentId={agentId} params={params} error={error} connected={connected} onClose={close} />
      ) : null}
    </div>
  );
}

function WaitingCard({
  agentId,
  params,
  error,
  connected,
  onClose,
}: {
  agentId: string;
  params: DesktopParams;
  error: string | null;
  connected: boolean;
  onClose: () => void;
}) {
  return (
    <div
      class="vantor-desktop-waiting"
      data-vantor-view="desktop-waiting"
      data-drag-region
      onPointerDown={(e) => onDragRegionPress(e)}
    >
      <AgentFace
        id={params.cast || agentId}
        name={params.name}
        mood={error !== null ? "away" : params.mood}
        size={88}
      />
      <h1>{params.name}</h1>
      {params.status ? <p class="vantor-desktop-status">{params.status}</p> : null}
      {error !== null ? (
        <p class="vantor-desktop-error" role="alert">
          {error}
        </p>
      ) : (
        <p class="vantor-desktop-progress" role="status">
          <span class="vantor-desktop-dots" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
          {connected
            ? t("Opening {name}’s screen…", { name: params.name })
            : t("Connecting to {name}…", { name: params.name })}
        </p>
      )}
      <button type="button" class="vantor-button" onClick={onClose}>
        {error !== null ? t("Close") : t("Cancel")}
      </button>
    </div>
  );
}

function ToolView({
  agentId,
  name,
  tool,
  label,
  appRequest,
  onAppTaken,
  onClose,
}: {
  agentId: string;
  name: string;
  tool: DesktopTool;
  label: string;
  appRequest: AppRequest | null;
  onAppTaken: () => void;
  onClose: () => void;
}) {
  return (
    <section class="vantor-desktop-tool" data-vantor-view={`desktop-tool-${tool}`}>
      <header class="vantor-desktop-band" data-drag-region onPointerDown={(e) => onDragRegionPress(e)}>
        <span class="vantor-desktop-band-name">
          {label} — {name}
        </span>
        <button type="button" class="vantor-pill" aria-label={t("Close")} onClick={onClose}>
          ×
        </button>
      </header>
      <div class="vantor-desktop-tool-body">
        {tool === "work" ? (
          <HostedWork agentId={agentId} name={name} />
        ) : tool === "files" ? (
          <FilesView agentId={agentId} name={name} toasts={toasts} liveFiles={() => NO_FILES} />
        ) : tool === "apps" ? (
          <HostedApps agentId={agentId} name={name} request={appRequest} onRequestTaken={onAppTaken} />
        ) : tool === "scheduled" ? (
          <HostedAgenda agentId={agentId} name={name} />
        ) : (
          <TerminalTab agentId={agentId} />
        )}
      </div>
    </section>
  );
}

export function appRequestOf(agentId: string, slug: unknown): AppRequest | null {
  if (typeof slug !== "string" || !slug) return null;
  return { agentId, target: { slug, title: "", origin: "list", owner: null, agentId } };
}

// This window holds no roster: shared apps are named as the service names them.
const NO_ROSTER = signal<readonly RosterItem[]>([]);
const SIGNED_IN = signal(true);

// The apps tool with the shared apps this window reads for itself; a question about the open
// app goes to main, which owns the conversation.
function HostedApps({
  agentId,
  name,
  request,
  onRequestTaken,
}: {
  agentId: string;
  name: string;
  request: AppRequest | null;
  onRequestTaken: () => void;
}) {
  const [shared] = useState(() => new SharedApps({ signedIn: SIGNED_IN, roster: NO_ROSTER }));
  const [link] = useState(() => new PanelLink(agentId, windowLabel()));
  return (
    <AppsTool
      agentId={agentId}
      fleetName={agentFleetName(agentId, name)}
      displayName={name}
      shared={shared}
      version={0}
      canShare={false}
      canAsk
      onShare={() => {}}
      onAsk={(text, slug) =>
        void link
          .send(`${text}\n\n${t("(About your app “{slug}”, which I have open.)", { slug })}`, null)
          .then((sent) =>
            toasts.show({
              text: sent.ok ? t("Asked {agentName} about the app", { agentName: name }) : sent.error,
            }),
          )
      }
      request={request}
      onRequestTaken={onRequestTaken}
    />
  );
}

// The agenda tab reads the stream's trust and the platform from a frame of its own here; its
// links into chats and rooms belong to main's frame.
function HostedAgenda({ agentId, name }: { agentId: string; name: string }) {
  const [frame] = useState(() => new FrameStore());
  return (
    <FrameContext.Provider value={frame}>
      <AgendaTab row={null} name={name} fleetName={agentFleetName(agentId, name)} />
    </FrameContext.Provider>
  );
}

// The work tool with the jobs this window reads for itself.
function HostedWork({ agentId, name }: { agentId: string; name: string }) {
  const [jobs, setJobs] = useState<readonly unknown[]>([]);
  const [error, setError] = useState<string | null>(null);
  const reload = () =>
    invoke("list_jobs").then(
      (answer) => {
        setJobs(readJobs(answer) ?? []);
        setError(null);
      },
      (e: unknown) => setError(describeError(e)),
    );
  return (
    <WorkTool
      agentName={agentFleetName(agentId, name)}
      displayName={name}
      jobs={jobs}
      error={error}
      reload={reload}
    />
  );
}

// Agent addresses end in the service name (".../a/{name}").
function agentFleetName(agentId: string, name: string): string {
  const tail = agentId.split("/").filter(Boolean).pop();
  return tail ?? name;
}
