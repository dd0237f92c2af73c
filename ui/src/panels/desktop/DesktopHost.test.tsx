import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { setTransport } from "../../core/bridge";
import type { MockBridge } from "../../core/mockBridge";
import { flushPromises, installMockBridge } from "../../core/testing";
import type { PanelState } from "../state";
import { DesktopHost, type DesktopHostInputs } from "./DesktopHost";
import { elementStage, viewerStage, type DesktopStage } from "./hostView";
import { panelState } from "../testing";
import { fakeCanvas, pictureViewer } from "./viewerFixture";

const AGENT = "https://h/a/ada";
const DESKTOP = "desktop-https___h_a_ada";
const PANEL = "panel-https___h_a_ada";
const STATE = panelState({
  agentId: AGENT,
  name: "Ada",
  messages: [{ key: "m1", role: "agent", text: "Hi there", ts: 1 }],
  seesView: true,
});
const INPUTS: DesktopHostInputs = {
  connected: true,
  error: null,
  live: true,
  tool: null,
  window: null,
  driving: false,
};
// The picture is 800 × 600 page pixels from the top-left corner.
const STAGE: DesktopStage = {
  windows: () => [{ id: 4, app: "Mail", title: "Inbox" }],
  snapshot: () => null,
  toTarget: (p) => (p.x >= 0 && p.x <= 800 && p.y >= 0 && p.y <= 600 ? { x: p.x / 800, y: p.y / 600 } : null),
  fromTarget: (p) => ({ x: p.x * 800, y: p.y * 600 }),
  pixelsPerUnit: () => 800,
};

let bridge: MockBridge;
let sizing: { inlineOpened: Mock<() => void>; inlineClosed: Mock<() => void> };
let windows: string[];
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installMockBridge({ shell: true, label: DESKTOP });
  bridge.reject("agent_panel_floats", "Command agent_panel_floats not found");
  windows = [DESKTOP];
  bridge.answer("plugin:window|get_all_windows", () => windows);
  bridge.answer("plugin:webview|create_webview_window", (args: unknown) => {
    windows.push((args as { label: string }).label);
    return null;
  });
  bridge.answer("plugin:window|outer_position", { x: 0, y: 0 });
  bridge.answer("plugin:window|outer_size", { width: 1000, height: 700 });
  bridge.answer("plugin:window|scale_factor", 1);
  bridge.answer("plugin:window|current_monitor", null);
  for (const op of ["set_size", "set_position", "show", "set_focus", "hide"])
    bridge.answer(`plugin:window|${op}`, null);
  sizing = { inlineOpened: vi.fn(), inlineClosed: vi.fn() };
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

const settle = () => act(() => flushPromises(100));
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

function Window({ inputs, stage = STAGE }: { inputs: DesktopHostInputs; stage?: DesktopStage }) {
  return (
    <div class="vantor-desktop-window">
      <div class="vantor-desktop-stage" data-vantor-view="desktop-stage">
        <div data-testid="picture" style={{ width: "800px", height: "600px" }} />
        <div class="vantor-desktop-pills">
          <button type="button">Follow</button>
        </div>
      </div>
      <DesktopHost
        agentId={AGENT}
        name="Ada"
        cast="c7"
        mood="calm"
        label={DESKTOP}
        sizing={sizing}
        stage={stage}
        inputs={inputs}
      />
    </div>
  );
}

async function mount(
  inputs: Partial<DesktopHostInputs> = {},
  state: Partial<PanelState> | null = {},
  stage: DesktopStage = STAGE,
) {
  const view = render(<Window inputs={{ ...INPUTS, ...inputs }} stage={stage} />);
  await settle();
  if (state) await sendState(state);
  return {
    ...view,
    update: async (next: Partial<DesktopHostInputs>) => {
      view.rerender(<Window inputs={{ ...INPUTS, ...inputs, ...next }} stage={stage} />);
      await settle();
    },
  };
}
const sendState = async (s: Partial<PanelState>) => {
  await act(() =>
    bridge.inject("agent-panel:state", { ...STATE, ...s }, { source: "main", target: DESKTOP }),
  );
  await settle();
};
const handle = () => document.querySelector<HTMLButtonElement>(".vantor-desktop-edge-handle");
const inline = () => document.querySelector("[data-vantor-view=desktop-inline-panel]");
const key = async (type: "keyDown" | "keyUp", init: KeyboardEventInit) => {
  let passed = true;
  await act(() => {
    passed = fireEvent[type](document.body, init);
  });
  await settle();
  return passed;
};
const CTRL_J = { key: "j", code: "KeyJ", ctrlKey: true };
const HOLD = { key: " ", code: "Space", altKey: true, shiftKey: true };
const toPanel = () => bridge.emitted.filter((e) => e.target === PANEL).map((e) => [e.event, e.payload]);

