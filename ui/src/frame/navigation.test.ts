import { describe, expect, it } from "vitest";
import { mostRecent } from "./mru";
import { filterEntries, paletteEntries, type PaletteContext } from "./paletteItems";
import { rosterItem } from "./records";
import { shortcutOf, type ShortcutAction } from "./shortcuts";

describe("shortcutOf", () => {
  const desktop = { phone: false, drivingScreen: false };
  it.each<
    [string, Partial<KeyboardEvent>, { phone?: boolean; drivingScreen?: boolean }, ShortcutAction | null]
  >([
    ["Ctrl+K", { key: "k", code: "KeyK", ctrlKey: true }, {}, { kind: "palette" }],
    ["⌘K on a phone", { key: "k", code: "KeyK", metaKey: true }, { phone: true }, { kind: "palette" }],
    ["K alone", { key: "k", code: "KeyK" }, {}, null],
    ["Ctrl+1", { key: "1", code: "Digit1", ctrlKey: true }, {}, { kind: "team", index: 0 }],
    [
      "Ctrl+9 on the keypad",
      { key: "9", code: "Numpad9", ctrlKey: true },
      { phone: true },
      { kind: "team", index: 8 },
    ],
    ["Ctrl+0", { key: "0", code: "Digit0", ctrlKey: true }, {}, null],
    ["Ctrl+Shift+2", { key: "@", code: "Digit2", ctrlKey: true, shiftKey: true }, {}, null],
    ["Ctrl+Alt+2", { key: "2", code: "Digit2", ctrlKey: true, altKey: true }, {}, null],
    ["Ctrl+Alt+N", { key: "n", code: "KeyN", ctrlKey: true, altKey: true }, {}, { kind: "needs" }],
    [
      "⌥⌘N with its accent key",
      { key: "˜", code: "KeyN", metaKey: true, altKey: true },
      {},
      { kind: "needs" },
    ],
    ["Ctrl+Alt+N held down", { key: "n", code: "KeyN", ctrlKey: true, altKey: true, repeat: true }, {}, null],
    ["Ctrl+Alt+Shift+N", { key: "N", code: "KeyN", ctrlKey: true, altKey: true, shiftKey: true }, {}, null],
    ["Ctrl+Alt+N on a phone", { key: "n", code: "KeyN", ctrlKey: true, altKey: true }, { phone: true }, null],
    ["Ctrl+,", { key: ",", code: "Comma", ctrlKey: true }, {}, { kind: "preferences" }],
    [
      "Ctrl+, while driving a screen",
      { key: ",", code: "Comma", ctrlKey: true },
      { drivingScreen: true },
      null,
    ],
    ["Ctrl+, repeated", { key: ",", code: "Comma", ctrlKey: true, repeat: true }, {}, null],
    ["Ctrl+Alt+,", { key: ",", code: "Comma", ctrlKey: true, altKey: true }, {}, null],
  ])("%s", (_, event, context, action) => {
    const full = {
      key: "",
      code: "",
      ctrlKey: false,
      metaKey: false,
      altKey: false,
      shiftKey: false,
      repeat: false,
      ...event,
    };
    expect(shortcutOf(full, { ...desktop, ...context })).toEqual(action);
  });
});

const item = (name: string, extra: Record<string, unknown> = {}) =>
  rosterItem({ name, url: `u:${name}`, ...extra });
const ada = item("Ada");
const bo = item("Bo");
const cy = item("Cy");

function context(extra: Partial<PaletteContext> = {}): PaletteContext {
  return {
    phone: false,
    apple: false,
    needsCount: 0,
    agents: [ada, bo, cy],
    threads: new Set(),
    open: null,
    openReplying: false,
    openListed: true,
    admin: false,
    rooms: [
      { id: "r1", title: "Launch" },
      { id: "r2", title: " " },
      { id: "r3", title: "Old", archived: true },
    ],
    developerToolsOffered: true,
    developerToolsShown: false,
    ...extra,
  };
}

const ids = (c: PaletteContext) => paletteEntries(c).map((e) => e.id);
const entry = (c: PaletteContext, id: string) => paletteEntries(c).find((e) => e.id === id);

