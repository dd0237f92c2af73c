import { describe, expect, it, vi } from "vitest";
import { fitRect, logicalWorkArea, WindowSizer, type SizedWindow } from "./windowSize";

const AREA = { x: 0, y: 0, width: 1920, height: 1080 };

describe("fitting onto the work area", () => {
  it.each([
    [
      "kept as wanted",
      { width: 1100, height: 700 },
      { x: 100, y: 100 },
      { width: 1100, height: 700, x: 100, y: 100 },
    ],
    [
      "shrunk, aspect kept",
      { width: 3744, height: 2064 },
      { x: 0, y: 0 },
      { width: 1872, height: 1032, x: 24, y: 24 },
    ],
    [
      "pulled in from the right edge",
      { width: 1100, height: 700 },
      { x: 1500, y: 900 },
      { width: 1100, height: 700, x: 796, y: 356 },
    ],
    [
      "never below 200 x 120",
      { width: 50, height: 40 },
      { x: 10, y: 10 },
      { width: 200, height: 120, x: 24, y: 24 },
    ],
  ])("%s", (_, wanted, at, expected) => expect(fitRect(wanted, at, AREA)).toEqual(expected));

  it("divides the shell's physical work area by the monitor's scale", () => {
    const monitor = {
      name: null,
      x: 0,
      y: 0,
      width: 3840,
      height: 2160,
      scaleFactor: 2,
      workArea: { x: 0, y: 64, width: 3840, height: 2096 },
    };
    expect(logicalWorkArea(monitor)).toEqual({ x: 0, y: 32, width: 1920, height: 1048 });
  });
});

function fakeWindow(inner: { width: number; height: number }) {
  const fits: Array<{ width: number; height: number }> = [];
  const titles: string[] = [];
  const win: SizedWindow = {
    label: "desktop-a",
    innerSize: async () => ({ ...inner }),
    fit: async (size) => {
      fits.push(size);
      inner.width = Math.round(size.width);
      inner.height = Math.round(size.height);
    },
    setTitle: (title) => void titles.push(title),
  };
  return { win, fits, titles };
}

describe("the size rules", () => {
  it("follows the video's aspect, hinting it once per size", async () => {
    const { win, fits } = fakeWindow({ width: 1100, height: 700 });
    const style = vi.fn();
    const sizer = new WindowSizer(win, "Ada", () => "Ada — Desktop", style);
    await sizer.videoSize({ width: 3440, height: 1440 });
    expect(fits).toEqual([{ width: 1100, height: 460 }]);
    await sizer.videoSize({ width: 3440, height: 1440 });
    expect(style.mock.calls).toEqual([[[3440, 1440]]]);
    expect(fits).toHaveLength(1);
  });

  it("sizes to a shared app window and gives the desktop its width back", async () => {
    const { win, fits, titles } = fakeWindow({ width: 1100, height: 700 });
    const sizer = new WindowSizer(win, "Ada", () => "Ada — Desktop", vi.fn());
    await sizer.source({ kind: "window", id: 7, label: "Notes", width: 500, height: 400, aspect: 1.25 });
    expect(fits.at(-1)).toEqual({ width: 500, height: 400 });
    expect(titles.at(-1)).toBe("Notes — Ada");
    await sizer.source({
      kind: "desktop",
      id: "d",
      label: "",
      width: 1920,
      height: 1080,
      aspect: 1920 / 1080,
    });
    expect(fits.at(-1)).toEqual({ width: 1100, height: 1100 / (1920 / 1080) });
    expect(titles.at(-1)).toBe("Ada — Desktop");
  });

  it("shows a tool at its own size without an aspect, and the video's shape after it", async () => {
    const { win, fits, titles } = fakeWindow({ width: 1100, height: 700 });
    const style = vi.fn();
    const sizer = new WindowSizer(win, "Ada", () => "Ada — Desktop", style);
    await sizer.videoSize({ width: 1600, height: 1000 });
    await sizer.tool("Files", { width: 520, height: 560 });
    expect(titles).toEqual(["Files — Ada"]);
    expect(fits.at(-1)).toEqual({ width: 520, height: 560 });
    expect(style.mock.calls.at(-1)).toEqual([null]);
    await sizer.leaveTool();
    expect(titles.at(-1)).toBe("Ada — Desktop");
    expect(fits.at(-1)).toEqual({ width: 520, height: 325 });
    expect(style.mock.calls.at(-1)).toEqual([[1600, 1000]]);
  });

  it("widens by 360 for the inline panel, ignores the video meanwhile, and narrows back", async () => {
    const { win, fits } = fakeWindow({ width: 1100, height: 619 });
    const style = vi.fn();
    const sizer = new WindowSizer(win, "Ada", () => "Ada — Desktop", style);
    await sizer.videoSize({ width: 1920, height: 1080 });
    await sizer.inlineOpened();
    expect(document.body.classList.contains("has-inline-panel")).toBe(true);
    expect(style.mock.calls.at(-1)).toEqual([null]);
    expect(fits.at(-1)).toEqual({ width: 1460, height: 619 });
    await sizer.videoSize({ width: 1280, height: 1024 });
    expect(fits).toHaveLength(1);
    expect(style.mock.calls.at(-1)).toEqual([null]);
    await sizer.inlineClosed();
    expect(document.body.classList.contains("has-inline-panel")).toBe(false);
    expect(fits.slice(1)).toEqual([
      { width: 1100, height: 619 },
      { width: 1100, height: 880 },
    ]);
    expect(style.mock.calls.at(-1)).toEqual([[1280, 1024]]);
  });

  it("narrows by 360 (at least 200) when the width before was never read, and leaves a tool's size", async () => {
    const { win, fits } = fakeWindow({ width: 520, height: 560 });
    const inner = win.innerSize;
    win.innerSize = () => Promise.reject(new Error("gone"));
    const sizer = new WindowSizer(win, "Ada", () => "Ada — Desktop", vi.fn());
    await sizer.tool("Files", { width: 520, height: 560 });
    await sizer.videoSize({ width: 1920, height: 1080 });
    await sizer.inlineOpened();
    win.innerSize = inner;
    await sizer.inlineClosed();
    expect(fits.at(-1)).toEqual({ width: 200, height: 560 });
    expect(fits).toHaveLength(2);
  });
});
