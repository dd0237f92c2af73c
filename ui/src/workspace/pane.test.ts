import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { readWorkspacePlacement, workspaceKey, type Edge } from "../desktop/workspaceGeometry";
import { beginGesture, startsMove } from "./gestures";
import { WorkspacePane, type PaneEnvironment } from "./pane";

const VP = { width: 1280, height: 800 };

function env(over: Partial<PaneEnvironment> = {}): PaneEnvironment {
  return {
    viewport: () => VP,
    mainArea: () => ({ left: 0, right: 1280 }),
    setupHoldsScreen: () => false,
    ...over,
  };
}

function store(placement: object) {
  localStorage.setItem(workspaceKey("a"), JSON.stringify(placement));
}

const docked = {
  mode: "dock",
  restoreMode: "dock",
  rect: { x: 700, y: 100, width: 520, height: 560 },
  dockWidth: 480,
  dockSide: "right",
};
const floating = (rect: object) => ({ ...docked, mode: "float", restoreMode: "float", rect });

let band: HTMLDivElement;
beforeEach(() => {
  localStorage.clear();
  band = document.createElement("div");
  document.body.append(band);
});
afterEach(() => band.remove());

const pointer = (type: string, x: number, y: number, init: PointerEventInit = {}) =>
  new PointerEvent(type, {
    clientX: x,
    clientY: y,
    pointerId: 7,
    button: 0,
    isPrimary: true,
    bubbles: true,
    ...init,
  });

// A press on the band, the moves, and (unless left open) the release, as the window sees them.
function drag(
  pane: WorkspacePane,
  start: (at: { clientX: number; clientY: number }) => boolean,
  path: [number, number][],
  release = true,
) {
  const [x0, y0] = path[0]!;
  const rest = path.slice(1);
  const down = pointer("pointerdown", x0, y0);
  band.dispatchEvent(down);
  const began = beginGesture(pane, band, down, start);
  for (const [x, y] of rest) band.dispatchEvent(pointer("pointermove", x, y));
  const [lx, ly] = path[path.length - 1]!;
  if (release) band.dispatchEvent(pointer("pointerup", lx, ly));
  return began;
}
const move = (pane: WorkspacePane) => (at: { clientX: number; clientY: number }) => pane.startMove(at);

