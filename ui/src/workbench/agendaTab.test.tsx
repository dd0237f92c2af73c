import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RosterRow } from "../agents/rows";
import { setTransport } from "../core/bridge";
import { forgetBusinessZone } from "../core/businessZone";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import { FrameContext, FrameStore } from "../frame/store";
import { AgendaTab } from "./AgendaTab";

let bridge: MockBridge;
beforeEach(() => {
  vi.useFakeTimers();
  // A Sunday.
  vi.setSystemTime(new Date("2026-03-01T12:00:00Z"));
  forgetBusinessZone();
  bridge = installMockBridge();
  bridge
    .answer("business_timezone", "Europe/Berlin")
    .answer("create_scheduled_task", { id: 7 })
    .answer("agenda_read", { agents: [], items: [] });
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

const settle = () => act(() => flushPromises(10));
const NO_AI = "This computer has no AI yet, so nothing it schedules would run. Choose how it thinks first.";
const rowOf = (noAI = false) => ({ name: "Ada", noAI, item: { fleetName: "ada" } }) as unknown as RosterRow;

async function show(noAI = false) {
  render(
    <FrameContext.Provider value={new FrameStore()}>
      <AgendaTab row={rowOf(noAI)} name="Ada" />
    </FrameContext.Provider>,
  );
  await settle();
}

async function openForm() {
  fireEvent.click(screen.getByRole("button", { name: "New task" }));
  await settle();
}

const prompt = () => screen.getByRole("textbox", { name: "What should Ada do?" }) as HTMLTextAreaElement;
const when = () => screen.getByRole("combobox", { name: "When?" }) as HTMLSelectElement;
const time = () => screen.getByLabelText("Time") as HTMLInputElement;
const add = () => screen.getByRole("button", { name: /^(Add to the Agenda|Adding…)$/ });
const alert = () => screen.queryByRole("alert")?.textContent ?? null;
const creates = () => bridge.callsOf("create_scheduled_task") as Array<{ agentName: string; body: unknown }>;

function fill(text: string) {
  fireEvent.input(prompt(), { target: { value: text } });
}
function choose(kind: string) {
  fireEvent.change(when(), { target: { value: kind } });
}

describe("the head", () => {
  it("opens and closes the form", async () => {
    await show();
    expect(screen.queryByRole("textbox")).toBeNull();
    await openForm();
    screen.getByText("Times are in your business’s time zone (Berlin, Europe).");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("offers no task to a computer without AI", async () => {
    await show(true);
    expect(screen.queryByRole("button", { name: "New task" })).toBeNull();
    screen.getByText(NO_AI);
  });
});

describe("the form", () => {
  it("adds a weekly task with a cut title, then closes", async () => {
    await show();
    await openForm();
    expect([when().value, time().value]).toEqual(["weekdays", "09:00"]);
    const text = `Check the inbox for anything from the bank or the tax office and ${"x".repeat(5)}`;
    expect(text).toHaveLength(70);
    fill(`  ${text}\n`);
    fireEvent.input(time(), { target: { value: "07:30" } });
    choose("weekly");
    const day = screen.getByRole("combobox", { name: "Day of the week" }) as HTMLSelectElement;
    expect(Array.from(day.options, (o) => o.text)).toEqual([
      "Monday",
      "Tuesday",
      "Wednesday",
      "Thursday",
      "Friday",
      "Saturday",
      "Sunday",
    ]);
    expect(time().value).toBe("07:30");
    fireEvent.change(day, { target: { value: "3" } });
    bridge.delay("create_scheduled_task", 100);
    fireEvent.click(add());
    await settle();
    expect(add().textContent).toBe("Adding…");
    expect(add()).toHaveProperty("disabled", true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    await settle();
    expect(creates()).toEqual([
      {
        agentName: "ada",
        body: {
          title: "Check the inbox for anything from the bank or the tax…",
          prompt: text,
          posture: "reflective",
          delivery: "notify_owner",
          cron: "30 7 * * 3",
          tz: "Europe/Berlin",
        },
      },
    ]);
    expect(screen.queryByRole("textbox")).toBeNull();
    // A new form starts afresh.
    await openForm();
    expect([prompt().value, when().value, time().value]).toEqual(["", "weekdays", "09:00"]);
  });

  it("adds a task once, tomorrow in the business's zone, without telling", async () => {
    await show();
    await openForm();
    fill("Send the weekly report");
    choose("once");
    expect((screen.getByLabelText("Date") as HTMLInputElement).value).toBe("2026-03-02");
    fireEvent.click(screen.getByRole("switch", { name: "Tell me the result" }));
    fireEvent.click(add());
    await settle();
    expect(creates()[0]?.body).toEqual({
      title: "Send the weekly report",
      prompt: "Send the weekly report",
      posture: "reflective",
      delivery: "silent",
      when: "2026-03-02T08:00:00.000Z",
      tz: "Europe/Berlin",
    });
  });

  it("keeps the time across kinds and resets the rest", async () => {
    await show();
    await openForm();
    fireEvent.input(time(), { target: { value: "18:15" } });
    choose("monthly");
    const day = screen.getByRole("combobox", { name: "Day of the month" }) as HTMLSelectElement;
    expect(Array.from(day.options, (o) => o.value)).toEqual(
      Array.from({ length: 28 }, (_, i) => String(i + 1)),
    );
    fireEvent.change(day, { target: { value: "28" } });
    choose("weekly");
    choose("monthly");
    expect(time().value).toBe("18:15");
    expect((screen.getByRole("combobox", { name: "Day of the month" }) as HTMLSelectElement).value).toBe("1");
  });

  it.each([
    ["no prompt", () => fill("  \n "), "Say what Ada should do."],
    ["no time", () => fireEvent.input(time(), { target: { value: "" } }), "Pick a time."],
    [
      "once today at a time already passed",
      () => {
        choose("once");
        fireEvent.input(screen.getByLabelText("Date"), { target: { value: "2026-03-01" } });
        fireEvent.input(time(), { target: { value: "12:30" } });
      },
      "Pick a time that hasn’t passed yet.",
    ],
    [
      "once in the hour the clocks skip",
      () => {
        choose("once");
        fireEvent.input(screen.getByLabelText("Date"), { target: { value: "2026-03-29" } });
        fireEvent.input(time(), { target: { value: "02:30" } });
      },
      "That time doesn’t happen on that day because the clocks move forward. Pick another time.",
    ],
  ])("refuses %s without sending", async (_, enter, text) => {
    await show();
    await openForm();
    fill("Check the inbox");
    enter();
    fireEvent.click(add());
    await settle();
    expect(alert()).toBe(text);
    expect(creates()).toEqual([]);
  });

  it.each([
    ["no AI chosen", 'HTTP 409: {"detail":"ai_not_chosen"}', NO_AI],
    ["another failure", "The schedule is full.", "The schedule is full."],
  ])("stays open with the prompt when the service says %s", async (_, error, text) => {
    bridge.rejectOnce("create_scheduled_task", error);
    await show();
    await openForm();
    fill("Check the inbox");
    fireEvent.click(add());
    await settle();
    expect(alert()).toBe(text);
    expect(prompt().value).toBe("Check the inbox");
    expect(add().textContent).toBe("Add to the Agenda");
    // Sent again, it goes and the error leaves with the form.
    fireEvent.click(add());
    await settle();
    expect(creates()).toHaveLength(2);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the zone", () => {
  const device = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const deviceHint = (zone: string) =>
    `Times are in this device’s time zone (${zone}). Set your business’s time zone in Your business.`;
  const shown = (zone: string) => {
    const parts = zone.split("/").map((p) => p.replace(/_/g, " "));
    return parts.length > 1 ? `${parts[parts.length - 1]}, ${parts[0]}` : zone;
  };

  it("is the device's when the business names a zone this page doesn't know", async () => {
    bridge.answer("business_timezone", "Europe/Atlantis");
    await show();
    await openForm();
    screen.getByText(deviceHint(shown(device)));
    fill("Check the inbox");
    fireEvent.click(add());
    await settle();
    expect(creates()[0]?.body).toMatchObject({ cron: "0 9 * * 1-5", tz: device });
  });

  it("is asked for again by the next form after a failed read", async () => {
    bridge.rejectOnce("business_timezone", "offline");
    await show();
    await openForm();
    screen.getByText(deviceHint(shown(device)));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await openForm();
    screen.getByText("Times are in your business’s time zone (Berlin, Europe).");
    expect(bridge.callsOf("business_timezone")).toHaveLength(2);
  });
});
