import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../core/bridge";
import { MockBridge } from "../core/mockBridge";
import { HostAgent } from "../desktop/popOut";
import { startAgentDrag, type DragAgent, type DragOptions } from "./drag";

const AGENT: DragAgent = { castId: "demo", name: "Demo", mood: null, fleetName: "demo", share: true };

let bridge: MockBridge;
let row: HTMLButtonElement;
let clicks = 0;
let options: DragOptions;

function pointer(type: string, x: number, y: number, extra: PointerEventInit = {}) {
  const init = {
    clientX: x,
    clientY: y,
    screenX: x + 1000,
    screenY: y + 500,
    pointerId: 1,
    button: 0,
    bubbles: true,
    ...extra,
  };
  return new PointerEvent(type, init);
}
function press(x = 10, y = 10, extra: PointerEventInit = {}) {
  row.dispatchEvent(pointer("pointerdown", x, y, extra));
}
const move = (x: number, y: number) => window.dispatchEvent(pointer("pointermove", x, y));
const up = (x: number, y: number) => window.dispatchEvent(pointer("pointerup", x, y));
const click = () => row.dispatchEvent(new MouseEvent("click", { bubbles: true }));
const OUT = () => window.innerWidth + 50;
const settle = () => vi.advanceTimersByTimeAsync(20);
const ends = () => bridge.callsOf("agent_ghost_end");
// Presses the row and carries the agent out of the window, where the ghost takes over.
async function dragOut() {
  press();
  move(20, 10);
  await settle();
  move(OUT(), 40);
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge = new MockBridge();
  bridge
    .answer("agent_ghost_supported", true)
    .answer("agent_ghost_show", null)
    .answer("agent_ghost_move", null)
    .answer("agent_ghost_end", null)
    .answer("agent_drag_track", null)
    .answer("agent_drag_hover", null)
    .answer("plugin:window|scale_factor", 2)
    .answer("local_host_agent", "other");
  setTransport(bridge);
  document.body.innerHTML = `<button id="row"><span data-drag-avatar>face</span></button><div data-agent-drop="new-room" id="strip">strip</div>`;
  row = document.getElementById("row") as HTMLButtonElement;
  clicks = 0;
  row.addEventListener("click", () => clicks++);
  options = {
    popOut: true,
    onTarget: vi.fn(),
    onPopOut: vi.fn(),
    onThisComputer: vi.fn(),
    onShare: vi.fn(),
    host: new HostAgent(),
  };
  row.addEventListener("pointerdown", (e) => startAgentDrag(e, AGENT, options));
});
afterEach(async () => {
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  await vi.advanceTimersByTimeAsync(2_000);
  setTransport(null);
  vi.useRealTimers();
});

