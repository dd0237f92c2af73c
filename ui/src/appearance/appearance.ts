// The page-wide appearance object. This one source runs twice: compiled into the blocking
// /vantor-appearance.js (so the first paint already has the theme) and inside the design
// system module, which installs it only when the script did not run. It must stand alone:
// no imports, nothing that can throw past its guards.

export type AppearancePreference = "system" | "light" | "dark";
export type Theme = "light" | "dark";

export interface VantorAppearance {
  getPreference(): AppearancePreference;
  getTheme(): Theme;
  setPreference(value: unknown): void;
  apply(): void;
  subscribe(listener: (preference: AppearancePreference, theme: Theme) => void): () => void;
  toggle(): Theme;
}

declare global {
  interface Window {
    __vantorAppearance?: VantorAppearance;
  }
}

export const APPEARANCE_KEY = "vantor-appearance";
export const LEGACY_KEY_ATTRIBUTE = "data-vantor-theme-legacy";
export const THEME_COLOURS: Readonly<Record<Theme, string>> = { dark: "#101114", light: "#ffffff" };

const DARK_QUERY = "(prefers-color-scheme: dark)";
const TEXT_SCALE_MIN = 0.85;
const TEXT_SCALE_MAX = 1.35;

export function isPreference(value: unknown): value is AppearancePreference {
  return value === "system" || value === "light" || value === "dark";
}

export function resolveTheme(preference: AppearancePreference, platformDark: boolean): Theme {
  return preference === "system" ? (platformDark ? "dark" : "light") : preference;
}

export function installAppearance(win: Window): VantorAppearance {
  const existing = win.__vantorAppearance;
  if (existing) return existing;

  const doc = win.document;
  const root = doc.documentElement;
  const listeners = new Set<(preference: AppearancePreference, theme: Theme) => void>();

  const storage = (): Storage | null => {
    try {
      return win.localStorage;
    } catch {
      return null;
    }
  };
  const read = (key: string): string | null => {
    try {
      return storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string): void => {
    try {
      storage()?.setItem(key, value);
    } catch {
      // the preference then lives in this page only
    }
  };

  let media: MediaQueryList | null = null;
  try {
    media = typeof win.matchMedia === "function" ? win.matchMedia(DARK_QUERY) : null;
  } catch {
    media = null;
  }

  const initial = (): AppearancePreference => {
    const stored = read(APPEARANCE_KEY);
    if (isPreference(stored)) return stored;
    const legacyKey = root.getAttribute(LEGACY_KEY_ATTRIBUTE);
    const legacy = legacyKey ? read(legacyKey) : null;
    if (isPreference(legacy)) {
      write(APPEARANCE_KEY, legacy);
      return legacy;
    }
    return "system";
  };

  let preference = initial();

  const theme = (): Theme => resolveTheme(preference, media?.matches === true);

  const apply = (): void => {
    const current = theme();
    root.classList.toggle("dark", current === "dark");
    root.classList.toggle("light", current === "light");
    root.style.colorScheme = current;
    const meta = doc.querySelector('meta[name="theme-color"]');
    if (meta) meta.setAttribute("content", THEME_COLOURS[current]);
  };

  const notify = (): void => {
    const current = theme();
    for (const listener of Array.from(listeners)) {
      try {
        listener(preference, current);
      } catch {
        // a broken listener must not stop the others
      }
    }
  };

  const setPreference = (value: unknown): void => {
    if (!isPreference(value)) return;
    preference = value;
    write(APPEARANCE_KEY, value);
    apply();
    notify();
  };

  const appearance: VantorAppearance = {
    getPreference: () => preference,
    getTheme: theme,
    setPreference,
    apply,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    toggle() {
      setPreference(theme() === "dark" ? "light" : "dark");
      return theme();
    },
  };

  const onPlatformChange = (): void => {
    if (preference !== "system") return;
    apply();
    notify();
  };
  if (media) {
    if (typeof media.addEventListener === "function") media.addEventListener("change", onPlatformChange);
    else if (typeof media.addListener === "function") media.addListener(onPlatformChange);
  }

  // Another window changed the preference, or cleared storage.
  win.addEventListener("storage", (event: StorageEvent) => {
    if (event.key !== null && event.key !== APPEARANCE_KEY) return;
    const local = storage();
    if (event.storageArea && local && event.storageArea !== local) return;
    const next = event.key === null ? null : event.newValue;
    preference = isPreference(next) ? next : "system";
    apply();
    notify();
  });

  installTextScale(win);
  win.__vantorAppearance = appearance;
  apply();
  return appearance;
}

// Only platforms with a system body text style and a touch screen scale the root size.
function installTextScale(win: Window): void {
  const doc = win.document;
  let supported = false;
  try {
    const css = (win as Window & { CSS?: { supports(property: string, value: string): boolean } }).CSS;
    supported =
      css !== undefined &&
      css.supports("font", "-apple-system-body") &&
      typeof win.matchMedia === "function" &&
      win.matchMedia("(pointer: coarse)").matches;
  } catch {
    supported = false;
  }
  if (!supported) return;
  const measure = (): void => {
    const body = doc.body;
    if (!body) return;
    const probe = doc.createElement("span");
    probe.setAttribute("aria-hidden", "true");
    probe.style.cssText = "position:absolute;visibility:hidden;font:-apple-system-body;";
    probe.textContent = "x";
    body.appendChild(probe);
    const size = parseFloat(win.getComputedStyle(probe).fontSize);
    probe.remove();
    if (!Number.isFinite(size) || size <= 0) return;
    const scale = Math.min(TEXT_SCALE_MAX, Math.max(TEXT_SCALE_MIN, size / 17));
    doc.documentElement.style.setProperty("--vantor-text-scale", String(scale));
  };
  if (doc.body) measure();
  else doc.addEventListener("DOMContentLoaded", measure, { once: true });
  doc.addEventListener("visibilitychange", () => {
    if (doc.visibilityState === "visible") measure();
  });
}
