// The account's interface language, read from the service while signed in.
import { invoke } from "../core/bridge";
import type { LocaleController } from "./controller";
import { accountLocaleCode } from "./locales";

export const ACCOUNT_LANGUAGE_SPACING_MS = 2000;

interface AccountLanguageAnswer {
  available?: unknown;
  language?: unknown;
}

export interface AccountLanguage {
  // Asks now (sign-in, another account); `spaced` asks only if the last ask is 2 s old.
  ask(options?: { spaced?: boolean }): void;
  signedOut(): void;
}

export function createAccountLanguage(
  controller: LocaleController,
  now: () => number = () => Date.now(),
): AccountLanguage {
  let generation = 0;
  let lastAsk = Number.NEGATIVE_INFINITY;
  return {
    ask({ spaced = false } = {}) {
      const at = now();
      if (spaced && at - lastAsk < ACCOUNT_LANGUAGE_SPACING_MS) return;
      // A first ask for an account leaves any answer still coming for the one before behind.
      if (!spaced) generation++;
      lastAsk = at;
      const asked = generation;
      invoke("coordinator_ui_language").then(
        (reply) => {
          const answer = reply as AccountLanguageAnswer | null;
          if (asked !== generation || !answer || answer.available !== true) return;
          void controller.setAccountChoice(accountLocaleCode(answer.language));
        },
        () => {},
      );
    },
    signedOut() {
      generation++;
      lastAsk = Number.NEGATIVE_INFINITY;
      void controller.setAccountChoice(null);
    },
  };
}
