// An agent's computer beside its chat: the title with the agent's state, the tabs, the
// controls, the tab shown and, where the chat is out of sight, what the agent is doing.
import { Maximize2, Minimize2, Pause, PictureInPicture2, X } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { RosterRow } from "../agents/rows";
import { WorkbenchApps } from "../apps/AppsTool";
import { WorkbenchTabs } from "../agents/WorkbenchTabs";
import { chooseComputer, restingOf } from "../chat/ChatStates";
import { useDeveloperTools } from "../core/uiPrefs";
import { JumpIcon } from "../frame/icons";
import { isPhoneLayout } from "../frame/layout";
import type { WorkbenchTool } from "../frame/paletteItems";
import { isApple } from "../frame/platform";
import type { FrameStore } from "../frame/store";
import { useDismiss } from "../frame/useDismiss";
import { useInvitedWindow } from "../drive/DriveBars";
import { t } from "../i18n";
import { WorkbenchWork } from "../work/WorkTool";
import { beginGesture, startsMove } from "../workspace/gestures";
import { jumpOut } from "../workspace/jumpOut";
import { ResizeEdges } from "../workspace/ResizeEdges";
import { spotAbout } from "../live/chrome/DriveBar";
import { useDriveToggle } from "../live/chrome/drive";
import { useInteractionReport } from "../live/viewer/interactions";
import { LiveViewer } from "../live/viewer/LiveViewer";
import type { WorkspacePane } from "../workspace/pane";
import { useWorkspacePane } from "../workspace/usePane";
import { AgendaTab } from "./AgendaTab";
import { doingOf, type Doing } from "./doing";
import { FilesTab } from "./FilesTab";
import {
  currentTab,
  fullScreenKey,
  fullScreenShortcut,
  paneTitle,
  stateWord,
  tabLabel,
  workbenchTabs,
  workspaceTool,
} from "./tabs";
import { TerminalTab } from "./TerminalTab";
import "./workbench.css";

// Below this dock width the tabs fold into a menu.
export const NARROW_PANE_PX = 440;

