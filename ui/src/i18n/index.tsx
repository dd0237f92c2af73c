// The translation seam every screen uses: `t` for a message, `msg` to declare one where it is
// defined, `Trans` for messages with tagged spans, and the page's locale controller.
import { createContext, type ComponentChildren } from "preact";
import { useContext, useEffect, useRef, useState } from "preact/hooks";
import { createAccountLanguage } from "./accountLanguage";
import { createLocaleController, type LocaleState } from "./controller";
import { keepCoreInStep } from "./coreSync";
import { translate } from "./runtime";
import type { MessageDescriptor, MessageValues } from "./types";

export type { MessageDescriptor, MessageValues } from "./types";
export type { LocaleState } from "./controller";
export { msg } from "./descriptor";
export { Trans } from "./rich";
export { registerShared, sharedText } from "./shared";
export {
  capitalise,
  compareInUiLanguage,
  compareText,
  dayLabel,
  formatBytes,
  formatDate,
  formatDateTime,
  formatList,
  formatNumber,
  formatRelativeTime,
  formatTime,
  formatUpdated,
} from "./format";

// A bare text is a message whose id is derived from the text itself. A placeholder without a
// value stays literal ("{name}").
export function t(message: MessageDescriptor | string, values?: MessageValues): string {
  return translate(message, values);
}

export const localeController = createLocaleController();

let inStep = false;

// The entry waits for this before the first render, so the core hears the language first.
export function startLocale(): Promise<LocaleState> {
  if (!inStep) {
    inStep = true;
    keepCoreInStep(localeController);
  }
  return localeController.start();
}

// The person's own language (sent with chat messages), or null.
export function preferredLanguage(): string | null {
  return localeController.state.preferred;
}

const LocaleContext = createContext<LocaleState | null>(null);

// Re-renders the page on every catalogue change.
export function CatalogueProvider({ children }: { children?: ComponentChildren }) {
  const [state, setState] = useState(localeController.state);
  useEffect(() => {
    setState(localeController.state);
    return localeController.subscribe(setState);
  }, []);
  return <LocaleContext.Provider value={state}>{children}</LocaleContext.Provider>;
}

export function useLocale(): LocaleState {
  return useContext(LocaleContext) ?? localeController.state;
}

export const accountLanguage = createAccountLanguage(localeController);

// The main window keeps the account's language while signed in (`email` null when signed
// out): asked at sign-in and on another account, then on focus and visibility, spaced 2 s.
export function useAccountLanguage(email: string | null): void {
  const previous = useRef<string | null>(null);
  useEffect(() => {
    const before = previous.current;
    previous.current = email;
    if (email !== null && email !== before) accountLanguage.ask();
    else if (email === null && before !== null) accountLanguage.signedOut();
  }, [email]);
  useEffect(() => {
    if (email === null) return;
    const again = () => {
      if (document.visibilityState !== "hidden") accountLanguage.ask({ spaced: true });
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, [email]);
}