describe("the edge handle", () => {
  it("shows while closed and connected, says what the agent is doing, and opens the panel", async () => {
    const view = await mount({}, null);
    expect(handle()?.title).toBe("Chat with Ada (Ctrl+J)");
    expect(handle()?.getAttribute("aria-label")).toBe("Chat with Ada");
    expect(handle()?.classList.contains("is-idle")).toBe(true);
    await sendState({ streaming: true, liveStatus: "" });
    expect(handle()?.classList.contains("is-working")).toBe(true);
    expect(handle()?.textContent).toBe("Working…");
    await sendState({ streaming: true, liveStatus: "Reading mail" });
    expect(handle()?.textContent).toBe("Reading mail");
    await sendState({ streaming: true, needs: 2 });
    expect(handle()?.classList.contains("is-needs")).toBe(true);

    fireEvent.click(handle()!);
    await settle();
    expect(inline()).not.toBeNull();
    expect(handle()).toBeNull();
    expect(sizing.inlineOpened).toHaveBeenCalledTimes(1);

    await view.update({ error: "Couldn’t connect." });
    fireEvent.keyDown(document.body, CTRL_J);
    await settle();
    expect(handle()).toBeNull();
    await view.update({ error: null, connected: false });
    expect(handle()).toBeNull();
  });

  it("peeks at a new agent message for 6 s, never at the first one seen", async () => {
    await mount();
    expect(document.querySelector(".vantor-desktop-peek")).toBeNull();
    const long = `**Report** is [ready](https://x.test/r): ${"word ".repeat(40)}`;
    await sendState({ messages: [...STATE.messages, { key: "m2", role: "agent", text: long, ts: 2 }] });
    const peek = document.querySelector(".vantor-desktop-peek span")?.textContent ?? "";
    expect(peek.startsWith("Report is ready: word word")).toBe(true);
    expect(Array.from(peek)).toHaveLength(140);
    expect(peek.endsWith("…")).toBe(true);
    await advance(5_900);
    expect(document.querySelector(".vantor-desktop-peek")).not.toBeNull();
    await advance(100);
    expect(document.querySelector(".vantor-desktop-peek")).toBeNull();
    // The person's own words are no news.
    await sendState({
      messages: [
        { key: "m2", role: "agent", text: long, ts: 2 },
        { key: "m3", role: "user", text: "thanks", ts: 3 },
      ],
    });
    expect(document.querySelector(".vantor-desktop-peek")).toBeNull();
  });
});

describe("the window's keys", () => {
  it("Ctrl+J toggles the panel before the page sees it; while driving only an open panel hears it", async () => {
    const view = await mount();
    const pageKeys = vi.fn();
    document.body.addEventListener("keydown", pageKeys);
    expect(await key("keyDown", CTRL_J)).toBe(false);
    expect(inline()).not.toBeNull();
    expect(await key("keyDown", CTRL_J)).toBe(false);
    expect(inline()).toBeNull();
    expect(sizing.inlineClosed).toHaveBeenCalledTimes(1);
    expect(pageKeys).not.toHaveBeenCalled();

    await view.update({ driving: true });
    expect(await key("keyDown", CTRL_J)).toBe(true);
    expect(await key("keyDown", HOLD)).toBe(true);
    expect(inline()).toBeNull();
    expect(pageKeys).toHaveBeenCalledTimes(2);
    fireEvent.click(handle()!);
    await settle();
    expect(await key("keyDown", CTRL_J)).toBe(false);
    expect(inline()).toBeNull();
  });

  it("Alt+Shift+Space opens the floating panel and holds; a repeat is ignored and a release ends it", async () => {
    bridge.answer("agent_panel_floats", true);
    await mount();
    await key("keyDown", HOLD);
    expect(toPanel().map(([event]) => event)).toEqual([
      "agent-panel:open",
      "agent-panel:view",
      "agent-panel:hold",
    ]);
    expect(toPanel().at(-1)).toEqual(["agent-panel:hold", { down: true }]);
    expect(await key("keyDown", { ...HOLD, repeat: true })).toBe(false);
    expect(toPanel()).toHaveLength(3);
    await key("keyUp", { key: "Shift", code: "ShiftLeft", altKey: true });
    expect(toPanel().at(-1)).toEqual(["agent-panel:hold", { down: false }]);
    // The panel answers its opening with ready: it hears the open state again, and no hold.
    await act(() => bridge.inject("agent-panel:ready", { label: PANEL }, { source: PANEL, target: DESKTOP }));
    expect(
      toPanel()
        .slice(4)
        .map(([event]) => event),
    ).toEqual(["agent-panel:open", "agent-panel:view"]);
  });

  it("the core's agent hotkey acts as the chord; the same event from a window does nothing", async () => {
    bridge.answer("agent_panel_floats", true);
    await mount();
    await act(() => bridge.inject("agent-hotkey", { down: true }, { source: "main" }));
    await settle();
    expect(toPanel()).toEqual([]);
    await act(() => bridge.inject("agent-hotkey", { down: true }, { source: null }));
    await settle();
    expect(toPanel().at(-1)).toEqual(["agent-panel:hold", { down: true }]);
    await act(() => bridge.inject("agent-hotkey", { down: false }, { source: null }));
    expect(toPanel().at(-1)).toEqual(["agent-panel:hold", { down: false }]);
  });

  it("holding in the inline panel dictates", async () => {
    await mount();
    await key("keyDown", HOLD);
    expect(inline()).not.toBeNull();
    await settle();
    expect(bridge.commands()).toContain("voice_request");
  });
});