function usePhone(): boolean {
  const [phone, setPhone] = useState(() => isPhoneLayout());
  useEffect(() => {
    const update = () => setPhone(isPhoneLayout());
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return phone;
}

export function closeWorkbench(store: FrameStore): void {
  store.place.value = { ...store.place.value, tool: null };
}

function TabMenu({
  store,
  tab,
  tabs,
  title,
  reason,
}: {
  store: FrameStore;
  tab: WorkbenchTool;
  tabs: readonly WorkbenchTool[];
  title: string;
  reason: string | undefined;
}) {
  const [open, setOpen] = useState(false);
  const root = useDismiss<HTMLDivElement>(open, () => setOpen(false));
  const label = tabLabel(tab, reason);
  return (
    <div class="vantor-workbench-tabmenu" ref={root}>
      <button
        type="button"
        class="vantor-button vantor-button-secondary"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={t("{0}. Show another part of {paneTitle}", { 0: label, paneTitle: title })}
        title={tab === "screen" ? reason : undefined}
        onClick={() => setOpen((v) => !v)}
      >
        {label}
      </button>
      {open ? (
        <div class="vantor-workbench-tabmenu-list" role="menu">
          {tabs.map((tool) => (
            <button
              key={tool}
              type="button"
              role="menuitemradio"
              aria-checked={tool === tab}
              data-tool={tool}
              title={tool === "screen" ? reason : undefined}
              onClick={() => {
                setOpen(false);
                store.openTool(tool);
              }}
            >
              {tabLabel(tool, reason)}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function Controls({
  store,
  title,
  full,
  apple,
  onFull,
  onFloat,
  onJump,
}: {
  store: FrameStore;
  title: string;
  full: boolean;
  apple: boolean;
  onFull: () => void;
  // Only a docked pane offers to float.
  onFloat: (() => void) | null;
  // Only where popped-out windows exist.
  onJump: (() => void) | null;
}) {
  const fullScreenShortcutText = fullScreenShortcut(apple);
  const fullLabel = full
    ? t("Exit full screen ({fullScreenShortcut})", { fullScreenShortcut: fullScreenShortcutText })
    : t("Full screen ({fullScreenShortcut})", { fullScreenShortcut: fullScreenShortcutText });
  const FullIcon = full ? Minimize2 : Maximize2;
  return (
    <>
      {onJump ? (
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          aria-label={t("Jump {paneTitle} out into its own window", { paneTitle: title })}
          title={t("Jump out: open this in its own window on your Desktop")}
          onClick={onJump}
        >
          <JumpIcon />
        </button>
      ) : null}
      {onFloat ? (
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          aria-label={t("Float over the chat")}
          title={t("Float over the chat")}
          onClick={onFloat}
        >
          <PictureInPicture2 size="1em" aria-hidden="true" />
        </button>
      ) : null}
      <button
        type="button"
        class="vantor-button vantor-button-ghost"
        aria-label={fullLabel}
        title={fullLabel}
        aria-pressed={full}
        onClick={onFull}
      >
        <FullIcon size="1em" aria-hidden="true" />
      </button>
      <button
        type="button"
        class="vantor-button vantor-button-ghost"
        aria-label={t("Close {paneTitle}", { paneTitle: title })}
        title={t("Close {paneTitle}", { paneTitle: title })}
        onClick={() => closeWorkbench(store)}
      >
        <X size="1em" aria-hidden="true" />
      </button>
    </>
  );
}

function NoScreen({ store, row }: { store: FrameStore; row: RosterRow }) {
  const name = row.name;
  const resting = !row.needsComputer;
  return (
    <div class="vantor-workbench-noscreen">
      <h3>{resting ? t("{name} is resting", { name }) : t("{name} doesn’t have a computer", { name })}</h3>
      <p>
        {resting
          ? t(
              "There’s no screen to look at while {name} rests. Choose a computer for them, and they’ll start as soon as it’s ready.",
              { name },
            )
          : t(
              "There’s no screen to look at until you choose where {name} works. They’ll start as soon as it’s ready.",
              { name },
            )}
      </p>
      <button
        type="button"
        class="vantor-button vantor-button-primary"
        onClick={() => chooseComputer(store, row)}
      >
        {t("Choose a computer")}
      </button>
    </div>
  );
}

function RevealBar({
  store,
  agentId,
  row,
  doing,
  children,
  onPointerDown,
}: {
  store: FrameStore;
  agentId: string;
  row: RosterRow | null;
  doing: Doing;
  children: ComponentChildren;
  onPointerDown: (e: PointerEvent) => void;
}) {
  const cardName = row?.name ?? "";
  return (
    <div class="vantor-workbench-reveal" onPointerDown={onPointerDown}>
      {doing.running ? (
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          title={t("Pause what they are doing; progress so far is kept")}
          disabled={doing.stopping}
          onClick={() => store.chat.stop(agentId)}
        >
          <Pause size="1em" aria-hidden="true" />{" "}
          {doing.stopping ? t("Pausing…") : t("Pause {cardName}", { cardName })}
        </button>
      ) : null}
      <span class="vantor-workbench-controls">{children}</span>
    </div>
  );
}

function ScreenTab({
  store,
  agentId,
  row,
  pane,
  onWindow,
}: {
  store: FrameStore;
  agentId: string;
  row: RosterRow | null;
  pane?: WorkspacePane;
  // The window the screen shows, for the jump out; null once the screen goes.
  onWindow?: (window: number | null) => void;
}) {
  if (row && (row.needsComputer || restingOf(row))) return <NoScreen store={store} row={row} />;
  const reason = store.agentRoster.viewOnly.value.get(agentId);
  const phone = usePhone();
  const offered = !phone && !store.setupUnderWay.value;
  const drive = useDriveToggle();
  const drives = offered && drive.driving;
  // The chat and the shortcuts read whether this pane drives.
  useEffect(() => {
    store.drivingScreen.value = drives;
    return () => void (store.drivingScreen.value = false);
  }, [drives]);
  const report = useInteractionReport({ kind: "agent", id: agentId });
  const invitedWindow = useInvitedWindow(agentId);
  const allowed = reason === undefined;
  return (
    <div class="vantor-workbench-screen" data-vantor-view="workbench-screen" title={t("Screen")}>
      <LiveViewer
        key={agentId}
        target={{ kind: "agent", id: agentId }}
        name={row?.name ?? ""}
        chrome="inline"
        initialWindow={invitedWindow}
        onSource={(source) =>
          pane?.sourceChanged(
            source.kind === "window"
              ? { kind: "window", width: source.width, height: source.height }
              : { kind: "screen" },
            source.aspect,
          )
        }
        onVideoSize={(size) => pane?.videoAspectChanged(size.width / size.height)}
        onInteraction={(interaction) => {
          report(interaction);
          onWindow?.(interaction.window_id > 0 ? interaction.window_id : null);
        }}
        drive={offered ? { ...drive, driving: drives, allowed } : undefined}
        offersTakeOver={offered && allowed}
        onTakeOver={drive.onTakeOver}
        driveBar={
          offered
            ? { onNote: (text, spot) => store.chat.sendAbout(agentId, text, spotAbout(spot)) }
            : undefined
        }
      />
    </div>
  );
}

function Strip({
  store,
  agentId,
  cardName,
  doing,
  working,
}: {
  store: FrameStore;
  agentId: string;
  cardName: string;
  doing: Doing;
  working: boolean;
}) {
  const steps = doing.steps;
  const idle = !doing.running;
  return (
    <aside class="vantor-workbench-strip" aria-label={t("What they are doing")}>
      {steps.length ? (
        <ol class="vantor-workbench-steps">
          {steps.map((step, i) => (
            <li
              key={`${i}:${step}`}
              aria-current={i === steps.length - 1 ? "step" : undefined}
              class={i === steps.length - 1 ? "is-current" : undefined}
            >
              {step}
            </li>
          ))}
        </ol>
      ) : (
        <p class="vantor-workbench-strip-line">
          {working || doing.running
            ? t("{cardName} is working", { cardName })
            : t("{cardName} isn’t doing anything right now.", { cardName })}
        </p>
      )}
      <div class="vantor-workbench-strip-actions">
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          title={
            store.setupUnderWay.value
              ? t("Take control of the screen; the Agent pauses")
              : t("Open the screen and take over")
          }
          onClick={() => store.openTool("screen")}
        >
          {t("Take over")}
        </button>
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          title={idle ? t("Nothing to stop") : t("Stop what they are doing; progress so far is kept")}
          disabled={idle || doing.stopping}
          onClick={() => store.chat.stop(agentId)}
        >
          {doing.stopping ? t("Stopping") : t("Stop")}
        </button>
        <button type="button" class="vantor-button vantor-button-ghost" onClick={() => closeWorkbench(store)}>
          {t("Close")}
        </button>
      </div>
    </aside>
  );
}

function TabView({
  store,
  agentId,
  row,
  tab,
  name,
  onApp,
  onWindow,
  pane,
}: {
  store: FrameStore;
  agentId: string;
  row: RosterRow | null;
  tab: WorkbenchTool;
  name: string;
  onApp: (slug: string | null) => void;
  onWindow: (window: number | null) => void;
  pane?: WorkspacePane;
}) {
  switch (tab) {
    case "screen":
      return <ScreenTab store={store} agentId={agentId} row={row} pane={pane} onWindow={onWindow} />;
    case "files":
      return <FilesTab key={agentId} store={store} agentId={agentId} name={name} />;
    case "apps":
      return <WorkbenchApps key={agentId} store={store} agentId={agentId} name={name} onShowing={onApp} />;
    case "agenda":
      return <AgendaTab key={agentId} row={row} name={name} />;
    case "work":
      return <WorkbenchWork key={agentId} store={store} agentId={agentId} name={name} />;
    case "terminal":
      return <TerminalTab key={agentId} agentId={agentId} />;
  }
}

export function WorkbenchPane({ store, agentId }: { store: FrameStore; agentId: string }) {
  const tool = store.place.value.tool;
  const dev = useDeveloperTools();
  const phone = usePhone();
  const tab = currentTab(tool, dev.shown);
  const root = useRef<HTMLElement>(null);
  const { pane, state: placement } = useWorkspacePane(
    agentId,
    workspaceTool(tab),
    store.setupUnderWay.value,
    () => root.current?.parentElement?.getBoundingClientRect() ?? null,
  );
  const row = store.agentRoster.rowOf(agentId);
  const thread = store.agentRoster.threadOf(agentId);
  const name = row?.name ?? (typeof thread?.card["name"] === "string" ? thread.card["name"] : "");
  const title = paneTitle(tab, name);
  const apple = isApple(store.platform.value);
  // A connection setup keeps the pane docked beside the chat.
  const full = pane.mode === "full";
  const doing = doingOf(thread);
  // The agent's own app open in the Apps tab, carried along when the pane jumps out.
  const openApp = useRef<string | null>(null);
  // The window the screen tab shows, carried along the same way.
  const screenWindow = useRef<number | null>(null);
  const jumping = useRef(false);

  // Read when the key comes, not when the listener was made: a key may land between a render
  // and its effects.
  const now = useRef({ tab, full });
  now.current = { tab, full };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = fullScreenKey(e, now.current);
      if (action === null) return;
      e.preventDefault();
      if (action === "toggle") pane.toggleFull();
      else pane.leaveFull();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [pane]);

  if (tool === null) return null;
  const reason = store.agentRoster.viewOnly.value.get(agentId);
  const mode = full ? "full" : phone ? "phone" : pane.mode;
  const width = mode === "float" ? placement.rect.width : placement.dockWidth;
  const narrow = phone || width < NARROW_PANE_PX;
  const controls = (
    <Controls
      store={store}
      title={title}
      full={full}
      apple={apple}
      onFull={() => pane.toggleFull()}
      onFloat={mode === "dock" && !store.setupUnderWay.value ? () => pane.float() : null}
      onJump={
        !phone && row && store.desktop.popOutAvailable
          ? () => {
              if (jumping.current) return;
              jumping.current = true;
              const window = tab === "screen" ? screenWindow.current : null;
              void jumpOut(store, agentId, { tab, window, app: openApp.current }).finally(
                () => (jumping.current = false),
              );
            }
          : null
      }
    />
  );
  const onBandDown = (e: PointerEvent) => {
    if (mode !== "float" && mode !== "dock") return;
    if (!startsMove(e) || !root.current) return;
    beginGesture(pane, root.current, e, (at) => pane.startMove(at));
  };
  const { rect } = placement;
  const style =
    mode === "dock"
      ? { width: `${placement.dockWidth}px` }
      : mode === "float"
        ? { left: `${rect.x}px`, top: `${rect.y}px`, width: `${rect.width}px`, height: `${rect.height}px` }
        : undefined;
  const noComputer = row?.needsComputer === true;
  return (
    <section
      ref={root}
      class={`vantor-workbench is-${mode}`}
      data-vantor-view="workbench"
      data-vantor-id={tab}
      data-side={placement.dockSide}
      data-offered={placement.offered ?? undefined}
      aria-label={title}
      style={style}
    >
      {mode === "float" || mode === "dock" ? <ResizeEdges pane={pane} mode={mode} /> : null}
      <header class="vantor-workbench-bar" onPointerDown={onBandDown}>
        <div class="vantor-workbench-title">
          <h2>{title}</h2>
          {row && !noComputer ? <span class="vantor-workbench-state">{stateWord(row.status)}</span> : null}
          {row ? <span class="vantor-workbench-status">{row.status.sentence}</span> : null}
        </div>
        {narrow ? (
          <TabMenu store={store} tab={tab} tabs={workbenchTabs(dev.shown)} title={title} reason={reason} />
        ) : (
          <WorkbenchTabs store={store} agentId={agentId} />
        )}
        {tab === "screen" ? null : <span class="vantor-workbench-controls">{controls}</span>}
      </header>
      {tab === "screen" ? (
        <RevealBar store={store} agentId={agentId} row={row} doing={doing} onPointerDown={onBandDown}>
          {controls}
        </RevealBar>
      ) : null}
      <div class="vantor-workbench-body">
        <TabView
          store={store}
          agentId={agentId}
          row={row}
          tab={tab}
          name={name}
          onApp={(slug) => (openApp.current = slug)}
          onWindow={(window) => (screenWindow.current = window)}
          pane={pane}
        />
      </div>
      {(phone || full) && tab !== "screen" ? (
        <Strip
          store={store}
          agentId={agentId}
          cardName={name}
          doing={doing}
          working={row?.status.state === "working"}
        />
      ) : null}
    </section>
  );
}
