import { signal } from "@preact/signals";
import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../core/mockBridge";
import { UNHANDLED_ERROR } from "../core/reports";
import { flushPromises, installMockBridge } from "../core/testing";
import { ConsoleRecoveryCard } from "./ConsoleRecoveryCard";
import {
  agentPagePath,
  chatConsolePath,
  ConsolePages,
  consolePath,
  handClaimToSheet,
  isConsolePath,
  openAccountPage,
  openConsoleSheets,
  openHandoffPage,
} from "./consolePages";

const BASE = "https://console.test";
const CLAIM = "claim-0123456789abcdef";

let bridge: MockBridge;
// Each open sheet's way to close, oldest first.
let sheets: Array<() => void>;
// A sheet that stays open until the test closes it.
const sheetUntilClosed = () => new Promise<null>((resolve) => sheets.push(() => resolve(null)));

beforeEach(() => {
  bridge = installMockBridge();
  sheets = [];
  bridge
    .answer("open_console_sheet", sheetUntilClosed)
    .answer("console_base_url", `${BASE}/`)
    .answer("plugin:opener|open_url", null)
    .answer("console_sheet_claim", null);
});

afterEach(async () => {
  while (sheets.length) await closeSheet();
  expect(openConsoleSheets.value).toBe(0);
});

async function closeSheet(index = 0): Promise<void> {
  const close = sheets.splice(index, 1)[0];
  if (!close) throw new Error("no open sheet");
  close();
  await act(() => flushPromises(10));
}

function openedInBrowser(): unknown[] {
  return bridge.callsOf("plugin:opener|open_url").map((a) => (a as { url: string }).url);
}

