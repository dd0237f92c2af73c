// The main window's view: the sidebar, the main pane and the frame-wide pieces, and what the
// frame asks of the core while it runs.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { sessionEnded } from "../account/session";
import { createAccountWiring } from "../account/wiring";
import { appearance } from "../appearance/designSystem";
import { fireAndForget, inShell, invoke, subscribe } from "../core/bridge";
import { armCellWake } from "../core/cellWake";
import { t, useAccountLanguage, useLocale } from "../i18n";
import { isJsonObject } from "../errors/nativeErrors";
import { startStreamAwarePoller } from "../core/poller";
import { startPresenceFlags } from "../core/presence";
import { setDeveloperTools, useDeveloperTools, useUiPrefs } from "../core/uiPrefs";
import { DropOverlay } from "./DropOverlay";
import { JumpHint } from "./JumpHint";
import { usePhoneLayout } from "./layout";
import { MainPane } from "./MainPane";
import { Palette } from "./Palette";
import { paletteEntries, type PaletteEntry } from "./paletteItems";
import { isApple } from "./platform";
import { SheetHost } from "./Sheets";
import { shortcutOf } from "./shortcuts";
import { Sidebar } from "./Sidebar";
import { createFrameStore, FrameContext, WORKSPACE_POLL_MS, type FrameStore } from "./store";
import { ToastLine, toasts as pageToasts, type Toasts } from "./toasts";
import { TopBar } from "./TopBar";
import { createTrayReporter, trayActionOf, trayNeeds } from "./tray";
import "./frame.css";

export const LOGIN_PROMPT_DELAY_MS = 4_000;
export const LOGIN_PROMPT_MS = 15_000;

const visible = () => document.visibilityState !== "hidden";

// Runs a palette entry; answers whether the palette closes.
function runEntry(store: FrameStore, entry: PaletteEntry): boolean {
  const open = store.openAgent.value;
  const command = entry.command;
  switch (command.kind) {
    case "now":
      store.openNow();
      break;
    case "needs":
      store.openNeeds();
      break;
    case "chat":
      void store.open(command.agentId);
      break;
    case "watch":
      void store.watch(command.agentId);
      break;
    case "room":
      store.openRoom(command.roomId);
      break;
    case "new-agent":
      store.openSheet({ view: "new-agent" });
      break;
    case "tool":
      store.openTool(command.tool);
      break;
    case "new-topic":
      if (open) store.hooks.startNewTopic(open.id);
      break;
    case "disconnect":
      if (open) void store.disconnect(open.id);
      break;
    case "agent-settings":
      if (open) store.openSheet({ view: "agent-settings", agentId: open.id });
      break;
    case "agent-plugins":
      if (open) store.openSheet({ view: "agent-plugins", agentId: open.id });
      break;
    case "preferences":
      store.openSheet({ view: "preferences" });
      break;
    case "developer-tools":
      setDeveloperTools(command.on);
      break;
    case "appearance":
      appearance().setPreference(command.value);
      break;
    case "keys":
      // a reminder of the keys; choosing it does nothing
      return false;
  }
  return true;
}

// Once per frame, a while after sign-in: offer to open the app at login.
function offerOpenAtLogin(toasts: Toasts): void {
  invoke("background_settings").then(
    (settings) => {
      if (!isJsonObject(settings)) return;
      if (settings["loginSupported"] !== true || settings["available"] !== true) return;
      if (settings["login"] === true || settings["loginAsked"] === true) return;
      fireAndForget("set_background_setting", { key: "loginAsked", value: true });
      toasts.show({
        text: t("Open Vantor Chat when you log in? Jump and notifications then work with the window closed."),
        durationMs: LOGIN_PROMPT_MS,
        action: {
          label: t("Turn on"),
          run: () =>
            void invoke("set_background_setting", { key: "login", value: true }).then(
              () => toasts.show({ text: t("Vantor Chat will open when you log in. Change it any time in Preferences.") }),
              () => toasts.show({ text: t("Couldn’t turn that on. Try again in Preferences.") }),
            ),
        },
      });
    },
    () => {},
  );
}

