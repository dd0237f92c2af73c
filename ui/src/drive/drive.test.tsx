import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AGENT, chatKit, type ChatKit } from "../chat/chatTestKit";
import { deviceId } from "../core/identity";
import { flushPromises } from "../core/testing";
import { NO_PLACE } from "../frame/place";
import { FrameContext } from "../frame/store";
import { parseItem } from "../needs/model";
import { NeedsDeck } from "../needs/deck/Deck";
import { DriveBars } from "./DriveBars";
import { DriveOverlay } from "./DriveOverlay";
import {
  driveOf,
  GO_SETTLE_MS,
  holdDecision,
  IDLE_CHECK_MS,
  IDLE_CLOSE_MS,
  POINT_SETTLE_MS,
  type UiDrive,
} from "./drive";

const CLAIM = "claim-0123456789abcdef";

interface Kit extends ChatKit {
  drive: UiDrive;
  motion: { reduced: boolean };
  // A "ui.drive" frame for this device on the coordinator stream.
  step(frame: Record<string, unknown>): void;
  push(frame: Record<string, unknown>): void;
  answers(): unknown[];
}

const running: (() => void)[] = [];

function kit({ start = true } = {}): Kit {
  const k = chatKit();
  k.bridge
    .answer("ui_drive_answer", null)
    .answer("ui_drive_stop", null)
    .answer("ui_drive_offer_answer", null)
    .answer("ui_drive_offers", { offers: [] })
    .answer("list_my_agents", k.store.agents.value);
  k.store.rooms.value = [{ id: "r1", title: "Planning" }];
  const motion = { reduced: false };
  const drive = driveOf(k.store, {
    reducedMotion: () => motion.reduced,
    phone: () => false,
    focused: () => true,
  });
  if (start) running.push(drive.start());
  // a drive the overlay started is closed here as well
  running.push(() => drive.close());
  const push = (frame: Record<string, unknown>) => k.store.onStreamFrame(frame);
  return {
    ...k,
    drive,
    motion,
    push,
    step: (frame) => push({ type: "ui.drive", device_id: deviceId(), session: "s1", agent: "ada", ...frame }),
    answers: () =>
      (k.bridge.callsOf("ui_drive_answer") as { step: string; answer: unknown }[]).map((c) => [
        c.step,
        c.answer,
      ]),
  };
}

// Controls drawn in the window: a box for each unless it is marked as not drawn.
function fixture(html: string): void {
  const controls = document.createElement("div");
  controls.innerHTML = html;
  document.body.append(controls);
}

function press(target: EventTarget, { trusted = true, key }: { trusted?: boolean; key?: string } = {}) {
  const event = key
    ? new KeyboardEvent("keydown", { key, bubbles: true })
    : new MouseEvent("pointerdown", { bubbles: true });
  if (trusted) Object.defineProperty(event, "isTrusted", { value: true });
  target.dispatchEvent(event);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const drawn = !this.hasAttribute("data-undrawn");
    return new DOMRect(10, 20, drawn ? 100 : 0, drawn ? 30 : 0);
  });
  Element.prototype.scrollIntoView = vi.fn();
});
afterEach(() => {
  running.splice(0).forEach((stop) => stop());
  document.body.innerHTML = "";
});