describe("sheets and what runs when they close", () => {
  it("runs a registered close callback once, after both sheets closed, and each caller's own after its sheet", async () => {
    const pages = new ConsolePages();
    const order: string[] = [];
    void pages.open({ path: "/agents/ada", label: "Settings", onClosed: () => order.push("first") });
    await flushPromises();
    const stop = vi.fn(() => order.push("stop"));
    expect(await handClaimToSheet(CLAIM, "drive-1", stop)).toBe(true);
    void pages.open({ path: "/models", label: "Models", onClosed: () => order.push("second") });
    await flushPromises();
    expect(openConsoleSheets.value).toBe(2);

    await closeSheet(0);
    expect(order).toEqual(["first"]);
    await closeSheet(0);
    expect(order).toEqual(["first", "stop", "second"]);
    expect(openConsoleSheets.value).toBe(0);

    // The map was emptied: a later sheet's close does not run it again.
    void pages.open({ path: "/agents/ada", label: "Settings" });
    await flushPromises();
    await closeSheet();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("a failing close callback keeps neither the others nor the caller's from running", async () => {
    const pages = new ConsolePages();
    const onClosed = vi.fn();
    void pages.open({ path: "/agents/ada", label: "Settings", onClosed });
    await flushPromises();
    const later = vi.fn();
    await handClaimToSheet(CLAIM, "drive-1", () => {
      throw new Error("stop failed");
    });
    await handClaimToSheet(CLAIM, "drive-2", later);
    await closeSheet();
    expect(later).toHaveBeenCalledTimes(1);
    expect(onClosed).toHaveBeenCalledTimes(1);
    expect(pages.failed.value).toBeNull();
    expect(bridge.callsOf("report_ui_signal")).toMatchObject([
      { code: UNHANDLED_ERROR, errorClass: "Error" },
    ]);
  });

  it("billing and plan pages go to the browser; a browser place holds no sheet open", async () => {
    const pages = new ConsolePages();
    bridge.answer("open_console_sheet", null);
    for (const path of [
      "/settings?section=billing",
      "/settings?x=1&section=plan#top",
      "/settings?section=team",
    ])
      await pages.open({ path, label: "Plans" });
    expect(bridge.callsOf("open_console_sheet").map((a) => (a as { place: string }).place)).toEqual([
      "browser",
      "browser",
      "sheet",
    ]);
    await pages.open({ path: "/settings?section=team", label: "Plans", place: "browser" });
    expect(bridge.callsOf("open_console_sheet")[3]).toEqual({
      path: "/settings?section=team",
      place: "browser",
    });
    expect(await handClaimToSheet(CLAIM, "drive-1", vi.fn())).toBe(false);
  });
});

describe("the recovery card", () => {
  function showCard(pages: ConsolePages) {
    render(<ConsoleRecoveryCard pages={pages} />);
  }

  it("shows nothing when the browser fallback opens the page at the console", async () => {
    const pages = new ConsolePages();
    const onClosed = vi.fn();
    showCard(pages);
    bridge.reject("open_console_sheet", "sheet: HTTP 500");
    await act(() => pages.open({ path: "/agents/ada", label: "Settings", onClosed }));
    expect(openedInBrowser()).toEqual([`${BASE}/agents/ada`]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(onClosed).not.toHaveBeenCalled();
    expect(openConsoleSheets.value).toBe(0);
  });

  it("shows when both fail; Try again repeats the opening, and one that works removes the card", async () => {
    const pages = new ConsolePages();
    showCard(pages);
    bridge.reject("open_console_sheet", "sheet: HTTP 500").reject("console_base_url", "no console");
    await act(() => pages.open({ path: "/agents/ada", label: "Local Models", place: "sheet" }));
    const card = screen.getByRole("alert");
    expect(card.querySelector("h3")?.textContent).toBe("Couldn’t open local models");
    expect(card.textContent).toContain("This page couldn’t open. Your conversation is still here.");

    bridge.answer("open_console_sheet", null);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await act(() => flushPromises());
    expect(bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/agents/ada", place: "sheet" },
      { path: "/agents/ada", place: "sheet" },
    ]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a new opening clears it, as does Dismiss", async () => {
    const pages = new ConsolePages();
    showCard(pages);
    bridge.reject("open_console_sheet", "sheet: HTTP 500").reject("console_base_url", "no console");
    await act(() => pages.open({ path: "/agents/ada", label: "Settings" }));
    expect(screen.getByRole("alert")).toBeTruthy();
    bridge.answer("open_console_sheet", sheetUntilClosed);
    act(() => void pages.open({ path: "/models", label: "Models" }));
    expect(screen.queryByRole("alert")).toBeNull();

    bridge.reject("open_console_sheet", "sheet: HTTP 500");
    await act(() => pages.open({ path: "/agents/ada", label: "Settings" }));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("handing a UI-drive claim to the sheet", () => {
  it.each([
    ["no sheet open", { open: false, refused: false }, false, "never"],
    ["the claim refused", { open: true, refused: true }, false, "never"],
    ["the sheet closed meanwhile", { open: true, refused: false, closeDuring: true }, true, "at once"],
    ["the sheet still open", { open: true, refused: false }, true, "at the last close"],
  ] as const)("%s", async (_, setup, answer, stopped) => {
    if (setup.open) {
      void new ConsolePages().open({ path: "/agents/ada", label: "Settings" });
      await flushPromises();
    }
    if (setup.refused) bridge.reject("console_sheet_claim", "sheet: app not in front");
    if ("closeDuring" in setup)
      bridge.answer("console_sheet_claim", async () => {
        await closeSheet();
        return null;
      });
    const stop = vi.fn();
    expect(await handClaimToSheet(CLAIM, "drive-1", stop)).toBe(answer);
    expect(bridge.callsOf("console_sheet_claim")).toEqual(setup.open ? [{ claim: CLAIM }] : []);
    expect(stop).toHaveBeenCalledTimes(stopped === "at once" ? 1 : 0);
    if (sheets.length) await closeSheet();
    expect(stop).toHaveBeenCalledTimes(stopped === "never" ? 0 : 1);
  });

  it("a handoff page opens in the sheet only, and its failure reaches the caller", async () => {
    const opened = openHandoffPage("/chat?uiDriveClaim=" + CLAIM);
    await flushPromises();
    expect(openConsoleSheets.value).toBe(1);
    await closeSheet();
    await opened;
    bridge.reject("open_console_sheet", "sheet: HTTP 500");
    await expect(openHandoffPage("/chat?section=billing")).rejects.toBe("sheet: HTTP 500");
    expect(bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/chat?uiDriveClaim=" + CLAIM, place: "sheet" },
      { path: "/chat?section=billing", place: "sheet" },
    ]);
    expect(bridge.commands()).not.toContain("console_base_url");
    expect(openedInBrowser()).toEqual([]);
  });
});

describe("console paths", () => {
  it.each([
    ["a plain name", agentPagePath("demo"), "/agents/demo"],
    ["a name holding / and ?", agentPagePath("a/b?c#d"), "/agents/a%2Fb%3Fc%23d"],
    ["a name of one dot", agentPagePath("."), null],
    ["a name of two dots", agentPagePath(".."), null],
    ["no name", agentPagePath(""), null],
    ["dots inside a name", agentPagePath("a..b"), "/agents/a..b"],
    [
      "the query in its order",
      consolePath(
        ["chat"],
        [
          ["z", "1"],
          ["a", "x y&z"],
        ],
      ),
      "/chat?z=1&a=x+y%26z",
    ],
    ["a chat choice", chatConsolePath("a b&c", "ai"), "/chat?agent=a+b%26c&ai=choose"],
    ["a computer choice", chatConsolePath("ada", "computer"), "/chat?agent=ada&choose=computer"],
  ])("%s", (_, path, expected) => {
    expect(path).toBe(expected);
  });

  it("a path that cannot be made opens nothing", async () => {
    await new ConsolePages().open({ path: agentPagePath(".."), label: "Settings" });
    expect(bridge.calls).toEqual([]);
  });
});

describe("console paths from outside", () => {
  it.each([
    ["/chat?agent=a", true],
    ["/agents/ada?editor=jobs#jobs", true],
    ["/x#" + "a".repeat(128), true],
    ["/x#" + "a".repeat(129), false],
    ["/x#a b", false],
    ["/" + "a".repeat(511), true],
    ["/" + "a".repeat(512), false],
    ["", false],
    ["@evil.example/x", false],
    ["//evil.example/x", false],
    ["\\x", false],
    ["/a\\b", false],
    ["/a\u0000b", false],
    ["/a\nb", false],
  ])("%j passes: %s", (path, ok) => {
    expect(isConsolePath(path)).toBe(ok);
  });

  it("never hands a path that fails the rule to the browser", async () => {
    bridge.reject("open_console_sheet", "refused");
    const store = { signInError: signal<string | null>(null) };
    for (const path of ["@evil.example/x", "//evil.example/x", "\\x", "/x\u0001"]) {
      await openAccountPage(store, path);
      expect(store.signInError.value).toBe("That page can’t be opened.");
    }
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([]);
    await openAccountPage(store, "/agenda");
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: `${BASE}/agenda` }]);
  });
});
