import { describe, expect, it, vi } from "vitest";
import { createReporter, errorClassOf, framesOf } from "./reports";

describe("report limit", () => {
  it("sends 20 reports a window; one more than 60 s after the window began starts the next", () => {
    let now = 1_000_000;
    const send = vi.fn(async () => null);
    const reporter = createReporter(send, () => now);
    for (let i = 0; i < 21; i++) reporter.reportSignal("client.ui.unhandled_error", "error");
    expect(send).toHaveBeenCalledTimes(20);
    now += 60_000;
    reporter.reportSignal("client.ui.unhandled_error", "error");
    expect(send).toHaveBeenCalledTimes(20);
    now += 1_000;
    reporter.reportSignal("client.room.post_failed", "error", { attrs: { room: "r" } });
    expect(send).toHaveBeenCalledTimes(21);
    expect(send).toHaveBeenLastCalledWith({
      code: "client.room.post_failed",
      severity: "error",
      errorClass: null,
      frames: null,
      attrs: { room: "r" },
    });
  });

  it("never lets a failing send escape", () => {
    const reporter = createReporter(() => {
      throw new Error("bridge gone");
    });
    expect(() => reporter.reportError("client.ui.unhandled_error", new Error("x"))).not.toThrow();
    const rejecting = createReporter(() => Promise.reject("no"));
    expect(() => rejecting.reportSignal("client.ui.unhandled_error", "error")).not.toThrow();
  });
});

describe("error class", () => {
  class ValidationProblem extends Error {}
  const Short = class e extends Error {
    override name = "ShortName";
  };

  it.each<[unknown, string | null]>([
    [new TypeError("x"), "TypeError"],
    [new ValidationProblem("x"), "ValidationProblem"],
    // a minified class name gives way to the error's own name
    [new Short("x"), "ShortName"],
    [new DOMException("gone", "NotFoundError"), "NotFoundError"],
    ["text", "String"],
    [{ reason: 1 }, "Object"],
    [Object.create(null), null],
    [null, null],
    [undefined, null],
  ])("%o → %j", (error, cls) => {
    expect(errorClassOf(error)).toBe(cls);
  });
});

describe("frames", () => {
  const stack = (...lines: string[]) => Object.assign(new Error("x"), { stack: lines.join("\n") });

  it.each<[unknown, string | null, ReturnType<typeof framesOf>]>([
    [
      stack("render@vantor://localhost/assets/App-DFtmyU37.js:120:7"),
      null,
      [{ file: "assets/App.js", line: 120 }],
    ],
    [
      stack("at f (vantor://localhost/assets/index-Du-qW5AN.js:3:9)"),
      null,
      [{ file: "assets/index.js", line: 3 }],
    ],
    [
      stack("f@vantor://localhost/assets/DesktopWindow-a_b-c1d2.js?v=2:44"),
      null,
      [{ file: "assets/DesktopWindow.js", line: 44 }],
    ],
    [stack("f@vantor://localhost/assets/worker.js:5:1"), null, [{ file: "assets/worker.js", line: 5 }]],
    // the first asset line decides, even when it is unusable
    [
      stack(
        "f@vantor://localhost/assets/App-DFtmyU37.js:2000000:1",
        "g@vantor://localhost/assets/App-DFtmyU37.js:5:1",
      ),
      null,
      null,
    ],
    [stack(`f@vantor://localhost/assets/${"x".repeat(81)}.js:5:1`), null, null],
    [
      stack("f@https://cdn.example/lib.js:1:1", "g@vantor://localhost/assets/App-DFtmyU37.js:8:2"),
      null,
      [{ file: "assets/App.js", line: 8 }],
    ],
    [
      stack("no frames at all"),
      "vantor://localhost/assets/App-DFtmyU37.js:77",
      [{ file: "assets/App.js", line: 77 }],
    ],
    ["thrown text", "vantor://localhost/assets/App-DFtmyU37.js:9", [{ file: "assets/App.js", line: 9 }]],
    ["thrown text", null, null],
  ])("%#", (error, fileAndLine, frames) => {
    expect(framesOf(error, fileAndLine)).toEqual(frames);
  });
});
