import { Window } from "happy-dom";
import { afterEach, describe, expect, it, vi } from "vitest";
import blockingScript from "../../public/vantor-appearance.js?raw";
import { installAppearance, resolveTheme, type VantorAppearance } from "./appearance";

type Page = Window & { __vantorAppearance?: VantorAppearance };

const opened: Page[] = [];

// A fresh page as index.html starts it, with a platform colour scheme we can flip.
function page(stored: Record<string, string> = {}, platformDark = false) {
  const win = new Window({ url: "https://vantor.localhost/" }) as unknown as Page;
  opened.push(win);
  win.document.write(
    '<!doctype html><html class="vantor-app" data-vantor-theme-legacy="ombrel-client-theme">' +
      '<head><meta name="theme-color" content="#ffffff"></head><body></body></html>',
  );
  for (const [k, v] of Object.entries(stored)) win.localStorage.setItem(k, v);
  const listeners = new Set<() => void>();
  const media = {
    matches: platformDark,
    addEventListener: (_: string, l: () => void) => listeners.add(l),
  };
  (win as unknown as { matchMedia: (q: string) => unknown }).matchMedia = (q: string) =>
    q === "(prefers-color-scheme: dark)" ? media : { matches: false, addEventListener() {} };
  const platform = (dark: boolean) => {
    media.matches = dark;
    for (const l of listeners) l();
  };
  const html = win.document.documentElement;
  const painted = () => ({
    classes: ["dark", "light"].filter((c) => html.classList.contains(c)),
    scheme: html.style.colorScheme,
    meta: win.document.querySelector('meta[name="theme-color"]')?.getAttribute("content"),
  });
  return { win, platform, painted };
}

afterEach(async () => {
  for (const win of opened.splice(0)) await win.happyDOM.close();
});

describe("the theme", () => {
  it.each([
    ["system", false, "light"],
    ["system", true, "dark"],
    ["light", true, "light"],
    ["dark", false, "dark"],
  ] as const)("preference %s with a dark platform %s resolves to %s", (preference, dark, theme) => {
    expect(resolveTheme(preference, dark)).toBe(theme);
  });

  it.each([
    ["nothing stored", {}, false, "system", "light", null],
    ["a dark preference", { "vantor-appearance": "dark" }, false, "dark", "dark", "dark"],
    ["an invalid value", { "vantor-appearance": "blue" }, true, "system", "dark", "blue"],
    ["only the older key", { "ombrel-client-theme": "dark" }, false, "dark", "dark", "dark"],
    [
      "an invalid main key and the older key",
      { "vantor-appearance": "blue", "ombrel-client-theme": "light" },
      true,
      "light",
      "light",
      "light",
    ],
    ["an invalid older key", { "ombrel-client-theme": "sepia" }, false, "system", "light", null],
    [
      "both keys",
      { "vantor-appearance": "light", "ombrel-client-theme": "dark" },
      false,
      "light",
      "light",
      "light",
    ],
  ])("first paint with %s", (_, stored, platformDark, preference, theme, mainKey) => {
    const { win, painted } = page(stored, platformDark);
    const appearance = installAppearance(win as unknown as globalThis.Window);
    expect(appearance.getPreference()).toBe(preference);
    expect(appearance.getTheme()).toBe(theme);
    expect(painted()).toEqual({
      classes: [theme],
      scheme: theme,
      meta: theme === "dark" ? "#101114" : "#ffffff",
    });
    expect(win.localStorage.getItem("vantor-appearance")).toBe(mainKey);
  });

  it("is the same object when the design system installs after the blocking script", () => {
    const { win, painted } = page({ "vantor-appearance": "dark" });
    new Function("window", blockingScript)(win);
    const fromScript = win.__vantorAppearance;
    expect(fromScript?.getTheme()).toBe("dark");
    expect(painted().classes).toEqual(["dark"]);
    expect(installAppearance(win as unknown as globalThis.Window)).toBe(fromScript);
  });

  it("keeps the preference in memory when storage throws", () => {
    const { win, painted } = page({}, true);
    const failing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    Object.defineProperty(win, "localStorage", { get: () => failing });
    const appearance = installAppearance(win as unknown as globalThis.Window);
    expect(appearance.getPreference()).toBe("system");
    appearance.setPreference("light");
    expect(appearance.getPreference()).toBe("light");
    expect(painted().classes).toEqual(["light"]);
  });
});

describe("changing the theme", () => {
  it("stores a valid choice, notifies, and ignores anything else", () => {
    const { win, painted } = page();
    const appearance = installAppearance(win as unknown as globalThis.Window);
    const heard = vi.fn();
    const off = appearance.subscribe(heard);
    appearance.setPreference("dark");
    appearance.setPreference("blue");
    expect(heard.mock.calls).toEqual([["dark", "dark"]]);
    expect(win.localStorage.getItem("vantor-appearance")).toBe("dark");
    expect(painted().classes).toEqual(["dark"]);
    off();
    expect(appearance.toggle()).toBe("light");
    expect(heard).toHaveBeenCalledTimes(1);
    expect(appearance.getPreference()).toBe("light");
  });

  it("follows the platform only while the preference is system", () => {
    const { win, platform, painted } = page({ "vantor-appearance": "light" });
    const appearance = installAppearance(win as unknown as globalThis.Window);
    const heard = vi.fn();
    appearance.subscribe(heard);
    platform(true);
    expect(painted().classes).toEqual(["light"]);
    expect(heard).not.toHaveBeenCalled();
    appearance.setPreference("system");
    expect(painted().classes).toEqual(["dark"]);
    platform(false);
    expect(painted().classes).toEqual(["light"]);
    expect(heard).toHaveBeenLastCalledWith("system", "light");
  });

  it("follows another window's change and a cleared storage", () => {
    const first = page();
    const second = page();
    const a = installAppearance(first.win as unknown as globalThis.Window);
    const b = installAppearance(second.win as unknown as globalThis.Window);
    const heard = vi.fn();
    b.subscribe(heard);
    a.setPreference("dark");
    const storage = (key: string | null, newValue: string | null) =>
      second.win.dispatchEvent(
        new second.win.StorageEvent("storage", { key: key ?? undefined, newValue: newValue ?? undefined }),
      );
    storage("vantor-appearance", "dark");
    expect(second.painted().classes).toEqual(["dark"]);
    expect(heard).toHaveBeenLastCalledWith("dark", "dark");
    storage("a2a.sidebarWidth", "300");
    expect(heard).toHaveBeenCalledTimes(1);
    storage("vantor-appearance", "blue");
    expect(b.getPreference()).toBe("system");
    b.setPreference("dark");
    storage(null, null);
    expect(b.getPreference()).toBe("system");
    expect(second.painted().classes).toEqual(["light"]);
  });
});
