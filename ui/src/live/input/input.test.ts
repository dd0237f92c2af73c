import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge } from "../../core/testing";
import { HandOver, isGiveBackChord } from "../chrome/drive";
import { RemoteClipboard, stripControls } from "./clipboard";
import { InputGate } from "./gate";
import { TouchGesture, WheelBatcher } from "./pointer";

beforeEach(() => {
  vi.useFakeTimers();
  installMockBridge();
});
afterEach(() => vi.useRealTimers());

describe("input gate", () => {
  function gate(state: { input?: boolean; ready?: boolean; canSend?: boolean; before?: boolean } = {}) {
    const sent: Array<Record<string, unknown>> = [];
    const lanes: boolean[] = [];
    let interactions = 0;
    const g = new InputGate(
      {
        canSend: state.canSend ?? true,
        send: (m, reliable) => {
          sent.push(m);
          lanes.push(reliable);
        },
        releaseAll: (reason) => sent.push({ kind: "release_all", reason }),
      },
      {
        inputEnabled: () => state.input ?? true,
        controlReady: () => state.ready ?? true,
        beforeInput: () => state.before ?? true,
        onInteraction: () => interactions++,
      },
    );
    return { g, sent, lanes, interactions: () => interactions };
  }
  const kinds = (sent: Array<Record<string, unknown>>) => sent.map((m) => m["kind"]);

  it("lets only list, keyframe and codec through while input is off", () => {
    const { g, sent } = gate({ input: false });
    for (const kind of ["list", "keyframe", "codec", "mouse", "caps", "clipboard_read"]) g.send({ kind });
    expect(kinds(sent)).toEqual(["list", "keyframe", "codec"]);
  });

  it("needs control readiness and the owner's check for input, and counts interactions but moves", () => {
    expect(gate({ ready: false }).g.send({ kind: "key", action: "down" })).toBe(false);
    expect(gate({ before: false }).g.send({ kind: "paste", text: "x" })).toBe(false);
    expect(gate({ ready: false }).g.send({ kind: "semantic_action", action: "up" })).toBe(true);
    expect(gate({ canSend: false }).g.send({ kind: "list" })).toBe(false);
    const { g, lanes, interactions } = gate();
    g.send({ kind: "mouse", action: "move", button: 0, nx: 0, ny: 0 }, false);
    g.send({ kind: "mouse", action: "down", button: 0, nx: 0, ny: 0 });
    expect(interactions()).toBe(1);
    expect(lanes).toEqual([false, true]);
    expect([...g.buttons]).toEqual([0]);
    g.releaseAll("stage_blur");
    expect(g.buttons.size).toBe(0);
  });
});

describe("pointer", () => {
  it("sums wheel deltas per 30 ms at the last position", () => {
    const sent: Array<Record<string, unknown>> = [];
    const w = new WheelBatcher((m) => sent.push(m));
    w.add(0, 1, 1, { x: 0.1, y: 0.1 });
    w.add(0, 2, 1, { x: 0.2, y: 0.2 });
    w.add(5, 0, 0, { x: 0.3, y: 0.3 });
    vi.advanceTimersByTime(29);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    w.add(0, 1, 2, { x: 0.4, y: 0.4 });
    vi.advanceTimersByTime(30);
    expect(sent).toEqual([
      { kind: "scroll", dx: 5, dy: 120, nx: 0.3, ny: 0.3 },
      { kind: "scroll", dx: 0, dy: 800, nx: 0.4, ny: 0.4 },
    ]);
  });

  const touch = () => {
    const sent: string[] = [];
    const g = new TouchGesture(
      (m) =>
        sent.push(
          `${m["kind"]} ${m["action"] ?? ""} ${m["button"] ?? `${m["dx"]},${m["dy"]}`}`.replace(/\s+/g, " "),
        ),
      (x, y) => ({ x: x / 100, y: y / 100 }),
    );
    return { g, sent };
  };

  it.each([
    [
      "a tap clicks",
      (g: TouchGesture) => (g.down([{ x: 10, y: 10 }]), g.up({ x: 10, y: 10 })),
      ["mouse down 0", "mouse up 0"],
    ],
    [
      "a long press right-clicks",
      (g: TouchGesture) => (g.down([{ x: 10, y: 10 }]), vi.advanceTimersByTime(500), g.up({ x: 10, y: 10 })),
      ["mouse down 2", "mouse up 2"],
    ],
    [
      "a long press that moved 9 px drags",
      (g: TouchGesture) => {
        g.down([{ x: 10, y: 10 }]);
        g.move([{ x: 19, y: 10 }]);
        vi.advanceTimersByTime(600);
        g.up({ x: 19, y: 10 });
      },
      ["mouse down 0", "mouse move 0", "mouse up 0"],
    ],
    [
      "two fingers scroll by twice the midpoint's change, inverted",
      (g: TouchGesture) => {
        g.down([
          { x: 10, y: 10 },
          { x: 30, y: 10 },
        ]);
        g.move([
          { x: 10, y: 5 },
          { x: 30, y: 5 },
        ]);
      },
      ["scroll 0,10"],
    ],
  ])("%s", (_name, steps, expected) => {
    const { g, sent } = touch();
    steps(g);
    expect(sent).toEqual(expected);
  });
});

