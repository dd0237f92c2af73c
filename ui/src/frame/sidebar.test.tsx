import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { Sidebar } from "./Sidebar";
import { readSidebarWidth, SIDEBAR_WIDTH_KEY, widthFromPointer } from "./sidebarSize";
import { createFrameStore, FrameContext } from "./store";

describe("sidebar width", () => {
  it.each<[string | null, number]>([
    [null, 256],
    ["0", 256],
    ["", 256],
    ["wide", 256],
    ["-20", 256],
    ["300", 300],
    ["100", 160],
    ["1000", 440],
  ])("stored %j reads as %i px", (stored, width) => {
    if (stored !== null) localStorage.setItem(SIDEBAR_WIDTH_KEY, stored);
    expect(readSidebarWidth()).toBe(width);
  });

  it.each<[number, boolean, number]>([
    [50, false, 160],
    [900, false, 440],
    [300, false, 300],
    // right to left the width is the distance from the right edge of a 1200 px window
    [900, true, 300],
    [1150, true, 160],
    [100, true, 440],
  ])("a drag to x = %i (rtl %s) gives %i px", (x, rtl, width) => {
    expect(widthFromPointer(x, 1200, rtl)).toBe(width);
  });

  it.each([
    [false, 900, "440px"],
    [false, 50, "160px"],
    [true, window.innerWidth - 300, "300px"],
  ])("dragging the handle (rtl %s) to %i sets and keeps %s", async (rtl, x, width) => {
    const store = createFrameStore();
    render(
      <FrameContext.Provider value={store}>
        <Sidebar rtl={rtl} jump={false} />
      </FrameContext.Provider>,
    );
    const aside = screen.getByRole("complementary", { name: "Your team" });
    expect(aside.style.width).toBe("256px");
    fireEvent.pointerDown(screen.getByRole("separator", { name: "Drag to resize" }));
    await new Promise((r) => setTimeout(r, 50));
    expect(document.body.classList.contains("vantor-col-resizing")).toBe(true);
    fireEvent.pointerMove(window, { clientX: x });
    fireEvent.pointerUp(window);
    await new Promise((r) => setTimeout(r, 50));
    expect(aside.style.width).toBe(width);
    expect(localStorage.getItem(SIDEBAR_WIDTH_KEY)).toBe(width.replace("px", ""));
    expect(document.body.classList.contains("vantor-col-resizing")).toBe(false);
    // the pointer is let go: later moves change nothing
    fireEvent.pointerMove(window, { clientX: 200 });
    expect(aside.style.width).toBe(width);
  });

  it("folds to 84 px, remembers it, and a new frame opens folded", () => {
    const first = createFrameStore();
    const { unmount } = render(
      <FrameContext.Provider value={first}>
        <Sidebar rtl={false} jump={false} />
      </FrameContext.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Collapse the sidebar" }));
    expect(screen.getByRole("complementary").style.width).toBe("84px");
    expect(localStorage.getItem("a2a.sidebarCollapsed")).toBe("1");
    expect(screen.queryByRole("separator")).toBeNull();
    unmount();

    render(
      <FrameContext.Provider value={createFrameStore()}>
        <Sidebar rtl={false} jump={false} />
      </FrameContext.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Expand the sidebar" }));
    expect(localStorage.getItem("a2a.sidebarCollapsed")).toBe("0");
    expect(screen.getByRole("complementary").style.width).toBe("256px");
  });
});
