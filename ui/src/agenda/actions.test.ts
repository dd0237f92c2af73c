import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../core/bridge";
import type { MockBridge } from "../core/mockBridge";
import { installMockBridge } from "../core/testing";
import {
  actionErrorText,
  openTarget,
  routeOf,
  runRoute,
  shownActions,
  targetOf,
  type Route,
} from "./actions";
import { itemOf, type AgendaAction } from "./parse";
import { forgetRoles } from "./roles";

let bridge: MockBridge;
beforeEach(() => {
  bridge = installMockBridge();
  forgetRoles();
});
afterEach(() => setTransport(null));

const item = (extra: Record<string, unknown>) =>
  itemOf({ id: "x", agent: "ada", lane: "coming_up", title: "Water the plants", ...extra })!;

describe("actions offered", () => {
  it.each([
    ["a paused item offers resume, not pause", { status: "paused" }, ["resume", "stop"]],
    ["a running item offers pause, not resume", { status: "scheduled" }, ["pause", "stop"]],
    ["a run can always be stopped", { id: "run:r1", lane: "working_on" }, ["pause", "stop"]],
    ["an agent's own routine cannot", { id: "p:ada:r:7" }, ["pause"]],
    ["nor a role's", { source: "role" }, ["pause"]],
    ["nor a routine", { routine_id: "rt" }, ["pause"]],
    ["nor something done", { lane: "done" }, ["pause"]],
  ])("%s", (_, extra, shown) => {
    expect(shownActions(item({ actions: ["pause", "resume", "stop"], ...extra }))).toEqual(shown);
  });
});

describe("routes", () => {
  const cases: Array<[string, Record<string, unknown>, AgendaAction, Route]> = [
    [
      "a coming-up meeting opens the web",
      { kind: "meeting", meeting_id: "m1" },
      "dont_join",
      { kind: "web", path: "/agenda" },
    ],
    [
      "an app trigger pauses",
      { id: "app_trigger:t1" },
      "pause",
      { kind: "app_trigger", triggerId: "t1", state: "paused" },
    ],
    [
      "an app trigger resumes",
      { id: "app_trigger:t1" },
      "resume",
      { kind: "app_trigger", triggerId: "t1", state: "active" },
    ],
    [
      "an app trigger stop deletes",
      { id: "app_trigger:t1" },
      "stop",
      { kind: "app_trigger", triggerId: "t1", state: null },
    ],
    ["a page watch has none", { id: "page_watch:w1", task_id: 3 }, "stop", { kind: "unsupported" }],
    [
      "a reminder stops",
      { id: "p:ada:c:reminder:4" },
      "stop",
      { kind: "reminder", agent: "ada", reminderId: 4 },
    ],
    ["reminder 0 has none", { id: "p:ada:c:reminder:0" }, "stop", { kind: "unsupported" }],
    ["another agent's reminder id is not one", { id: "p:bob:c:reminder:4" }, "stop", { kind: "unsupported" }],
    ["a run is cancelled", { id: "run:r1", lane: "working_on" }, "stop", { kind: "run", runId: "r1" }],
    [
      "a role routine switches",
      { source: "role", routine_id: "rt1" },
      "resume",
      { kind: "role", watch: false, id: "rt1", enabled: true },
    ],
    [
      "a role watch switches",
      { source: "role", kind: "watch", routine_id: "w1" },
      "pause",
      { kind: "role", watch: true, id: "w1", enabled: false },
    ],
    [
      "task:12 pauses",
      { id: "task:12" },
      "pause",
      { kind: "task", taskId: 12, cancel: false, enabled: false },
    ],
    [
      "p:a:c:task:12 stops",
      { id: "p:ada:c:task:12" },
      "stop",
      { kind: "task", taskId: 12, cancel: true, enabled: false },
    ],
    [
      "a task id field wins",
      { id: "zzz", task_id: "5" },
      "resume",
      { kind: "task", taskId: 5, cancel: false, enabled: true },
    ],
    ["task:x is no task", { id: "task:x" }, "pause", { kind: "unsupported" }],
    ["task:1.5 is no task", { id: "task:1.5" }, "pause", { kind: "unsupported" }],
    ["a done task has none", { id: "task:12", lane: "done" }, "pause", { kind: "unsupported" }],
    ["an unknown id has none", { id: "mystery:1" }, "stop", { kind: "unsupported" }],
  ];
  it.each(cases)("%s", (_, extra, action, route) => {
    expect(routeOf(item(extra), action)).toEqual(route);
  });

  it("sends each command with its arguments", async () => {
    for (const cmd of [
      "agenda_app_trigger",
      "agenda_reminder_stop",
      "agenda_run_cancel",
      "update_scheduled_task",
      "cancel_scheduled_task",
    ])
      bridge.answer(cmd, { ok: true });
    const run = (extra: Record<string, unknown>, action: AgendaAction) =>
      runRoute(item(extra), routeOf(item(extra), action));
    await run({ id: "app_trigger:t1" }, "stop");
    await run({ id: "p:ada:c:reminder:4" }, "stop");
    await run({ id: "run:r1" }, "stop");
    await run({ id: "task:12" }, "resume");
    await run({ id: "p:ada:c:task:12" }, "stop");
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["agenda_app_trigger", { triggerId: "t1", state: null }],
      ["agenda_reminder_stop", { agent: "ada", reminderId: 4 }],
      ["agenda_run_cancel", { runId: "r1" }],
      ["update_scheduled_task", { agentName: "ada", taskId: 12, body: { enabled: true } }],
      ["cancel_scheduled_task", { agentName: "ada", taskId: 12 }],
    ]);
  });

  it("switches a role routine in the group of its role, and fails outside the agent's groups", async () => {
    bridge
      .answer("agent_roles_list", { roles: [{ group_id: "g1", role_id: "sales" }] })
      .answer("role_switch_set", {});
    const routine = item({ source: "role", role_id: "sales", routine_id: "rt1" });
    await runRoute(routine, routeOf(routine, "pause"));
    expect(bridge.callsOf("role_switch_set")).toEqual([
      { groupId: "g1", routineId: "rt1", watchId: null, enabled: false },
    ]);
    const stranger = item({ source: "role", group_id: "g9", routine_id: "rt1" });
    const refused = await runRoute(stranger, routeOf(stranger, "pause")).catch((e: unknown) => e);
    expect(actionErrorText(refused, "Ada")).toBe(
      "This can’t be changed here. Open it on the web to change it.",
    );
    expect(bridge.callsOf("role_switch_set")).toHaveLength(1);
    expect(bridge.callsOf("agent_roles_list")).toHaveLength(1);
    // A role named by its starter finds its group too.
    bridge.answer("agent_roles_list", { roles: [{ group_id: "g2", role_id: "r2", starter_id: "st2" }] });
    forgetRoles();
    const started = item({ source: "role", role_id: "st2", routine_id: "rt2" });
    await runRoute(started, routeOf(started, "resume"));
    expect(bridge.callsOf("role_switch_set")[1]).toEqual({
      groupId: "g2",
      routineId: "rt2",
      watchId: null,
      enabled: true,
    });
  });

  it("refuses what has no route, with its sentence", async () => {
    const unknown = item({ id: "mystery:1" });
    const error = await runRoute(unknown, routeOf(unknown, "stop")).catch((e: unknown) => e);
    expect(actionErrorText(error, "Ada")).toBe(
      "This can’t be changed here. Open it on the web to change it.",
    );
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    ["agenda.reminder_being_sent", "It’s being sent right now, so it can’t be stopped."],
    ["agenda.agent_busy: try later", "Ada is busy for a moment. Try again in a few seconds."],
    ["agenda.reminder_stop_failed", "Ada couldn’t stop this reminder. Ask Ada in chat to cancel it."],
    [
      "agenda.reminder_stop_unavailable",
      "Ada can’t stop this reminder from here yet. Ask Ada in chat to cancel it.",
    ],
    ["Invalid reminder", "Invalid reminder"],
  ])("tells %s", (error, text) => {
    expect(actionErrorText(error, "Ada")).toBe(text);
  });
});

