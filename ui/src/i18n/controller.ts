// The page's locale controller: picks the interface language, loads its catalogue, sets the
// page's language and direction, and tells its subscribers.
import { readStoredJson, removeStored, writeStored } from "../core/storage";
import { loadCatalogue } from "./catalogues";
import {
  accountLocaleCode,
  chooseLocale,
  deviceLanguages,
  directionOf,
  offeredLocales,
  previewLocale,
  type Surface,
} from "./locales";
import { activateCatalogue, activeDirection, activeLocale, setFormatLocale } from "./runtime";
import type { Catalogue, Direction } from "./types";

export const UI_LANGUAGE_KEY = "vantor.ui_language";

export interface LocaleState {
  ui: string;
  dir: Direction;
  format: string;
  preferred: string | null;
  accountChoice: string | null;
  preview: string | null;
}

export type LocaleListener = (state: LocaleState) => void;

export interface LocaleEnvironment {
  languages(): { list: readonly unknown[]; primary: unknown };
  location(): { search: string; hash: string };
  readChoice(): string | null;
  writeChoice(code: string | null): void;
  load(code: string): Promise<Catalogue>;
  root(): HTMLElement | null;
  surface?: Surface;
}

function readStoredChoice(): string | null {
  return readStoredJson(UI_LANGUAGE_KEY, (value) => {
    if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
    return accountLocaleCode((value as { choice?: unknown }).choice);
  });
}

export const pageEnvironment: LocaleEnvironment = {
  languages: () => {
    const nav = typeof navigator === "undefined" ? null : navigator;
    return { list: nav?.languages ?? [], primary: nav?.language };
  },
  location: () => ({ search: location.search, hash: location.hash }),
  readChoice: readStoredChoice,
  writeChoice: (code) => {
    if (code === null) removeStored(UI_LANGUAGE_KEY);
    else writeStored(UI_LANGUAGE_KEY, JSON.stringify({ choice: code }));
  },
  load: loadCatalogue,
  root: () => (typeof document === "undefined" ? null : document.documentElement),
};

export interface LocaleController {
  start(): Promise<LocaleState>;
  setAccountChoice(code: string | null): Promise<LocaleState>;
  readonly state: LocaleState;
  subscribe(listener: LocaleListener): () => void;
  choices(): Array<{ code: string; nativeName: string }>;
}

export function createLocaleController(env: LocaleEnvironment = pageEnvironment): LocaleController {
  const surface = env.surface ?? "chat";
  const listeners = new Set<LocaleListener>();
  let accountChoice: string | null = env.readChoice();
  let state: LocaleState = {
    ui: "en",
    dir: "ltr",
    format: "en",
    preferred: null,
    accountChoice,
    preview: null,
  };
  let chain: Promise<LocaleState> = Promise.resolve(state);

  // Loads and activates `code`; answers the locale and direction that ended up active.
  async function activate(code: string): Promise<{ ui: string; dir: Direction }> {
    if (activeLocale() === code) return { ui: code, dir: directionOf(code) };
    try {
      const messages = await env.load(code);
      activateCatalogue(code, messages, directionOf(code));
      return { ui: code, dir: directionOf(code) };
    } catch {
      if (activeLocale() === "en") return { ui: "en", dir: "ltr" };
      try {
        activateCatalogue("en", await env.load("en"), "ltr");
        return { ui: "en", dir: "ltr" };
      } catch {
        const kept = activeLocale();
        if (kept) return { ui: kept, dir: activeDirection() };
        return { ui: "en", dir: "ltr" };
      }
    }
  }

  async function run(): Promise<LocaleState> {
    const { search, hash } = env.location();
    const preview = previewLocale(search, hash);
    const { list, primary } = env.languages();
    const device = deviceLanguages(list, primary);
    const choice = chooseLocale({ preview, accountChoice, device }, surface);
    const { ui, dir } = await activate(choice.ui);
    setFormatLocale(choice.format);
    const root = env.root();
    if (root) {
      root.lang = ui;
      root.dir = dir;
    }
    state = { ui, dir, format: choice.format, preferred: choice.preferred, accountChoice, preview };
    for (const listener of [...listeners]) {
      try {
        listener(state);
      } catch {
        // one broken subscriber must not keep the others from hearing
      }
    }
    return state;
  }

  function start(): Promise<LocaleState> {
    chain = chain.then(run, run);
    return chain;
  }

  return {
    start,
    setAccountChoice(code) {
      accountChoice = accountLocaleCode(code);
      env.writeChoice(accountChoice);
      return start();
    },
    get state() {
      return state;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    choices: () => offeredLocales(surface).map(({ code, nativeName }) => ({ code, nativeName })),
  };
}