describe("steps for this device", () => {
  it("a start answers whether the app is in front and the screen; other devices are not heard", async () => {
    const k = kit();
    k.step({ intent: "start", step: "1", device_id: "another-device" });
    k.step({ intent: "start", step: "1", agent_label: "Ada from Sales" });
    await flushPromises();
    expect(k.answers()).toEqual([["1", { focused: true, screen: "app.chats" }]]);
    expect(k.drive.session.value).toMatchObject({ id: "s1", label: "Ada from Sales", paused: false });
    // without a step id nothing is answered; another session's steps are not this one's
    k.step({ intent: "look" });
    k.step({ intent: "look", session: "s2", step: "2" });
    k.step({ intent: "end", session: "s2" });
    await flushPromises();
    expect(k.answers()).toHaveLength(1);
    expect(k.drive.session.value?.id).toBe("s1");
    k.step({ intent: "end" });
    expect(k.drive.session.value).toBeNull();
  });

  // No member names the device a step is for: it is read as "device_id", else "deviceId".
  it.each([
    ["another device's id", { device_id: "another-device" }, false],
    ["another device's id, camel-cased", { deviceId: "another-device" }, false],
    ["this device's id", { device_id: deviceId() }, true],
    ["this device's id, camel-cased", { deviceId: deviceId() }, true],
    ["no device at all", {}, true],
  ])("a step naming %s is heard: %s", async (_, device, heard) => {
    const k = kit();
    k.push({ type: "ui.drive", session: "s1", agent: "ada", intent: "start", step: "1", ...device });
    await flushPromises();
    expect(k.answers()).toEqual(heard ? [["1", { focused: true, screen: "app.chats" }]] : []);
  });

  it("look lists the first 60 distinct drawn controls and whether each can be used", async () => {
    const k = kit();
    const many = Array.from({ length: 70 }, (_, i) => `<span data-ui="app.x${i}"></span>`).join("");
    fixture(`
      <button data-ui="app.agenda">Agenda</button>
      <button data-ui="app.agenda">Agenda again</button>
      <button data-ui="app.apps" disabled>Apps</button>
      <div data-ui="app.now" aria-disabled="true">Now</div>
      <button data-ui="app.room" data-undrawn>Room</button>
      <div inert><button data-ui="app.needs">Behind</button></div>
      <button data-ui="other.thing">Not ours</button>
      ${many}`);
    k.step({ intent: "start" });
    k.step({ intent: "look", step: "2" });
    await flushPromises();
    const [, answer] = k.answers()[0] as [
      string,
      { screen: string; controls: { id: string; enabled: boolean }[] },
    ];
    expect(answer.screen).toBe("app.chats");
    expect(answer.controls).toHaveLength(60);
    expect(answer.controls.slice(0, 4)).toEqual([
      { id: "app.agenda", enabled: true },
      { id: "app.apps", enabled: false },
      { id: "app.now", enabled: false },
      { id: "app.x0", enabled: true },
    ]);
  });
});