describe("clipboard", () => {
  function clip(extra: { focus?: boolean; write?: (t: string) => Promise<void> } = {}) {
    const sent: Array<Record<string, unknown>> = [];
    const notices: string[] = [];
    const written: string[] = [];
    const c = new RemoteClipboard({
      send: (m) => (sent.push(m), true),
      releaseAll: (reason) => sent.push({ kind: "release_all", reason }),
      notice: (text) => notices.push(text),
      hasFocus: () => extra.focus ?? true,
      write: extra.write ?? (async (text) => void written.push(text)),
      storage: null,
    });
    c.setCapability({ protocol: 1, read: true, watch: true, max_bytes: 2_048 });
    return { c, sent, notices, written };
  }

  it("refuses a paste over the limit with the kilobyte figure, and sends an accepted one after a release", () => {
    const { c, sent, notices } = clip();
    expect(c.paste("x".repeat(9_000))).toBe(false);
    expect(notices).toEqual(["Paste up to 2 kB of text at a time."]);
    for (const bad of ["", "a\0b", "\uD800x"]) expect(c.paste(bad)).toBe(false);
    expect(c.paste("hello")).toBe(true);
    expect(sent).toEqual([
      { kind: "release_all", reason: "paste" },
      { kind: "paste", text: "hello" },
    ]);
  });

  it("allows four pending reads; the fifth is busy; an unanswered one times out", () => {
    const { c, sent, notices } = clip();
    for (let i = 0; i < 4; i++) expect(c.copy()).toMatch(/^[0-9a-z]+-[0-9a-z]+$/);
    expect(c.copy()).toBeNull();
    expect(notices).toEqual(["The clipboard is busy. Try again in a moment."]);
    expect(sent.filter((m) => m["kind"] === "clipboard_read")).toHaveLength(4);
    vi.advanceTimersByTime(5_000);
    expect(notices.slice(1)).toEqual(Array(4).fill("The Agent’s computer didn’t answer. Try again."));
  });

  it("copies an answer without control characters, and offers it when the window has no focus", async () => {
    const { c, notices, written } = clip();
    const id = c.copy()!;
    c.receive({ kind: "clipboard", id, seq: 1, text: "a\u0007b\u009Fc\n" });
    await vi.runAllTimersAsync();
    expect(written).toEqual(["abc\n"]);
    expect(notices).toEqual(["Copied from Agent · 4 characters"]);
    const away = clip({ focus: false });
    const other = away.c.copy()!;
    away.c.receive({ kind: "clipboard", id: other, seq: 2, text: "z" });
    await Promise.resolve();
    expect(away.c.offer.value).toBe("z");
    vi.advanceTimersByTime(30_000);
    expect(away.c.offer.value).toBeNull();
    expect(stripControls("\u0000\u000B")).toBe("");
  });

  it("does not copy back a pasted text the agent echoes within 3 s, but does after", async () => {
    const { c, written } = clip();
    c.setSync(true);
    c.updateWatch({ allowed: true, granted: true, focused: true });
    c.paste("secret plan");
    c.receive({ kind: "clipboard", id: null, seq: 1, text: "secret plan" });
    await Promise.resolve();
    expect(written).toEqual([]);
    vi.advanceTimersByTime(3_001);
    c.receive({ kind: "clipboard", id: null, seq: 2, text: "secret plan" });
    await Promise.resolve();
    expect(written).toEqual(["secret plan"]);
  });

  it.each([
    ["too_large", undefined, "That’s more than 2 KB of text, so it stays on the Agent’s computer."],
    [
      "denied",
      "macos_paste_access",
      "The Agent’s computer didn’t allow reading its clipboard. To copy from this Mac, allow Vantor in System Settings → Privacy & Security → Paste from Other Apps.",
    ],
    ["rate_limited", undefined, "The clipboard is busy. Try again in a moment."],
    ["Bad Reason!", undefined, "Copying from the Agent isn’t available on this computer yet."],
  ])("a refusal %s", (reason, help, text) => {
    const { c, notices } = clip();
    const id = c.copy()!;
    c.receive({ kind: "clipboard_status", id, ok: false, reason, help });
    expect(notices).toEqual([text]);
  });
});

