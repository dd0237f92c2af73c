import { act, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Consult } from "./records";
import { activitySummary, ActivityChip, ProgressCard } from "./TurnCards";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-01T10:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("the activity chip", () => {
  it.each<[string[], number, boolean, string | null]>([
    [[], 0, true, null],
    [["⚙ read file", "⚙ ran tests", "thinking"], 0, true, "Working · 2 steps"],
    [["⚙ read file"], 2, false, "1 step · 2 consultations"],
    [["thinking"], 0, true, "Working"],
    [["thinking"], 0, false, null],
    [["💬 said hi", "💬 said bye"], 0, false, "2 steps"],
    [[], 1, true, "Working · 1 consultation"],
  ])("steps %j with %i consults (live %s) read %j", (steps, consults, live, expected) => {
    expect(activitySummary(steps, consults, live)).toBe(expected);
  });

  it("ticks a running consultation and tells an unfinished one apart once the turn ends", () => {
    const now = Date.now();
    const consult: Consult = {
      id: "c",
      from: "Ada",
      to: "Bo",
      question: "Is it **done**?",
      reply: "",
      done: false,
      startedAt: now,
    };
    const { rerender } = render(<ActivityChip steps={[]} consults={[consult]} live />);
    expect(screen.getByText("Ada is checking with Bo")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(3_000));
    expect(screen.getByText("consulting… 3s")).toBeTruthy();
    expect(screen.getByText("…")).toBeTruthy();

    rerender(<ActivityChip steps={[]} consults={[consult]} live={false} />);
    expect(screen.getByText("Ada asked Bo")).toBeTruthy();
    expect(screen.getByText("Result not confirmed")).toBeTruthy();
    expect(screen.getByText(/ended before the other Agent’s final result arrived/)).toBeTruthy();

    rerender(
      <ActivityChip
        steps={[]}
        consults={[{ ...consult, done: true, endedAt: now + 7_000, reply: "Yes" }]}
        live={false}
      />,
    );
    expect(screen.getByText("Ada checked with Bo")).toBeTruthy();
    expect(screen.getByText("consulted · 7s")).toBeTruthy();
  });
});

describe("the progress card", () => {
  it("shows the next step only when it differs, and its age refreshed every 5 s", () => {
    const at = Date.now() / 1000;
    render(
      <ProgressCard
        progress={{
          summary: "Reading logs",
          next_action: "Fix the bug",
          created_at: at,
          workstreams: ["logs", { title: "patch" }],
        }}
      />,
    );
    expect(screen.getByText("Next: Fix the bug")).toBeTruthy();
    expect(screen.getByText("Updated just now")).toBeTruthy();
    expect(screen.getByText("Work in progress")).toBeTruthy();
    expect([...document.querySelectorAll(".vantor-chat-progress li")].map((li) => li.textContent)).toEqual([
      "logs",
      "patch",
    ]);
    act(() => void vi.advanceTimersByTime(70_000));
    expect(screen.getByText(/^Last update/)).toBeTruthy();
  });

  it("leaves out a next step equal to the summary", () => {
    render(<ProgressCard progress={{ summary: "Same", next_action: "Same" }} />);
    expect(screen.queryByText(/^Next:/)).toBeNull();
  });
});