describe("go", () => {
  const rows: [string, { screen: string; item?: string }, { decision?: boolean; card?: boolean }, unknown][] =
    [
      ["the Agenda", { screen: "app.agenda" }, {}, { arrived: true, screen: "app.agenda" }],
      ["Apps", { screen: "app.apps" }, {}, { arrived: true, screen: "app.apps" }],
      ["Now", { screen: "app.now" }, {}, { arrived: true, screen: "app.now" }],
      ["a known room", { screen: "app.room", item: "r1" }, {}, { arrived: true, screen: "app.room" }],
      [
        "an unknown room",
        { screen: "app.room", item: "r9" },
        {},
        { arrived: false, why: "not_found", screen: "app.chats" },
      ],
      [
        "the chats on the desktop layout",
        { screen: "app.chats" },
        {},
        { arrived: false, why: "not_on_this_screen", screen: "app.chats" },
      ],
      [
        "an unknown screen",
        { screen: "app.settings" },
        {},
        { arrived: false, why: "unknown_screen", screen: "app.chats" },
      ],
      [
        "anywhere but the queue while a decision is open",
        { screen: "app.agenda" },
        { decision: true },
        { blocked: true, why: "decision_pending", screen: "app.chats" },
      ],
      [
        "the queue while a decision is open",
        { screen: "app.needs" },
        { decision: true },
        { arrived: true, screen: "app.needs" },
      ],
      [
        "a needs card that is not on top",
        { screen: "app.needs", item: "n1" },
        {},
        { arrived: false, why: "not_on_top", screen: "app.needs" },
      ],
      [
        "a needs card on top",
        { screen: "app.needs", item: "n1" },
        { card: true },
        { arrived: true, screen: "app.needs" },
      ],
    ];

  it.each(rows)("to %s", async (_, target, setup, answer) => {
    const k = kit();
    if (setup.card) fixture(`<article data-ui="app.needs.card" data-ui-item="n1"></article>`);
    const release = setup.decision ? holdDecision() : () => {};
    k.step({ intent: "start" });
    k.step({ intent: "go", step: "2", ...target });
    await vi.advanceTimersByTimeAsync(GO_SETTLE_MS - 1);
    expect(k.answers()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(k.answers()).toEqual([["2", answer]]);
    release();
  });
});

describe("while the needs-you deck shows a decision", () => {
  it("a tour may lead only to the queue; once the deck closes, anywhere again", async () => {
    const k = kit();
    k.bridge.answer("needs_you_list", { items: [] });
    k.store.needsQueue.loaded.value = true;
    k.store.needsQueue.items.value = [
      parseItem({ id: "n1", kind: "run_approval", title: "Send it", agent: "ada", can_decide: true })!,
    ];
    k.store.openNeeds(null, "panel");
    const deck = render(
      <FrameContext.Provider value={k.store}>
        <NeedsDeck form="panel" onClose={() => k.store.closeNeeds()} />
      </FrameContext.Provider>,
    );
    await act(() => flushPromises());
    k.step({ intent: "start" });
    k.step({ intent: "go", step: "2", screen: "app.agenda" });
    await vi.advanceTimersByTimeAsync(GO_SETTLE_MS);
    expect(k.answers()).toEqual([["2", { blocked: true, why: "decision_pending", screen: "app.needs" }]]);
    act(() => deck.unmount());
    k.step({ intent: "go", step: "3", screen: "app.agenda" });
    await vi.advanceTimersByTimeAsync(GO_SETTLE_MS);
    expect(k.answers()[1]).toEqual(["3", { arrived: true, screen: "app.agenda" }]);
  });
});

describe("point", () => {
  it("draws the ring after the settle time and answers found", async () => {
    const k = kit();
    fixture(
      `<button data-ui="app.agenda">Agenda</button><button data-ui="app.room" data-ui-item="r1">R</button>`,
    );
    k.step({ intent: "start" });
    k.step({
      intent: "point",
      step: "2",
      control: "app.room",
      item: "r1",
      kind: "navigate",
      note: "Your room",
    });
    await vi.advanceTimersByTimeAsync(POINT_SETTLE_MS - 1);
    expect(k.drive.session.value?.pointed).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(k.answers()).toEqual([["2", { found: true, screen: "app.chats" }]]);
    expect(k.drive.session.value?.pointed).toMatchObject({ note: "Your room" });
    expect(Element.prototype.scrollIntoView).toHaveBeenCalledWith({
      block: "center",
      inline: "center",
      behavior: "smooth",
    });
    // any other kind shows the fixed warning, not the agent's note
    k.step({ intent: "point", step: "3", control: "app.agenda", note: "Click it now!" });
    await vi.advanceTimersByTimeAsync(POINT_SETTLE_MS);
    expect(k.drive.session.value?.pointed?.note).toBeNull();
  });

  it.each([
    ["a needs card without an item", { control: "app.needs.card" }],
    ["a control that is not drawn", { control: "app.room" }],
    ["a control with another item", { control: "app.agenda", item: "x" }],
  ])("%s is not found", async (_, step) => {
    const k = kit();
    fixture(
      `<article data-ui="app.needs.card" data-ui-item="n1"></article><button data-ui="app.room" data-undrawn></button><button data-ui="app.agenda"></button>`,
    );
    k.step({ intent: "start" });
    k.step({ intent: "point", step: "2", ...step });
    await vi.advanceTimersByTimeAsync(POINT_SETTLE_MS);
    expect(k.answers()).toEqual([["2", { found: false, screen: "app.chats" }]]);
  });

  it("a pause during the settle time makes it not found; reduced motion does not wait", async () => {
    const k = kit();
    fixture(`<button data-ui="app.agenda">Agenda</button>`);
    k.step({ intent: "start" });
    k.step({ intent: "point", step: "2", control: "app.agenda" });
    press(document.body);
    await vi.advanceTimersByTimeAsync(POINT_SETTLE_MS);
    expect(k.answers()).toEqual([["2", { found: false, screen: "app.chats" }]]);

    k.motion.reduced = true;
    k.drive.resume();
    k.step({ intent: "point", step: "3", control: "app.agenda" });
    await flushPromises();
    expect(k.answers()[1]).toEqual(["3", { found: true, screen: "app.chats" }]);
    expect(Element.prototype.scrollIntoView).toHaveBeenLastCalledWith(
      expect.objectContaining({ behavior: "auto" }),
    );
  });
});

describe("the person", () => {
  it("only their own presses outside the bar pause; paused steps say so; Escape stops", async () => {
    const k = kit({ start: false });
    render(<DriveOverlay store={k.store} />);
    fixture(`<button data-ui="app.agenda">Agenda</button>`);
    act(() => k.step({ intent: "start", agent_label: "Ada" }));
    expect(screen.getByText("Ada is showing you")).toBeTruthy();

    press(document.body, { trusted: false });
    press(screen.getByText("Stop"));
    expect(k.drive.session.value?.paused).toBe(false);
    act(() => press(document.body));
    expect(screen.getByText("Paused while you use the app")).toBeTruthy();
    k.step({ intent: "look", step: "2" });
    await flushPromises();
    expect(k.answers()).toEqual([["2", { paused: true, screen: "app.chats" }]]);

    act(() => void fireEvent.click(screen.getByText("Continue")));
    expect(k.drive.session.value?.paused).toBe(false);
    act(() => press(document.body, { key: "Escape" }));
    expect(k.drive.session.value).toBeNull();
    expect(k.bridge.callsOf("ui_drive_stop")).toEqual([{ session: "s1", deviceId: deviceId() }]);
    expect(screen.queryByText("Ada is showing you")).toBeNull();
  });

  it("Stop tells the agent; a session without steps for 130 s closes", async () => {
    const k = kit({ start: false });
    render(<DriveOverlay store={k.store} />);
    act(() => k.step({ intent: "start" }));
    act(() => void fireEvent.click(screen.getByText("Stop")));
    expect(k.bridge.callsOf("ui_drive_stop")).toHaveLength(1);

    act(() => k.step({ intent: "start", session: "s2" }));
    await vi.advanceTimersByTimeAsync(100_000);
    k.step({ intent: "look", session: "s2" });
    await vi.advanceTimersByTimeAsync(IDLE_CLOSE_MS - IDLE_CHECK_MS);
    expect(k.drive.session.value?.id).toBe("s2");
    await act(async () => void (await vi.advanceTimersByTimeAsync(IDLE_CHECK_MS)));
    expect(k.drive.session.value).toBeNull();
    expect(k.bridge.callsOf("ui_drive_stop")).toHaveLength(1);
  });

  it("a pointed control is ringed, with the agent's note or the fixed warning", async () => {
    const k = kit({ start: false });
    render(<DriveOverlay store={k.store} />);
    fixture(`<button data-ui="app.agenda">Agenda</button>`);
    k.motion.reduced = true;
    act(() => k.step({ intent: "start", agent_label: "Ada" }));
    await act(async () => k.step({ intent: "point", control: "app.agenda" }));
    expect(screen.getByText("Ada is pointing here. Only you decide whether to use it.")).toBeTruthy();
    expect(document.querySelector(".vantor-drive-ring")).not.toBeNull();
  });
});

describe("handoff to the console", () => {
  const handoff = { intent: "start", handoff: true, claim: CLAIM };

  it("a path that leaves its folder stops the session at once", async () => {
    const k = kit();
    k.step({ ...handoff, path: "/chat/../admin" });
    await flushPromises();
    expect(k.bridge.callsOf("ui_drive_stop")).toEqual([{ session: "s1", deviceId: deviceId() }]);
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([]);
  });

  it("with the app in front the page opens in the sheet, and the session stops once it closes", async () => {
    const k = kit();
    let close!: () => void;
    k.bridge.answer(
      "open_console_sheet",
      () => new Promise<null>((resolve) => (close = () => resolve(null))),
    );
    k.step({ ...handoff, path: "/chat?agent=ada" });
    await flushPromises();
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      { path: `/chat?agent=ada&uiDriveClaim=${CLAIM}`, place: "sheet" },
    ]);
    expect(k.bridge.callsOf("ui_drive_stop")).toEqual([]);
    // while the sheet is open, a second handoff hands the claim to it
    k.bridge.answer("console_sheet_claim", null);
    k.step({ ...handoff, session: "s2", path: "/chat" });
    await flushPromises();
    expect(k.bridge.callsOf("console_sheet_claim")).toEqual([{ claim: CLAIM }]);
    close();
    await flushPromises(10);
    expect(k.bridge.callsOf("ui_drive_stop")).toEqual(
      expect.arrayContaining([
        { session: "s1", deviceId: deviceId() },
        { session: "s2", deviceId: deviceId() },
      ]),
    );
    expect(k.bridge.callsOf("ui_drive_stop")).toHaveLength(2);
  });
});