export function MainFrame({ store: given, toasts = pageToasts }: { store?: FrameStore; toasts?: Toasts }) {
  const [store] = useState(() => given ?? createFrameStore({ toasts }));
  const phone = usePhoneLayout();
  const phoneNow = useRef(phone);
  phoneNow.current = phone;
  const [account] = useState(() => createAccountWiring(store, { toasts, phone: () => phoneNow.current }));
  const rtl = useLocale().dir === "rtl";
  const shell = inShell();
  const status = store.status.value;
  const signedIn = status?.signedIn === true;
  const platform = store.platform.value;

  // Start-up: the session, then the platform facts right behind its first request, the
  // subscriptions and the presence flags.
  useEffect(() => {
    void store.go();
    store.readPlatform();
    const offs = [
      subscribe("coord://session-ended", (e) => void sessionEnded(store, e.payload)),
      account.start(),
      subscribe("coord://app-needs-update", () => (store.appNeedsUpdate.value = true)),
      subscribe("coord://stream", (e) => store.onStreamFrame(e.payload)),
      shell
        ? subscribe("tray://action", (e) => {
            switch (trayActionOf(e.payload)) {
              case "needs":
                store.openNeeds();
                break;
              case "settings":
                store.openSheet({ view: "preferences" });
                break;
              case "update":
                if (!store.platform.value.storeUpdates) store.hooks.checkForUpdates(true);
                break;
            }
          })
        : () => {},
      startPresenceFlags(),
      store.agentRoster.start(),
      store.chat.start(),
      store.watchFirstConversation(),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  // Signed in: the stream first, then the account's language and role, the cell wake gate,
  // the workspace poll and the refresh on focus.
  useEffect(() => {
    if (signedIn) fireAndForget("start_coord_stream");
  }, [signedIn]);
  useAccountLanguage(signedIn ? (status?.email ?? "") : null);
  useEffect(() => {
    if (!signedIn) return;
    store.askRole();
    const again = () => {
      if (!visible()) return;
      store.askRole(true);
      store.refreshOnFocus();
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    const disarm = armCellWake();
    const stopPoll = startStreamAwarePoller({
      read: () => store.loadWorkspace(),
      intervalMs: WORKSPACE_POLL_MS,
      trust: store.trust,
      immediate: false,
      readOnVisible: false,
    });
    const offWoke = subscribe("coord://cell-woke", () => store.loadWorkspace());
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
      disarm();
      stopPoll();
      offWoke();
    };
  }, [signedIn]);

  // The open-at-login offer, once, 4 s after sign-in with the agents loaded.
  const [loginOffered, setLoginOffered] = useState(false);
  const agentsLoaded = store.agentsLoaded.value;
  useEffect(() => {
    if (!shell || loginOffered || !signedIn || !agentsLoaded) return;
    const timer = setTimeout(() => {
      setLoginOffered(true);
      if (visible()) offerOpenAtLogin(toasts);
    }, LOGIN_PROMPT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [signedIn, agentsLoaded, loginOffered]);

  // The tray's count and badge.
  const prefs = useUiPrefs();
  const reporter = useMemo(() => createTrayReporter((args) => fireAndForget("tray_update", args)), []);
  useEffect(() => () => reporter.dispose(), []);
  const trayCount = trayNeeds(signedIn, store.needs.value);
  useEffect(() => {
    if (shell && !platform.mobile) reporter.update(trayCount, prefs.appBadge);
  }, [shell, platform.mobile, trayCount, prefs.appBadge]);

  // Keyboard shortcuts.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = shortcutOf(event, { phone, drivingScreen: store.drivingScreen.value });
      if (!action) return;
      if (action.kind === "team") {
        const row = store.sidebar.value.team[action.index];
        if (!row) return;
        event.preventDefault();
        void store.open(row.id);
        return;
      }
      event.preventDefault();
      if (action.kind === "palette") store.paletteOpen.value = !store.paletteOpen.value;
      else if (action.kind === "needs") store.openNeeds();
      else store.openSheet({ view: "preferences" });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [phone]);

  const developerTools = useDeveloperTools();
  const place = store.place.value;
  const open = store.openAgent.value;
  const entries = store.paletteOpen.value
    ? paletteEntries({
        phone,
        apple: isApple(platform),
        needsCount: store.needsCount.value,
        agents: store.roster.value,
        threads: new Set(store.threads.value),
        open,
        openReplying: open !== null && store.replying.value.has(open.id),
        openListed: open !== null && store.agents.value.some((a) => a.url === open.id),
        admin: store.admin.value,
        rooms: store.rooms.value,
        developerToolsOffered: developerTools.offered,
        developerToolsShown: developerTools.shown,
      })
    : [];

  const collapsed = store.sidebarCollapsed.value;
  const hintAgent =
    shell &&
    !phone &&
    !collapsed &&
    signedIn &&
    open !== null &&
    place.room === null &&
    !store.replying.value.has(open.id) &&
    !store.setupUnderWay.value &&
    open.name.trim() !== "" &&
    !open.computer
      ? open
      : null;

  return (
    <FrameContext.Provider value={store}>
      <div class="vantor-frame" data-vantor-view="main">
        <Sidebar rtl={rtl} jump={shell && !platform.mobile} />
        <main class="vantor-main">
          {phone ? null : <TopBar more={!signedIn || place.conversation === null || place.room !== null} />}
          <MainPane />
        </main>
        <DropOverlay />
        <JumpHint agent={hintAgent} rtl={rtl} />
        {store.paletteOpen.value ? (
          <Palette entries={entries} onChoose={(entry) => runEntry(store, entry)} onClose={() => (store.paletteOpen.value = false)} />
        ) : null}
        <SheetHost />
        <ToastLine toasts={toasts} />
      </div>
    </FrameContext.Provider>
  );
}