describe("hand-over", () => {
  function hand() {
    const sent: string[] = [];
    let lost = 0;
    const h = new HandOver({
      send: (m) => sent.push(JSON.stringify(m)),
      releaseAll: (reason) => sent.push(`release ${reason}`),
      onLost: () => lost++,
    });
    return { h, sent, lost: () => lost };
  }

  it("announces driving once live, gives back after a fit with fit_restore first and control_release last", () => {
    const { h, sent } = hand();
    h.setDriving(true);
    expect(sent).toEqual([]);
    h.setLive(true);
    expect(h.fit(7, 1.23456)).toBe(true);
    h.setDriving(false);
    expect(sent).toEqual([
      '{"kind":"driving","on":true}',
      '{"kind":"fit","window":7,"aspect":1.235}',
      '{"kind":"fit_restore","window":7}',
      '{"kind":"driving","on":false}',
      "release give_back",
      '{"kind":"control_release"}',
    ]);
  });

  it("sends no fit for an aspect of 5.2, the whole screen, or while watching", () => {
    const { h, sent } = hand();
    expect(h.fit(7, 1)).toBe(false);
    h.setLive(true);
    h.setDriving(true);
    expect(h.fit(7, 5.2)).toBe(false);
    expect(h.fit(0, 1.5)).toBe(false);
    expect(sent).toEqual(['{"kind":"driving","on":true}']);
  });

  it("re-announces on a grant and reports a refusal while driving as lost", () => {
    const { h, sent, lost } = hand();
    h.setLive(true);
    h.setDriving(true);
    h.drivingStatus(true);
    expect(h.confirmed.value).toBe(true);
    h.controlStatus(true);
    h.controlStatus(false);
    expect(h.confirmed.value).toBe(false);
    expect(lost()).toBe(1);
    expect(sent).toEqual(['{"kind":"driving","on":true}', '{"kind":"driving","on":true}']);
  });

  it.each([
    [{ ctrlKey: true, altKey: true, shiftKey: true, code: "KeyG", key: "G" }, false, true],
    [{ ctrlKey: true, altKey: true, shiftKey: false, code: "KeyG", key: "g" }, false, false],
    [{ ctrlKey: true, altKey: true, metaKey: true, code: "KeyG", key: "g" }, true, true],
  ])("the give-back chord %j on Apple %s → %s", (init, apple, expected) => {
    expect(isGiveBackChord(new KeyboardEvent("keydown", init), apple)).toBe(expected);
  });
});
