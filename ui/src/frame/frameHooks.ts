// The main window's running work: what it does while someone is signed in, and the tray and
// keyboard it answers to.
import { effect } from "@preact/signals";
import { useEffect, useMemo, useState } from "preact/hooks";
import { fireAndForget, invoke, subscribe } from "../core/bridge";
import { armCellWake } from "../core/cellWake";
import { startStreamAwarePoller } from "../core/poller";
import { startNeedsAlerts, startNeedsReading } from "../needs/frame";
import { BadgeReporter, NeedsNotifier, pageNotify } from "../needs/notify";
import { readUiPrefs, useUiPrefs } from "../core/uiPrefs";
import { t, useAccountLanguage } from "../i18n";
import { readBackgroundSettings } from "./background";
import { firstRunOffer } from "./jumpHintState";
import { shortcutOf } from "./shortcuts";
import { CHAT_CONTEXT_POLL_MS, WORKSPACE_POLL_MS, type FrameStore } from "./store";
import type { Toasts } from "./toasts";
import { createTrayReporter, trayNeeds } from "./tray";

export const LOGIN_PROMPT_DELAY_MS = 4_000;
export const LOGIN_PROMPT_MS = 15_000;

const visible = () => document.visibilityState !== "hidden";

// Once per frame, a while after sign-in: offer to open the app at login. While the offer shows no
// other first-run tip does.
function offerOpenAtLogin(toasts: Toasts): void {
  invoke("background_settings").then(
    (answer) => {
      const settings = readBackgroundSettings(answer);
      if (!settings?.loginSupported || !settings.available || settings.login || settings.loginAsked) return;
      fireAndForget("set_background_setting", { key: "loginAsked", value: true });
      const text = t(
        "Open Vantor Chat when you log in? Jump and notifications then work with the window closed.",
      );
      toasts.show({
        text,
        durationMs: LOGIN_PROMPT_MS,
        action: {
          label: t("Turn on"),
          run: () =>
            void invoke("set_background_setting", { key: "login", value: true }).then(
              () =>
                toasts.show({
                  text: t("Vantor Chat will open when you log in. Change it any time in Preferences."),
                }),
              () => toasts.show({ text: t("Couldn’t turn that on. Try again in Preferences.") }),
            ),
        },
      });
      firstRunOffer.value = true;
      const stop = effect(() => {
        if (toasts.current.value?.text === text) return;
        firstRunOffer.value = false;
        queueMicrotask(() => stop());
      });
    },
    () => {},
  );
}

// Notifications and the window badge for the needs-you queue, in the desktop window.
function needsAlerts(store: FrameStore): () => void {
  const notifier = new NeedsNotifier({
    now: Date.now,
    enabled: () => readUiPrefs().notifyNeedsOk,
    windowFocused: () => document.hasFocus(),
    appFocused: () => invoke("desktop_app_focused").then((answer) => answer !== false),
    show: pageNotify,
    openDeck: () => store.openNeeds(),
  });
  const badge = new BadgeReporter((count) => fireAndForget("desktop_set_badge", { count }));
  const stop = startNeedsAlerts(store.needsQueue, { notifier, badge, badgeOn: () => readUiPrefs().appBadge });
  const onFocus = () => notifier.onFocus();
  window.addEventListener("focus", onFocus);
  return () => {
    window.removeEventListener("focus", onFocus);
    stop();
  };
}

export function useSignedInWork(store: FrameStore, toasts: Toasts, shell: boolean): void {
  const status = store.status.value;
  const signedIn = status?.signedIn === true;

  // Signed in: the stream first, then the account's language and role, the cell wake gate,
  // the workspace poll, the refresh on focus and the needs-you queue.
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
    void store.chat.inbox.fetch();
    const offWoke = subscribe("coord://cell-woke", () => {
      store.loadWorkspace();
      void store.chat.inbox.fetch();
    });
    store.readChatContext();
    const context = setInterval(() => store.readChatContext(), CHAT_CONTEXT_POLL_MS);
    const contextOnFocus = () => store.readChatContext();
    window.addEventListener("focus", contextOnFocus);
    const stopNeeds = startNeedsReading(store);
    const stopAlerts = shell && !store.platform.value.mobile ? needsAlerts(store) : () => {};
    return () => {
      clearInterval(context);
      window.removeEventListener("focus", contextOnFocus);
      stopNeeds();
      stopAlerts();
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
      disarm();
      stopPoll();
      offWoke();
    };
  }, [signedIn]);

  // The open-at-login offer, once, 4 s after sign-in with the agents loaded, and not while the
  // drag tip stands: first-run tips come one at a time.
  const [loginOffered, setLoginOffered] = useState(false);
  const agentsLoaded = store.agentsLoaded.value;
  const hinting = store.hinting.value !== null;
  useEffect(() => {
    if (!shell || loginOffered || !signedIn || !agentsLoaded || hinting) return;
    const timer = setTimeout(() => {
      setLoginOffered(true);
      if (visible()) offerOpenAtLogin(toasts);
    }, LOGIN_PROMPT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [signedIn, agentsLoaded, loginOffered, hinting]);
}

export function useTrayAndShortcuts(store: FrameStore, phone: boolean, shell: boolean): void {
  const signedIn = store.signedIn.value;
  const platform = store.platform.value;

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
      else if (action.kind === "needs") store.openNeeds(null, "panel");
      else store.openSheet({ view: "preferences" });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [phone]);
}
