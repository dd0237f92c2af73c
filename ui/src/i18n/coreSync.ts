// Keeps the core told of the interface language (for the services' request header) and of
// the tray and application-menu labels in that language.
import { fireAndForget, inShell } from "../core/bridge";
import type { LocaleController, LocaleState } from "./controller";
import { msg } from "./descriptor";
import { translate } from "./runtime";

// {count} and {version} stay literal: the core fills them in.
export const NATIVE_LABELS = {
  open: msg({
    id: "tray.open",
    message: "Open Vantor Chat",
    comment: "Tray menu item that shows the main window.",
  }),
  needs: msg({
    id: "tray.needs",
    message: "Needs you ({count})",
    comment: "Tray menu item; {count} is the number of things waiting for the person, filled in by the app.",
  }),
  needsNone: msg({
    id: "tray.needsNone",
    message: "Nothing needs you",
    comment: "Tray menu item when nothing waits for the person.",
  }),
  settings: msg({
    id: "tray.settings",
    message: "Preferences…",
    comment: "Tray menu item that opens Preferences.",
  }),
  update: msg({
    id: "tray.update",
    message: "Check for updates…",
    comment: "Tray menu item that checks for a new version.",
  }),
  login: msg({
    id: "tray.login",
    message: "Open at login",
    comment: "Tray menu check item: start the app when the person logs in.",
  }),
  quit: msg({ id: "tray.quit", message: "Quit Vantor Chat", comment: "Tray menu item that ends the app." }),
  tooltip: msg({
    id: "tray.tooltip",
    message: "Vantor Chat",
    comment: "Tooltip of the tray icon (the product name).",
  }),
  helpGuides: msg({
    id: "menu.helpGuides",
    message: "Help and guides",
    comment: "Help menu item that opens the guides page.",
  }),
  helpContact: msg({
    id: "menu.helpContact",
    message: "Contact us",
    comment: "Help menu item that opens the contact page.",
  }),
  version: msg({
    id: "menu.version",
    message: "Version {version}",
    comment: "Application menu line; {version} is the version number, filled in by the app.",
  }),
} as const;

export function nativeLabels(): Record<string, string> {
  const labels: Record<string, string> = {};
  for (const [key, descriptor] of Object.entries(NATIVE_LABELS)) {
    labels[key] = translate(descriptor, { count: "{count}", version: "{version}" });
  }
  return labels;
}

export function keepCoreInStep(controller: LocaleController): () => void {
  let sentLocale: string | undefined;
  let sentCopy: string | undefined;
  return controller.subscribe((state: LocaleState) => {
    if (!inShell()) return;
    if (state.ui !== sentLocale) {
      sentLocale = state.ui;
      fireAndForget("set_ui_locale", { locale: state.ui || null });
    }
    const labels = nativeLabels();
    // While a preview is shown the core keeps the person's own language for its dialogs.
    const locale = state.preview ? null : state.ui;
    const key = JSON.stringify([labels, locale]);
    if (key !== sentCopy) {
      sentCopy = key;
      fireAndForget("set_native_copy", { labels, locale });
    }
  });
}
