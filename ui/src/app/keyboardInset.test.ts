import { describe, expect, it } from "vitest";
import { startKeyboardInset } from "./keyboardInset";

// A window whose visual viewport the test sets; frames run when the test says.
function fakeWindow(hidden: number) {
  const viewport = new EventTarget() as EventTarget & { height: number; offsetTop: number };
  viewport.height = 800 - hidden;
  viewport.offsetTop = 0;
  const frames: FrameRequestCallback[] = [];
  const win = {
    document,
    innerHeight: 800,
    visualViewport: viewport,
    requestAnimationFrame: (cb: FrameRequestCallback) => frames.push(cb),
    cancelAnimationFrame: () => {},
  } as unknown as Window;
  const runFrames = () => frames.splice(0).forEach((cb) => cb(0));
  return { win, viewport, runFrames };
}

describe("keyboard inset", () => {
  it.each([
    [120, "0px"],
    [200, "200px"],
  ])("a viewport %i px shorter while typing sets --kb to %s", (hidden, value) => {
    const input = document.body.appendChild(document.createElement("input"));
    const { win, viewport, runFrames } = fakeWindow(hidden);
    const stop = startKeyboardInset(win);
    input.focus();
    viewport.dispatchEvent(new Event("resize"));
    viewport.dispatchEvent(new Event("scroll"));
    runFrames();
    expect(document.documentElement.style.getPropertyValue("--kb")).toBe(value);
    input.blur();
    expect(document.documentElement.style.getPropertyValue("--kb")).toBe("0px");
    stop();
    input.remove();
  });

  it("leaves --kb at 0 while no text field has focus", () => {
    const { win, viewport, runFrames } = fakeWindow(300);
    startKeyboardInset(win)();
    const stop = startKeyboardInset(win);
    viewport.dispatchEvent(new Event("resize"));
    runFrames();
    expect(document.documentElement.style.getPropertyValue("--kb")).toBe("0px");
    stop();
  });

  it("never sets --kb without a visual viewport", () => {
    const input = document.body.appendChild(document.createElement("input"));
    startKeyboardInset({ document, visualViewport: null } as unknown as Window);
    input.focus();
    input.blur();
    expect(document.documentElement.style.getPropertyValue("--kb")).toBe("");
    input.remove();
  });
});
