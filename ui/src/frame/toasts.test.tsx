import { act, fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createToasts, ToastLine } from "./toasts";

describe("toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  const setup = () => {
    const toasts = createToasts();
    render(<ToastLine toasts={toasts} />);
    return toasts;
  };

  it.each<[string, Parameters<ReturnType<typeof createToasts>["show"]>[0], number]>([
    ["plain", { text: "Saved." }, 2_500],
    ["with an action", { text: "Removed.", action: { label: "Undo", run: () => {} } }, 6_000],
    ["with its own time", { text: "Slow.", durationMs: 15_000 }, 15_000],
  ])("a %s toast stays its time", (_, request, ms) => {
    const toasts = setup();
    act(() => toasts.show(request));
    act(() => void vi.advanceTimersByTime(ms - 1));
    screen.getByText(request.text);
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByText(request.text)).toBeNull();
  });

  it("a newer toast replaces the current one and keeps its own time", () => {
    const toasts = setup();
    act(() => toasts.show({ text: "First" }));
    act(() => void vi.advanceTimersByTime(2_000));
    act(() => toasts.show({ text: "Second" }));
    expect(screen.queryByText("First")).toBeNull();
    act(() => void vi.advanceTimersByTime(2_000));
    screen.getByText("Second");
    expect(screen.getByRole("status").textContent).toBe("Second");
  });

  it("choosing the action hides the toast and runs it", () => {
    const toasts = setup();
    const run = vi.fn();
    act(() => toasts.show({ text: "Added Ada to Launch.", action: { label: "Undo", run } }));
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(run).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Added Ada to Launch.")).toBeNull();
  });

  it("an error toast keeps the raw text behind Details, shown for 12 s", () => {
    const toasts = setup();
    act(() =>
      toasts.showError(
        "Couldn’t connect to Ada.",
        "connect: https://user:pw@cell.test/a/ada?token=x refused",
      ),
    );
    screen.getByText("Couldn’t connect to Ada.");
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    screen.getByText("connect: https://cell.test/a/ada refused");
    act(() => void vi.advanceTimersByTime(11_999));
    screen.getByText("connect: https://cell.test/a/ada refused");
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.getByRole("status").textContent).toBe("");
  });

  it("an error toast whose sentence says it all has no Details", () => {
    const toasts = setup();
    act(() => toasts.showError("Couldn’t save.", "The disk is full."));
    expect(screen.getByRole("status").textContent).toBe("Couldn’t save. The disk is full.");
    expect(screen.queryByRole("button", { name: "Details" })).toBeNull();
    act(() => toasts.showError("Couldn’t save.", ""));
    expect(screen.getByRole("status").textContent).toBe("Couldn’t save.");
  });
});