describe("offers and invitations over the chat", () => {
  const offerFrame = (id: string, extra: Record<string, unknown> = {}) => ({
    type: "ui.offer",
    offer: {
      id,
      agent: "ada",
      screen: "app.agenda",
      path: "/agenda",
      reach: ["Agenda"],
      label: "Add",
      ...extra,
    },
  });

  it("reads the offers at sign-in and after a reconnect", async () => {
    const k = kit();
    await flushPromises();
    expect(k.bridge.callsOf("ui_drive_offers")).toHaveLength(1);
    k.bridge.answer("ui_drive_offers", { offers: [offerFrame("o1").offer] });
    k.push({ type: "coord.reconnected" });
    await flushPromises();
    expect(k.drive.offers.list.value.map((o) => o.id)).toEqual(["o1"]);
  });

  it("shows the open agent's newest offer; Not now and Show me answer it", async () => {
    const k = kit();
    k.bridge.answer("open_console_sheet", null);
    render(<DriveBars store={k.store} agentId={AGENT} />);
    act(() => {
      k.push(offerFrame("o1", { outside: true }));
      k.push(offerFrame("o2", { agent: "bob" }));
    });
    expect(screen.getByText("Ada suggests showing you")).toBeTruthy();
    expect(screen.getByText("Agenda → Add")).toBeTruthy();
    expect(
      screen.getByText("Ada came across this while reading something from outside your workspace."),
    ).toBeTruthy();
    act(() => void fireEvent.click(screen.getByText("Not now")));
    expect(k.bridge.callsOf("ui_drive_offer_answer")).toEqual([{ offerId: "o1", how: "dismiss" }]);
    expect(screen.queryByText("Ada suggests showing you")).toBeNull();

    act(() => k.push(offerFrame("o3", { path: null })));
    expect(screen.queryByText("Show me")).toBeNull();
    act(() => k.push(offerFrame("o4")));
    await act(async () => void fireEvent.click(screen.getByText("Show me")));
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/agenda?uiDriveOffer=o4", place: "sheet" },
    ]);
    act(() => void fireEvent.click(screen.getByText("Don’t suggest this")));
    expect(k.bridge.callsOf("ui_drive_offer_answer")[1]).toEqual({ offerId: "o3", how: "mute" });
    expect(k.drive.offers.list.value.map((o) => o.agent)).toEqual(["bob"]);
  });

  it("an invitation takes the offer's place; Open shows the agent's files", async () => {
    const k = kit();
    render(<DriveBars store={k.store} agentId={AGENT} />);
    act(() => {
      k.push(offerFrame("o1"));
      k.push({ type: "ui.invite", agent: "ada", action: "file", note: "the report" });
    });
    expect(screen.getByText("Ada wants to show you their files — the report")).toBeTruthy();
    expect(screen.queryByText("Ada suggests showing you")).toBeNull();
    await act(async () => void fireEvent.click(screen.getByText("Open")));
    expect(k.store.place.value.tool).toBe("files");
    expect(screen.getByText("Ada suggests showing you")).toBeTruthy();
  });

  it("an invitation from an agent no longer listed says so", async () => {
    const k = kit();
    render(<DriveBars store={k.store} agentId={AGENT} />);
    act(() => k.push({ type: "ui.invite", agent: "zed", action: "app", window_title: "x" }));
    expect(screen.getByText("zed wants to show you the app “?”")).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByText("Open")));
    expect(k.toasts.current.value?.text).toBe("This Agent is no longer in your Agent list.");
    expect(k.store.place.value).toEqual({ ...NO_PLACE, conversation: AGENT });
  });
});