describe("palette entries", () => {
  it("lists places, agents and Rooms in order when no conversation is open", () => {
    expect(ids(context())).toEqual([
      "now",
      "switch:u:Ada",
      "switch:u:Bo",
      "switch:u:Cy",
      "look:u:Ada",
      "look:u:Bo",
      "look:u:Cy",
      "room:r1",
      "room:r2",
      "new-agent",
      "preferences",
      "developer-tools",
      "appearance:system",
      "appearance:light",
      "appearance:dark",
      "keys",
    ]);
    expect(entry(context(), "room:r2")?.label).toBe("Open Room");
    expect(entry(context(), "keys")?.label).toBe(
      "Keyboard shortcuts: Ctrl+1–9 switch Agent · Ctrl+K this palette · Enter send · Shift+Enter newline",
    );
  });

  it("offers the needs entry only when something needs the person, with the platform's keys", () => {
    expect(entry(context({ needsCount: 3 }), "needs")).toMatchObject({
      label: "Review what needs you (3)",
      hint: "Ctrl+Alt+N",
    });
    expect(entry(context({ needsCount: 3, apple: true }), "needs")?.hint).toBe("⌥⌘N");
    expect(entry(context({ apple: true }), "preferences")?.hint).toBe("⌘,");
    expect(entry(context(), "preferences")?.hint).toBe("Ctrl+,");
  });

  it("for the open agent: the others to switch to, its computer's tools and its commands", () => {
    const c = context({
      open: ada,
      threads: new Set([ada.id, bo.id]),
      admin: true,
      developerToolsShown: true,
    });
    const list = ids(c);
    expect(list).not.toContain("switch:u:Ada");
    expect(list).toContain("look:u:Ada");
    expect(entry(c, "switch:u:Bo")?.hint).toBe("Agent");
    expect(entry(c, "switch:u:Cy")?.hint).toBe("connects");
    expect(list.slice(list.indexOf("new-agent") + 1, list.indexOf("preferences"))).toEqual([
      "tool:screen",
      "tool:files",
      "tool:apps",
      "tool:agenda",
      "tool:work",
      "tool:terminal",
      "new-topic",
      "disconnect",
      "agent-settings",
      "agent-plugins",
    ]);
    expect(entry(c, "tool:files")).toMatchObject({ label: "Open Ada’s computer: Files", hint: "pane" });
    expect(entry(c, "new-topic")?.hint).toBe("Ada");
    expect(entry(c, "developer-tools")?.label).toBe("Hide developer tools");
  });

  it.each<[string, Partial<PaletteContext>, string[], string[]]>([
    ["replying: no new topic", { openReplying: true }, ["disconnect"], ["new-topic"]],
    ["developer tools off: no terminal", { developerToolsShown: false }, ["tool:work"], ["tool:terminal"]],
    [
      "not in the workspace list: no settings",
      { openListed: false, admin: true },
      ["disconnect"],
      ["agent-settings", "agent-plugins"],
    ],
    ["not an admin: settings without plugins", { admin: false }, ["agent-settings"], ["agent-plugins"]],
    [
      "developer tools never offered",
      { developerToolsOffered: false },
      ["appearance:dark"],
      ["developer-tools"],
    ],
  ])("%s", (_, extra, present, absent) => {
    const list = ids(context({ open: ada, admin: true, developerToolsShown: true, ...extra }));
    for (const id of present) expect(list).toContain(id);
    for (const id of absent) expect(list).not.toContain(id);
  });

  it("on a phone drops the desktop entries and opens the screen as a sheet", () => {
    const c = context({ phone: true, open: ada, needsCount: 2 });
    const list = ids(c);
    for (const id of ["now", "needs", "preferences", "keys"]) expect(list).not.toContain(id);
    expect(entry(c, "tool:screen")?.hint).toBe("sheet");
    expect(entry(c, "tool:files")?.hint).toBe("pane");
  });

  it("matches every word on the label, the hint or a keyword", () => {
    const all = paletteEntries(context({ open: ada, admin: true }));
    const labels = (q: string) => filterEntries(all, q).map((e) => e.label);
    expect(labels("skills")).toEqual(["Ada’s plugins"]);
    expect(labels("CHAT bo")).toEqual(["Chat with Bo"]);
    expect(labels("rooms launch")).toEqual(["Open Launch"]);
    expect(labels("terminal")).toEqual(["Show developer tools"]);
    expect(labels("nobody")).toEqual([]);
    expect(filterEntries(all, "  ")).toHaveLength(all.length);
  });
});

describe("mostRecent", () => {
  it.each<[string[], Record<string, number>, string | null]>([
    [["a", "b", "c"], { b: 20, c: 10 }, "b"],
    [["a", "b", "c"], { a: 5, c: 5 }, "a"],
    [["a", "b", "c"], { gone: 99 }, "a"],
    [["a", "b"], {}, "a"],
    [[], { a: 1 }, null],
  ])("of %j with %j is %j", (order, times, expected) => {
    expect(mostRecent(order, times)).toBe(expected);
  });
});