describe("moving", () => {
  it.each([
    [20, "dock"],
    [25, "float"],
  ])("a docked pane dragged %i px is %s", (distance, mode) => {
    store(docked);
    const pane = new WorkspacePane("a", "files", env());
    drag(
      pane,
      move(pane),
      [
        [1000, 30],
        [1000 - distance, 30],
      ],
      false,
    );
    expect(pane.mode).toBe(mode);
    if (mode === "float") {
      // Centred under the pointer, 18 px above it.
      expect(pane.state.rect).toEqual({ x: 975 - 260, y: 16, width: 520, height: 560 });
    }
  });

  it("tears off centred 18 px above the pointer", () => {
    store(docked);
    const pane = new WorkspacePane("a", "files", env());
    drag(
      pane,
      move(pane),
      [
        [1000, 100],
        [700, 150],
      ],
      false,
    );
    expect(pane.state.rect).toEqual({ x: 440, y: 132, width: 520, height: 560 });
  });

  it("docks left when released 20 px from the main column's left edge", () => {
    store(floating({ x: 500, y: 100, width: 520, height: 560 }));
    const pane = new WorkspacePane("a", "files", env({ mainArea: () => ({ left: 260, right: 1280 }) }));
    drag(
      pane,
      move(pane),
      [
        [700, 120],
        [400, 120],
        [280, 120],
      ],
      false,
    );
    expect(pane.state.offered).toBe("left");
    band.dispatchEvent(pointer("pointerup", 280, 120));
    expect(pane.state).toMatchObject({ mode: "dock", restoreMode: "dock", dockSide: "left", offered: null });
    // The float keeps its last place for later.
    expect(pane.state.rect).toEqual({ x: 500, y: 100, width: 520, height: 560 });
    expect(readWorkspacePlacement("a", "files", VP).mode).toBe("dock");
  });

  it("follows a float at once and stays a float away from the sides", () => {
    store(floating({ x: 500, y: 100, width: 520, height: 560 }));
    const pane = new WorkspacePane("a", "files", env());
    drag(pane, move(pane), [
      [700, 120],
      [690, 125],
    ]);
    expect(pane.state).toMatchObject({ mode: "float", rect: { x: 490, y: 105 }, offered: null });
  });

  it.each([
    ["Escape", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
    ["a cancelled pointer", () => band.dispatchEvent(pointer("pointercancel", 0, 0))],
  ])("%s mid-move restores rectangle and mode", (_name, end) => {
    store(docked);
    const pane = new WorkspacePane("a", "files", env());
    let escapeSeen = false;
    const outer = (e: KeyboardEvent) => (escapeSeen ||= e.key === "Escape");
    window.addEventListener("keydown", outer);
    drag(
      pane,
      move(pane),
      [
        [1000, 200],
        [600, 300],
      ],
      false,
    );
    expect(pane.mode).toBe("float");
    end();
    window.removeEventListener("keydown", outer);
    expect(pane.state).toMatchObject({ mode: "dock", rect: docked.rect, offered: null });
    expect(escapeSeen).toBe(false);
    // The gesture is over: later moves change nothing.
    band.dispatchEvent(pointer("pointermove", 100, 100));
    expect(pane.mode).toBe("dock");
  });

  it("keeps a setup's pane docked and offers no side", () => {
    store(floating({ x: 500, y: 100, width: 520, height: 560 }));
    const pane = new WorkspacePane("a", "files", env({ setupHoldsScreen: () => true }));
    expect(pane.mode).toBe("dock");
    expect(
      drag(pane, move(pane), [
        [700, 120],
        [10, 120],
      ]),
    ).toBe(false);
    pane.toggleFull();
    expect(pane.mode).toBe("dock");
  });

  it("starts on the band or the grip, not on other controls or secondary buttons", () => {
    band.innerHTML = `<button id="b">x</button><button id="g" data-pane-grip>⋮</button><a id="l" href="#">l</a><span id="s">t</span>`;
    const press = (id: string, init: PointerEventInit = {}) => {
      let seen = false;
      const el = band.querySelector(`#${id}`)!;
      const listen = (e: Event) => (seen = startsMove(e as PointerEvent));
      band.addEventListener("pointerdown", listen);
      el.dispatchEvent(pointer("pointerdown", 1, 1, init));
      band.removeEventListener("pointerdown", listen);
      return seen;
    };
    expect([press("s"), press("g"), press("b"), press("l"), press("s", { button: 2 })]).toEqual([
      true,
      true,
      false,
      false,
      false,
    ]);
  });
});

describe("resizing", () => {
  const edge = (pane: WorkspacePane, e: Edge) => (at: { clientX: number; clientY: number }) =>
    pane.startEdgeResize(e, at);

  it("keeps 16:9 on the screen's east edge and stops at 267 × 150", () => {
    store(floating({ x: 400, y: 100, width: 640, height: 360 }));
    const pane = new WorkspacePane("a", "desktop", env());
    pane.videoAspectChanged(16 / 9);
    drag(
      pane,
      edge(pane, "e"),
      [
        [1040, 300],
        [960, 300],
      ],
      false,
    );
    expect(pane.state.rect).toMatchObject({ width: 560, height: 315 });
    band.dispatchEvent(pointer("pointermove", 500, 300));
    band.dispatchEvent(pointer("pointerup", 500, 300));
    expect(pane.state.rect).toMatchObject({ x: 400, width: 267, height: 150 });
  });

  it("gives tools no aspect and their 340 × 280 minimum; Escape restores", () => {
    store(floating({ x: 400, y: 100, width: 520, height: 560 }));
    const pane = new WorkspacePane("a", "files", env());
    drag(
      pane,
      edge(pane, "se"),
      [
        [920, 660],
        [500, 300],
      ],
      false,
    );
    expect(pane.state.rect).toMatchObject({ width: 340, height: 280 });
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(pane.state.rect).toEqual({ x: 400, y: 100, width: 520, height: 560 });
  });

  it.each([
    ["right", -1000, 900],
    ["right", 1000, 340],
    ["left", 1000, 900],
    ["left", -50, 430],
  ])("a dock on the %s side moved %i px is %i wide", (side, dx, width) => {
    store({ ...docked, dockSide: side });
    const pane = new WorkspacePane("a", "files", env());
    drag(pane, (at) => pane.startDockResize(at), [
      [800, 300],
      [800 + dx, 300],
    ]);
    expect(pane.state.dockWidth).toBe(width);
    expect(readWorkspacePlacement("a", "files", VP).dockWidth).toBe(width);
  });
});

describe("refits", () => {
  it("fits a 500 × 400 window, then the whole screen restores the width", () => {
    store(floating({ x: 400, y: 100, width: 640, height: 360 }));
    const pane = new WorkspacePane("a", "desktop", env());
    pane.sourceChanged({ kind: "screen" }, 16 / 9);
    pane.sourceChanged({ kind: "window", width: 500, height: 400 });
    expect(pane.state.rect).toMatchObject({ width: 500, height: 400 });
    pane.sourceChanged({ kind: "screen" });
    expect(pane.state.rect).toMatchObject({ width: 640, height: 360 });
  });

  it("refits on a new aspect, but not on one within 0.01", () => {
    store(floating({ x: 400, y: 100, width: 640, height: 360 }));
    const pane = new WorkspacePane("a", "desktop", env());
    pane.videoAspectChanged(16 / 9 + 0.005);
    expect(pane.state.rect).toEqual({ x: 400, y: 100, width: 640, height: 360 });
    pane.videoAspectChanged(4 / 3);
    expect(pane.state.rect).toMatchObject({ width: 640, height: 480 });
  });

  it("takes a tool's size leaving the screen and the source rule coming back", () => {
    store(floating({ x: 400, y: 100, width: 640, height: 360 }));
    const pane = new WorkspacePane("a", "desktop", env());
    pane.sourceChanged({ kind: "window", width: 500, height: 400 });
    pane.toolChanged("files");
    expect(pane.state.rect).toMatchObject({ width: 520, height: 560 });
    pane.toolChanged("desktop");
    expect(pane.state.rect).toMatchObject({ width: 500, height: 400 });
  });

  it("clamps the float into a smaller window", () => {
    let vp = VP;
    store(floating({ x: 700, y: 200, width: 520, height: 560 }));
    const pane = new WorkspacePane("a", "files", env({ viewport: () => vp }));
    vp = { width: 800, height: 500 };
    pane.viewportChanged();
    expect(pane.state.rect).toEqual({ x: 264, y: 16, width: 520, height: 468 });
  });
});

describe("full screen and the stored placement", () => {
  it.each(["dock", "float"] as const)("leaving full screen returns to %s", (mode) => {
    store(mode === "dock" ? docked : floating(docked.rect));
    const pane = new WorkspacePane("a", "desktop", env());
    pane.toggleFull();
    expect(pane.mode).toBe("full");
    // Full screen itself is never stored.
    expect(readWorkspacePlacement("a", "desktop", VP).mode).toBe(mode);
    pane.leaveFull();
    expect(pane.mode).toBe(mode);
  });

  it("floats a docked pane from its button", () => {
    store(docked);
    const pane = new WorkspacePane("a", "files", env());
    pane.float();
    expect(pane.state).toMatchObject({ mode: "float", restoreMode: "float", rect: docked.rect });
  });

  it("round-trips the placement and reads a stored 1200 as 900 and a stored full as float", () => {
    store({ ...docked, mode: "full", dockWidth: 1200, dockSide: "left" });
    const pane = new WorkspacePane("a", "files", env());
    expect(pane.state).toMatchObject({ mode: "float", dockWidth: 900, dockSide: "left" });
    pane.float();
    pane.toggleFull();
    const again = new WorkspacePane("a", "files", env());
    expect(again.state).toMatchObject({
      mode: "float",
      restoreMode: "float",
      dockWidth: 900,
      dockSide: "left",
      rect: docked.rect,
    });
  });

  it("opens with the defaults when nothing is stored", () => {
    const pane = new WorkspacePane("a", "files", env());
    expect(pane.state).toMatchObject({
      mode: "float",
      dockWidth: 480,
      dockSide: "right",
      rect: { x: 736, y: 56, width: 520, height: 560 },
    });
  });
});
