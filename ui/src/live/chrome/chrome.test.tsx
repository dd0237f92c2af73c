import { act, fireEvent, render, renderHook, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MenuItem } from "../../core/bridge";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import type { RemoteWindow } from "../viewer/messages";
import { useDriveToggle } from "./drive";
import { Reveal } from "./reveal";
import { SourcePicker } from "./SourcePicker";
import { cutText, sourceMenu, tabLabels } from "./sources";

const win = (id: number, app: string, title: string): RemoteWindow => ({
  id,
  app,
  title,
  width: 800,
  height: 600,
});

let bridge: MockBridge;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge();
});
afterEach(() => vi.useRealTimers());

describe("tab labels", () => {
  it.each([
    [
      "two windows of one app with one title, a third titled as the app",
      [win(1, "Mail", "Inbox"), win(2, "Mail", "Inbox"), win(3, "Mail", "Mail")],
      ["Mail — Inbox", "Mail — Inbox 2", "Mail"],
    ],
    [
      "an app named like the whole screen",
      [win(1, "Desktop", ""), win(2, "desktop", "Notes")],
      ["Desktop window", "Desktop window — Notes"],
    ],
    ["one Desktop window alone still meets the whole screen", [win(1, "Desktop", "")], ["Desktop window"]],
    ["no app: the title, else the id", [win(1, "", "Report"), win(2, "", "")], ["Report", "Window 2"]],
    [
      "long titles cut to 39 and an ellipsis",
      [win(1, "Edit", "x".repeat(45)), win(2, "Edit", "y")],
      [`Edit — ${"x".repeat(39)}…`, "Edit — y"],
    ],
  ])("%s", (_name, windows, labels) => {
    expect(tabLabels(windows)).toEqual(labels);
  });
});

describe("the native source menu", () => {
  const texts = (items: MenuItem[]): unknown[] =>
    items.map((item) =>
      item.kind === "separator"
        ? "---"
        : item.kind === "submenu"
          ? { [item.text]: texts(item.items) }
          : item.text,
    );

  it("groups windows by app in collation order, ticks the selection and lists the tools last", () => {
    const windows = [
      win(4, "Zed", "main.rs"),
      win(2, "Mail", "Inbox"),
      win(3, "Mail", ""),
      win(5, "Écran", "Écran"),
    ];
    const items = sourceMenu(windows, 3, [{ key: "files", label: "Files" }], null);
    expect(texts(items)).toEqual([
      "Whole screen",
      "---",
      "Écran",
      { "✓ Mail (2)": ["Inbox", "Mail 3"] },
      "Zed — main.rs",
      "---",
      "Files",
    ]);
    expect(items[0]).toMatchObject({ kind: "check", checked: false });
  });

  it("cuts texts over 64 characters to 63 and an ellipsis", () => {
    const long = "a".repeat(70);
    const [, , item] = sourceMenu([win(1, long, "")], 0, [], null);
    expect((item as { text: string }).text).toBe(`${"a".repeat(63)}…`);
    expect(cutText("b".repeat(64), 64)).toBe("b".repeat(64));
  });

  it("opens 4 px below the button and shows the chosen tool", async () => {
    bridge
      .answer("plugin:menu|new", 7)
      .answer("plugin:menu|popup", "source:tool:files")
      .answer("plugin:resources|close", null);
    const picks: unknown[] = [];
    const menus: boolean[] = [];
    render(
      <SourcePicker
        windows={[win(2, "Mail", "Inbox")]}
        selected={0}
        onPick={(p) => picks.push(p)}
        onMenu={(open) => menus.push(open)}
        chrome="reveal"
        tools={[{ key: "files", label: "Files" }]}
      />,
    );
    const button = screen.getByRole("button", { name: /Whole screen/ });
    button.getBoundingClientRect = () => ({
      left: 20,
      bottom: 40,
      top: 10,
      right: 90,
      width: 70,
      height: 30,
      x: 20,
      y: 10,
      toJSON: () => null,
    });
    fireEvent.click(button);
    await act(() => flushPromises(10));
    expect(bridge.callsOf("plugin:menu|popup")).toEqual([{ rid: 7, x: 20, y: 44 }]);
    expect(picks).toEqual([{ kind: "tool", key: "files" }]);
    expect(menus).toEqual([true, false]);
    expect(button.title).toBe("Show the whole screen, one app window, or another tool");
  });

  it("shows only the selected tab and All windows past five windows", () => {
    const windows = [1, 2, 3, 4, 5, 6].map((id) => win(id, `App${id}`, ""));
    render(<SourcePicker windows={windows} selected={4} onPick={() => {}} chrome="inline" />);
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual(["Whole screen", "App4"]);
    expect(screen.getByRole("button", { name: "All windows (6)" }).title).toBe("Choose any open app window");
  });
});

describe("reveal", () => {
  it("shows at start for 2.6 s, near the top edge, and hides 900 ms after leaving unless on the pill", () => {
    const r = new Reveal();
    r.start(true, false);
    vi.advanceTimersByTime(2_599);
    expect(r.shown.value).toBe(true);
    vi.advanceTimersByTime(1);
    expect(r.shown.value).toBe(false);
    r.stageMove(10);
    expect(r.shown.value).toBe(true);
    r.stageMove(11);
    vi.advanceTimersByTime(899);
    r.stageMove(200);
    expect(r.shown.value).toBe(true);
    vi.advanceTimersByTime(1);
    expect(r.shown.value).toBe(false);

    r.stageMove(2);
    r.pillEnter();
    r.stageMove(300);
    vi.advanceTimersByTime(5_000);
    expect(r.shown.value).toBe(true);
    r.pillLeave();
    vi.advanceTimersByTime(699);
    expect(r.shown.value).toBe(true);
    vi.advanceTimersByTime(1);
    expect(r.shown.value).toBe(false);
  });

  it("stays open while a menu is and hides 900 ms after it closes", () => {
    const r = new Reveal();
    r.stageMove(0);
    r.keepOpen();
    r.stageMove(300);
    vi.advanceTimersByTime(5_000);
    expect(r.shown.value).toBe(true);
    r.release();
    vi.advanceTimersByTime(899);
    expect(r.shown.value).toBe(true);
    vi.advanceTimersByTime(1);
    expect(r.shown.value).toBe(false);
  });
});

describe("the owner's drive toggle", () => {
  it("a lost control ends driving, and the next take-over clears the loss", () => {
    const { result } = renderHook(() => useDriveToggle());
    const state = () => [result.current.driving, result.current.lost];
    act(() => result.current.onTakeOver());
    expect(state()).toEqual([true, false]);
    act(() => result.current.onLost());
    expect(state()).toEqual([false, true]);
    act(() => result.current.onTakeOver());
    expect(state()).toEqual([true, false]);
    act(() => result.current.onGiveBack());
    expect(state()).toEqual([false, false]);
  });
});