describe("opening an item", () => {
  it("runs now in the agent's chat with a draft, and edits on the agent's page", () => {
    expect(targetOf(item({}), "run_now", "Water the plants")).toEqual({
      kind: "chat",
      agent: "ada",
      draft: "Please do this now: Water the plants",
    });
    expect(targetOf(item({ source: "role" }), "edit", "")).toEqual({
      kind: "web",
      path: "/agents/ada?editor=jobs#jobs",
    });
    expect(targetOf(item({}), "edit", "")).toEqual({
      kind: "web",
      path: "/agents/ada?profile=agenda#schedule",
    });
  });

  it.each([
    ["a chat detail opens the chat", { detail_ref: "/chat?agent=a" }, { kind: "chat", agent: "a" }],
    ["another path opens that page", { detail_ref: "/work/runs/7" }, { kind: "web", path: "/work/runs/7" }],
    [
      "another host is no detail",
      { detail_ref: "@evil.example/x" },
      { kind: "web", path: "/agents/ada?profile=agenda" },
    ],
    [
      "nor a protocol-relative one",
      { detail_ref: "//evil.example/x" },
      { kind: "web", path: "/agents/ada?profile=agenda" },
    ],
    ["nor a backslash", { detail_ref: "\\x" }, { kind: "web", path: "/agents/ada?profile=agenda" }],
    [
      "nor a control character",
      { detail_ref: "/chat?agent=a\u0007" },
      { kind: "web", path: "/agents/ada?profile=agenda" },
    ],
    ["a meeting opens its Room", { meeting_id: "m", room_id: "r1" }, { kind: "room", roomId: "r1" }],
    ["needs ids open the deck", { id: "needs:n1" }, { kind: "needs", id: "n1" }],
    ["runs open their page", { id: "run:r/1" }, { kind: "web", path: "/work/runs/r%2F1" }],
    ["missions open the missions page", { id: "mission-check:9" }, { kind: "web", path: "/missions" }],
    [
      "a mission needing you opens the deck",
      { id: "m7", lane: "needs_you", kind: "mission" },
      { kind: "needs", id: "m7" },
    ],
    [
      "an agent name is encoded",
      { agent: "a b/c" },
      { kind: "web", path: "/agents/a%20b%2Fc?profile=agenda" },
    ],
  ])("%s", (_, extra, target) => {
    expect(openTarget(item(extra))).toEqual(target);
  });
});
