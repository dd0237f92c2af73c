import { describe, expect, it, vi } from "vitest";
import {
  developerToolsOffered,
  developerToolsOn,
  setDeveloperTools,
  subscribeDeveloperTools,
} from "./uiPrefs";

const KEY = "vantor-developer-tools";
const otherWindow = (key: string | null) => window.dispatchEvent(new StorageEvent("storage", { key }));

describe("the developer-tools switch", () => {
  it("is read once while heard, and read again when another window changes it or clears storage", () => {
    localStorage.setItem(KEY, "on");
    const heard = vi.fn();
    const stop = subscribeDeveloperTools(heard);
    try {
      expect(developerToolsOn()).toBe(true);
      localStorage.setItem(KEY, "off");
      expect(developerToolsOn()).toBe(true);
      otherWindow("a2a.sidebarWidth");
      expect([developerToolsOn(), heard.mock.calls.length]).toEqual([true, 0]);
      otherWindow(KEY);
      expect([developerToolsOn(), heard.mock.calls.length]).toEqual([false, 1]);
      localStorage.setItem(KEY, "on");
      otherWindow(null);
      expect([developerToolsOn(), heard.mock.calls.length]).toEqual([true, 2]);
    } finally {
      stop();
    }
    // Unheard, it cannot know of changes: it reads storage each time.
    localStorage.setItem(KEY, "yes");
    expect(developerToolsOn()).toBe(false);
  });

  it("writes on and off, tells the subscribers, and holds a write that storage refused", () => {
    const heard = vi.fn();
    const stop = subscribeDeveloperTools(heard);
    setDeveloperTools(true);
    expect([localStorage.getItem(KEY), heard.mock.calls.length]).toEqual(["on", 1]);
    setDeveloperTools(false);
    expect(localStorage.getItem(KEY)).toBe("off");
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    setDeveloperTools(true);
    stop();
    expect([localStorage.getItem(KEY), developerToolsOn()]).toEqual(["off", true]);
    vi.restoreAllMocks();
    setDeveloperTools(false);
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", true],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", false],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari/537.36", false],
    ["Mozilla/5.0 (Linux; Android 14; Tab S9) Safari/537.36", true],
  ])("is offered on %s: %s", (agent, offered) => {
    expect(developerToolsOffered(agent)).toBe(offered);
  });
});