describe("the agent drag", () => {
  it("a 5 px wiggle and release is a click", async () => {
    press();
    move(13, 14);
    up(13, 14);
    click();
    await settle();
    expect(clicks).toBe(1);
    expect(document.querySelector(".vantor-drag-chip")).toBeNull();
    expect(bridge.commands()).toEqual([]);
  });

  it("swallows the click after a real drag, and the next one works", async () => {
    press();
    move(20, 10);
    expect(document.body.classList.contains("agent-dragging-team")).toBe(true);
    up(20, 10);
    click();
    await settle();
    click();
    expect(clicks).toBe(1);
    expect(document.body.classList.contains("agent-dragging")).toBe(false);
  });

  it("out and back in shows the ghost once and ends it once; dropping inside ends nothing more", async () => {
    press();
    move(20, 10);
    await settle();
    move(OUT(), 10);
    move(OUT() + 5, 10);
    await settle();
    expect(bridge.callsOf("agent_ghost_show")).toHaveLength(1);
    expect(bridge.callsOf("agent_ghost_move").length).toBeLessThanOrEqual(2);
    move(30, 10);
    expect(ends()).toEqual([{ outcome: null }]);
    up(30, 10);
    await settle();
    expect(ends()).toEqual([{ outcome: null }]);
    expect(options.onPopOut).not.toHaveBeenCalled();
  });

  it("a drop on a drop element lands on its key", async () => {
    document.elementFromPoint = () => document.getElementById("strip");
    press();
    move(20, 10);
    up(20, 10);
    await vi.advanceTimersByTimeAsync(220);
    expect(options.onTarget).toHaveBeenCalledWith("new-room");
  });

  it.each([
    ["unknown, another agent", { target: "unknown", generation: 3 }, "other", "pop-out", null],
    ["unknown, this computer's agent", { target: "unknown", generation: 3 }, "DEMO", "this-computer", null],
    ["window", { target: "window", generation: 7 }, "other", "this-computer", 7],
    ["screen", { target: "screen", generation: 8 }, "other", "this-computer", null],
    ["share", { target: "share", generation: 9 }, "other", "share", 9],
  ])("a drop answered %s ends in a burst", async (_name, answer, host, outcome, generation) => {
    bridge.answer("agent_drag_drop", answer).answer("local_host_agent", host);
    await dragOut();
    up(OUT(), 40);
    await settle();
    const at = { x: (OUT() + 1000) * 2, y: 540 * 2 };
    if (outcome === "pop-out") expect(options.onPopOut).toHaveBeenCalledWith(at);
    else if (outcome === "share") expect(options.onShare).toHaveBeenCalledWith(generation);
    else expect(options.onThisComputer).toHaveBeenCalledWith(at, generation);
    expect(ends()).toEqual([{ outcome: "burst" }]);
  });

  it("without ghost support tracks and hovers at most once per 80 ms", async () => {
    bridge.answer("agent_ghost_supported", false);
    press();
    move(20, 10);
    await settle();
    for (let i = 0; i < 10; i++) {
      move(OUT() + i, 40);
      await vi.advanceTimersByTimeAsync(20);
    }
    expect(bridge.callsOf("agent_drag_track")).toHaveLength(1);
    expect(bridge.callsOf("agent_ghost_show")).toHaveLength(0);
    const hovers = bridge.callsOf("agent_drag_hover");
    expect(hovers.length).toBeGreaterThanOrEqual(2);
    expect(hovers.length).toBeLessThanOrEqual(3);
    expect(hovers[0]).toEqual({
      text: { attach: "Share with Demo", screen: "Chat with Demo here", colour: expect.stringMatching(/^#/) },
    });
  });

  it("Escape ends the drag with nothing", async () => {
    await dragOut();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    up(OUT(), 40);
    await settle();
    expect(ends()).toEqual([{ outcome: null }]);
    expect(bridge.commands()).not.toContain("agent_drag_drop");
    expect(options.onPopOut).not.toHaveBeenCalled();
    expect(document.querySelector(".vantor-drag-chip.is-settling")).not.toBeNull();
  });

  describe("auto-scroll of the list", () => {
    let list: HTMLElement;
    let top = 200;
    beforeEach(() => {
      top = 200;
      list = document.createElement("div");
      list.setAttribute("data-agent-drag-scroll", "");
      Object.defineProperty(list, "scrollTop", { get: () => top, set: (v: number) => void (top = v) });
      list.getBoundingClientRect = () => ({ left: 0, right: 300, top: 100, bottom: 400 }) as DOMRect;
      document.body.append(list);
    });

    it.each([
      ["within 36 px of the top scrolls up", 20, 110, -40],
      ["at the top edge itself scrolls up", 20, 100, -40],
      ["within 36 px of the bottom scrolls down", 20, 380, 40],
      ["in the middle stays", 20, 250, 0],
      ["37 px from the bottom stays", 20, 363, 0],
      ["beside the list stays", 320, 110, 0],
    ])("a pointer %s", async (_name, x, y, change) => {
      press(10, 250);
      move(x, y);
      await vi.advanceTimersByTimeAsync(5 * 16);
      expect(top - 200).toBe(change);
    });

    it("re-marks the drop element as the list moves under a still pointer, and stops on leaving or release", async () => {
      let under: Element | null = null;
      document.elementFromPoint = () => under;
      press(10, 250);
      move(20, 390);
      await vi.advanceTimersByTimeAsync(16);
      under = document.getElementById("strip");
      await vi.advanceTimersByTimeAsync(16);
      expect(under!.classList.contains("is-drop-target")).toBe(true);
      move(20, 250);
      const still = top;
      await vi.advanceTimersByTimeAsync(100);
      expect(top).toBe(still);
      move(20, 390);
      up(20, 390);
      const released = top;
      await vi.advanceTimersByTimeAsync(100);
      expect(top).toBe(released);
    });
  });

  it("ignores a press with Ctrl, from touch or of another button", async () => {
    for (const extra of [{ ctrlKey: true }, { pointerType: "touch" }, { button: 2 }]) {
      press(10, 10, extra);
      move(40, 10);
      up(40, 10);
    }
    await settle();
    expect(document.querySelector(".vantor-drag-chip")).toBeNull();
  });
});