describe("pins", () => {
  const pointer = (type: string, x: number, y: number, init: PointerEventInit = {}) =>
    new PointerEvent(type, {
      clientX: x,
      clientY: y,
      pointerId: 7,
      button: 0,
      bubbles: true,
      cancelable: true,
      ...init,
    });
  const gesture = async (
    on: Element,
    from: [number, number],
    to: [number, number],
    init: PointerEventInit = {},
  ) => {
    let reached = true;
    await act(() => {
      reached = on.dispatchEvent(pointer("pointerdown", ...from, init));
      window.dispatchEvent(pointer("pointermove", ...to, init));
      window.dispatchEvent(pointer("pointerup", ...to, init));
    });
    await settle();
    return reached;
  };
  const marks = () =>
    Array.from(document.querySelectorAll<HTMLElement>(".vantor-desktop-pin")).map((m) => [
      m.title,
      m.classList.contains("is-area"),
      m.style.getPropertyValue("--pin-radius"),
    ]);
  const open = async () => {
    await key("keyDown", CTRL_J);
    expect(inline()).not.toBeNull();
  };

  it("a press within 6 px is a point, a longer drag an area; neither reaches the remote computer", async () => {
    await mount();
    await open();
    const picture = screen.getByTestId("picture");
    const remote = vi.fn();
    picture.addEventListener("pointerdown", remote);
    picture.addEventListener("pointerup", remote);
    picture.addEventListener("click", remote);
    expect(await gesture(picture, [100, 100], [103, 104])).toBe(false);
    expect(await gesture(picture, [400, 300], [407, 300])).toBe(false);
    await act(() => void picture.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(remote).not.toHaveBeenCalled();
    expect(marks()).toEqual([
      ["Pin 1", false, "0px"],
      ["Pin 2", true, `${0.0088 * 800}px`],
    ]);
    expect(document.querySelector(".vantor-agent-panel-context")?.textContent).toContain("2 pinned");

    // The pins go with the next message, and then they are gone.
    const input = document.querySelector<HTMLInputElement>(".vantor-agent-panel-composer input")!;
    fireEvent.input(input, { target: { value: "look here" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    const send = bridge.emitted.find((e) => e.event === "agent-panel:send");
    expect(send).toMatchObject({
      target: "main",
      payload: {
        agentId: AGENT,
        label: DESKTOP,
        text: "look here",
        view: {
          context: {
            anchor: "agent-desktop",
            target: { kind: "screen" },
            mode: "watching",
            pins: [
              { n: 1, x: 0.125, y: 0.1667 },
              { n: 2, x: 0.5, y: 0.5, r: 0.0088 },
            ],
            frame: null,
            frame_missing: "webview",
          },
          frame: null,
          chip: { label: "Ada’s whole screen", pins: 2, frame: false },
        },
      },
    });
    expect(marks()).toEqual([]);
  });

  it("takes no press on controls, at the edges, with the panel closed or for an agent that sees no views", async () => {
    const view = await mount();
    const picture = screen.getByTestId("picture");
    expect(await gesture(picture, [100, 100], [100, 100])).toBe(true);
    await open();
    expect(await gesture(screen.getByRole("button", { name: "Follow" }), [300, 20], [300, 20])).toBe(true);
    expect(await gesture(picture, [3, 100], [3, 100])).toBe(true);
    expect(await gesture(picture, [100, 100], [100, 100], { button: 2 })).toBe(true);
    await view.update({ live: false });
    expect(await gesture(picture, [100, 100], [100, 100])).toBe(true);
    await view.update({ live: true });
    await sendState({ seesView: false });
    expect(await gesture(picture, [100, 100], [100, 100])).toBe(true);
    expect(marks()).toEqual([]);
  });

  it("while driving pins only with Alt+Shift held", async () => {
    await mount({ driving: true });
    fireEvent.click(handle()!);
    await settle();
    const picture = screen.getByTestId("picture");
    expect(await gesture(picture, [100, 100], [100, 100])).toBe(true);
    expect(marks()).toEqual([]);
    expect(await gesture(picture, [100, 100], [100, 100], { altKey: true, shiftKey: true })).toBe(false);
    expect(marks()).toEqual([["Pin 1", false, "0px"]]);
  });

  it("are cleared when the target changes or the agent stops seeing views", async () => {
    const view = await mount();
    await open();
    const picture = screen.getByTestId("picture");
    await gesture(picture, [100, 100], [100, 100]);
    expect(marks()).toHaveLength(1);
    await view.update({ window: 4 });
    expect(marks()).toEqual([]);
    await gesture(picture, [100, 100], [100, 100]);
    expect(document.querySelector(".vantor-agent-panel-context")?.textContent).toContain("Mail — Inbox");
    expect(marks()).toHaveLength(1);
    await sendState({ seesView: false });
    expect(marks()).toEqual([]);
  });
});

describe("with the desktop viewer's picture", () => {
  // A 1600 × 900 picture letter-boxed in a 1000 × 1000 box: bars above y = 218.75 and below 781.25.
  const viewerMount = async () => {
    const { viewer } = pictureViewer(1600, 900);
    const stage = viewerStage(
      viewer,
      elementStage(() => document.querySelector("[data-vantor-view=desktop-stage]")),
    );
    return mount({ window: 4 }, {}, stage);
  };
  const press = async (x: number, y: number) => {
    const at = { clientX: x, clientY: y, pointerId: 3, button: 0, bubbles: true, cancelable: true };
    await act(() => {
      screen.getByTestId("picture").dispatchEvent(new PointerEvent("pointerdown", at));
      window.dispatchEvent(new PointerEvent("pointerup", at));
    });
    await settle();
  };

  it("shows its thumbnail every 2.5 s, stages its frame with a message and names the window", async () => {
    const canvas = fakeCanvas("/9j/THUMB");
    bridge.answer("stage_view_frame", "/tmp/frames/view-frame-ab12.jpg");
    await viewerMount();
    await key("keyDown", CTRL_J);
    const thumb = () => document.querySelector<HTMLImageElement>(".vantor-agent-panel-context img");
    expect(thumb()?.getAttribute("src")).toBe("data:image/jpeg;base64,/9j/THUMB");
    expect(canvas.encoded).toEqual([{ type: "image/jpeg", quality: 0.7, width: 240, height: 135 }]);
    await advance(2_500);
    expect(canvas.encoded).toHaveLength(2);
    expect(document.querySelector(".vantor-agent-panel-context")?.textContent).toContain("Mail — Inbox");

    const input = document.querySelector<HTMLInputElement>(".vantor-agent-panel-composer input")!;
    fireEvent.input(input, { target: { value: "what is this" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    expect(canvas.encoded.at(-1)).toEqual({ type: "image/jpeg", quality: 0.8, width: 1568, height: 882 });
    expect(bridge.callsOf("stage_view_frame")).toEqual([{ jpegBase64: "/9j/THUMB" }]);
    const send = bridge.emitted.find((e) => e.event === "agent-panel:send");
    expect(send?.payload).toMatchObject({
      view: {
        context: {
          target: { kind: "window", app: "Mail", title: "Inbox", window_id: 4 },
          frame: "view-frame-ab12.jpg",
          frame_missing: null,
        },
        frame: "/tmp/frames/view-frame-ab12.jpg",
        chip: { label: "Mail — Inbox", frame: true },
      },
    });
  });

  it("puts pins on the picture, never on its bars", async () => {
    fakeCanvas();
    await viewerMount();
    await key("keyDown", CTRL_J);
    await press(500, 100);
    await press(500, 900);
    expect(document.querySelectorAll(".vantor-desktop-pin")).toHaveLength(0);
    await press(500, 500);
    await press(250, 218.75);
    const marks = Array.from(document.querySelectorAll<HTMLElement>(".vantor-desktop-pin"));
    expect(marks.map((m) => [m.style.left, m.style.top])).toEqual([
      ["500px", "500px"],
      ["250px", "218.75px"],
    ]);
    const input = document.querySelector<HTMLInputElement>(".vantor-agent-panel-composer input")!;
    fireEvent.input(input, { target: { value: "these" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    const send = bridge.emitted.find((e) => e.event === "agent-panel:send");
    expect(send?.payload).toMatchObject({
      view: {
        context: {
          pins: [
            { n: 1, x: 0.5, y: 0.5 },
            { n: 2, x: 0.25, y: 0 },
          ],
        },
      },
    });
  });
});
