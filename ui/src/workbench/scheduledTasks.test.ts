import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../core/bridge";
import type { MockBridge } from "../core/mockBridge";
import { installMockBridge } from "../core/testing";
import { addFailureText, runTaskAction } from "./scheduledTasks";

let bridge: MockBridge;
beforeEach(() => {
  bridge = installMockBridge();
  bridge.answer("update_scheduled_task", { ok: true }).answer("cancel_scheduled_task", { ok: true });
});
afterEach(() => setTransport(null));

const BASE = "https://cell.test/fleet/agents/ada/introspect";

describe("agenda actions on a scheduled task", () => {
  it.each([
    ["pause", `${BASE}/scheduled-tasks/12`, "pause", "update_scheduled_task", { body: { enabled: false } }],
    ["resume", `${BASE}/scheduled-tasks/12`, "resume", "update_scheduled_task", { body: { enabled: true } }],
    [
      "any other action",
      "/scheduled-tasks/12",
      "stop",
      "update_scheduled_task",
      { body: { enabled: false } },
    ],
    ["cancel", `${BASE}/scheduled-tasks/12/cancel`, "stop", "cancel_scheduled_task", {}],
    [
      "the largest safe id",
      "/scheduled-tasks/9007199254740991",
      "pause",
      "update_scheduled_task",
      {
        body: { enabled: false },
      },
    ],
  ])("%s", async (_, path, action, cmd, extra) => {
    expect(await runTaskAction("ada", path, action)).toEqual({ kind: "done", answer: { ok: true } });
    const taskId = Number(/scheduled-tasks\/([0-9]+)/.exec(path)![1]);
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([[cmd, { agentName: "ada", taskId, ...extra }]]);
    // An integer on the wire, never a text.
    expect(typeof (bridge.calls[0]!.args as { taskId: unknown }).taskId).toBe("number");
  });

  it.each([
    ["an id past the safe integers", "/scheduled-tasks/9007199254740993"],
    ["a fraction", "/scheduled-tasks/1.5"],
    ["a negative id", "/scheduled-tasks/-3"],
    ["an id that is no number", "/scheduled-tasks/abc"],
    ["another kind of item", "/x/12"],
    ["no id", "/scheduled-tasks/"],
    ["more after the cancel", "/scheduled-tasks/12/cancel/now"],
    ["another action after the id", "/scheduled-tasks/12/run"],
  ])("refuses %s without a call", async (_, path) => {
    expect(await runTaskAction("ada", path, "pause")).toEqual({ kind: "unsupported" });
    expect(bridge.calls).toEqual([]);
  });

  it("passes a failed command on", async () => {
    bridge.reject("update_scheduled_task", "HTTP 404: not found");
    await expect(runTaskAction("ada", "/scheduled-tasks/12", "pause")).rejects.toBe("HTTP 404: not found");
  });
});

describe("a refused task", () => {
  it.each([
    [
      "no AI chosen",
      'HTTP 409: {"error":"ai_not_chosen"}',
      "This computer has no AI yet, so nothing it schedules would run. Choose how it thinks first.",
    ],
    ["another failure", new Error("The schedule is full."), "The schedule is full."],
  ])("%s", (_, error, text) => expect(addFailureText(error)).toBe(text));
});
