import { describe, expect, it } from "vitest";
import type { MyAgent } from "../frame/records";
import { formatRelativeTime } from "../i18n";
import {
  availabilityOf,
  nextUtcMidnight,
  statusOf,
  taskLine,
  type Availability,
  type AvailabilityInput,
} from "./availability";
import { glanceSummary, normaliseGlance, placePhrase, shortPlace } from "./glance";

const NOW = Date.UTC(2026, 11, 15, 12, 0, 0);
const secondsAgo = (s: number) => (NOW - s * 1000) / 1000;

interface Shape {
  online?: boolean;
  lastSeen?: number | null;
  phase?: string;
  readiness?: Record<string, unknown>;
  evidence?: Record<string, unknown>;
  placement?: Record<string, unknown> | null;
  authStatus?: string | null;
  waitingForRoom?: boolean;
  glance?: Record<string, unknown>;
  lifecycle?: null;
}

// A healthy agent on its own Mac, changed by `shape`.
function agent(shape: Shape = {}): MyAgent {
  const { online = true, lastSeen = null, glance } = shape;
  const lifecycle =
    shape.lifecycle === null
      ? null
      : {
          phase: shape.phase ?? "running",
          readiness: {
            online,
            authReady: true,
            transportReady: true,
            turnAdmitted: true,
            connectionState: null,
            aiAllowance: null,
            ...shape.readiness,
          },
          evidence: {
            observedAt: null,
            runtimeBootId: "boot-1",
            placementGeneration: 1,
            runtimeAdmissionReasonCodes: [],
            featureDegradationCodes: [],
            ...shape.evidence,
          },
          placement:
            shape.placement === null
              ? null
              : {
                  desiredKind: "mac",
                  currentKind: "mac",
                  generation: 1,
                  hasComputer: true,
                  removing: false,
                  settling: false,
                  transition: null,
                  ...shape.placement,
                },
          authStatus: shape.authStatus ?? null,
          waitingForRoom: shape.waitingForRoom ?? false,
        };
  return {
    name: "ada",
    displayName: "Ada",
    url: "https://cell.test/a/ada/",
    online,
    lastSeen,
    lifecycle,
    glance,
  };
}

function availability(a: MyAgent | null, extra: Partial<AvailabilityInput> = {}): Availability {
  const presenceOnline = a?.online === true;
  return availabilityOf({
    name: "Ada",
    agent: a,
    presence: {
      online: presenceOnline,
      lastSeen: typeof a?.["lastSeen"] === "number" ? (a["lastSeen"] as number) * 1000 : null,
    },
    routeState: "unknown",
    lastTurnSuccessAt: null,
    turnRunning: false,
    now: NOW,
    ...extra,
  });
}

const transition = (kind: string, more: Record<string, unknown> = {}) => ({
  transition: { kind, state: "running", stuck: false, waitingOnWork: 0, ...more },
});
const notReady = { readiness: { transportReady: false } };

describe("availability", () => {
  const cases: Array<[string, MyAgent | null, Partial<AvailabilityInput>, Partial<Availability>]> = [
    [
      "1 a running turn",
      agent({ online: false }),
      { turnRunning: true },
      { kind: "working", reason: "working", label: "Working…", banner: null },
    ],
    [
      "2 the agent reconnecting",
      agent({ readiness: { connectionState: "reconnecting" } }),
      {},
      {
        kind: "reconnecting",
        reason: "reconnecting",
        label: "Reconnecting…",
        banner: "Getting back in touch with this Agent.",
      },
    ],
    [
      "3 an update under way",
      agent({ ...notReady, placement: transition("runtime_update") }),
      {},
      {
        kind: "reconnecting",
        reason: "updating",
        label: "Getting an update…",
        banner: "Ada is getting an update. Messages will send when it’s done.",
      },
    ],
    [
      "3 a move under way",
      agent({ ...notReady, placement: transition("move") }),
      {},
      {
        kind: "reconnecting",
        reason: "moving",
        label: "Moving computers…",
        banner: "Ada is moving to a new computer. Messages will send when they’re settled.",
      },
    ],
    [
      "3 a stuck restart waiting on work",
      agent({ placement: transition("recovery", { stuck: true, waitingOnWork: 2 }) }),
      {},
      {
        kind: "unavailable",
        reason: "restarting",
        label: "Restarting from saved files…",
        banner:
          "Ada’s restart is taking longer than usual. Ada is waiting for work on their computer to finish.",
      },
    ],
    [
      "3 a stuck update",
      agent({ placement: transition("runtime_update", { stuck: true }) }),
      {},
      { kind: "unavailable", reason: "updating", banner: "Ada’s update is taking longer than usual." },
    ],
    [
      "3 a move of an agent ready for turns is not shown",
      agent({ placement: transition("move") }),
      {},
      { kind: "available", reason: "active" },
    ],
    [
      "3 a pending move is not shown",
      agent({ placement: transition("move", { state: "pending" }) }),
      {},
      { reason: "active" },
    ],
    [
      "3 a move towards parked is not shown",
      agent({ placement: { ...transition("move", { stuck: true }), desiredKind: "parked" } }),
      {},
      { reason: "active" },
    ],
    [
      "4 a stale generation",
      agent({ readiness: { connectionState: "stale_generation" } }),
      {},
      {
        kind: "unavailable",
        reason: "stale_generation",
        label: "Moving computers…",
        banner: "Ada is moving to their computer. Messages will send when they’re settled.",
      },
    ],
    [
      "5 a turn that succeeded after the last observation, presence offline",
      agent({ online: false, lastSeen: secondsAgo(600) }),
      { lastTurnSuccessAt: NOW - 60_000 },
      { kind: "available", reason: "active", label: "Active now" },
    ],
    [
      "6 not listed, route reconnecting",
      null,
      { routeState: "reconnecting" },
      {
        kind: "reconnecting",
        reason: "route_reconnecting",
        label: "Reconnecting…",
        banner: "Connection interrupted — reconnecting…",
      },
    ],
    [
      "6 not listed",
      null,
      {},
      { kind: "unknown", reason: "status_unavailable", label: "Status unavailable", banner: null },
    ],
    [
      "7 resting",
      agent({
        online: false,
        phase: "parked",
        placement: { desiredKind: "parked", currentKind: null, hasComputer: false, generation: 2 },
      }),
      {},
      {
        kind: "unavailable",
        reason: "resting",
        label: "Resting",
        banner: "Ada is resting. Choose a computer for them, and they’ll start as soon as it’s ready.",
      },
    ],
    [
      "7 no computer chosen",
      agent({ placement: { desiredKind: "gke" } }),
      {},
      {
        kind: "unavailable",
        reason: "no_computer",
        label: "Needs a computer",
        banner: "Ada doesn’t have a computer to run on. Choose one, and they’ll start as soon as it’s ready.",
      },
    ],
    [
      "7 a never-placed parked agent",
      agent({
        online: false,
        phase: "parked",
        evidence: { runtimeBootId: null },
        placement: { desiredKind: "parked", hasComputer: null, generation: 0 },
      }),
      {},
      { reason: "no_computer" },
    ],
    [
      "7 the computer being removed",
      agent({ placement: { hasComputer: false, removing: true } }),
      {},
      {
        reason: "no_computer",
        banner:
          "Ada’s computer is being removed, so they can’t work there anymore. Choose another computer to keep them working.",
      },
    ],
    [
      "8 leaving its computer",
      agent({ placement: { removing: true } }),
      {},
      { kind: "unavailable", reason: "removing_computer", label: "Leaving their computer…" },
    ],
    [
      "9 waiting for a place on a named computer",
      agent({
        waitingForRoom: true,
        readiness: { online: false },
        glance: { home: "mac", computer: "Studio Mac" },
      }),
      {},
      {
        reason: "waiting_turn",
        label: "Waiting for a place on Studio Mac",
        banner:
          "Ada is waiting for a place on Studio Mac: it is already running as many Agents as it can. Ada starts as soon as another Agent there rests.",
      },
    ],
    [
      "9 waiting for a place",
      agent({ waitingForRoom: true, readiness: { online: false } }),
      {},
      { reason: "waiting_turn", label: "Waiting for a place on their computer" },
    ],
    [
      "10 parked, offline and not transport-ready",
      agent({ online: false, phase: "parked", readiness: { transportReady: false } }),
      {},
      {
        kind: "parked",
        reason: "parked",
        label: "Asleep · wakes when you message them",
        banner: "Ada is asleep. Send a message to wake them.",
      },
    ],
    [
      "11 offline, seen just now",
      agent({ online: false, lastSeen: secondsAgo(30) }),
      {},
      {
        kind: "unavailable",
        reason: "offline",
        label: "Active just now",
        banner: "Ada is offline. Check their computer in Vantor Host.",
      },
    ],
    ["11 offline, never seen", agent({ online: false }), {}, { reason: "offline", label: "Offline" }],
    [
      "11 provisioning stuck for more than 15 minutes",
      agent({ online: false, phase: "provisioning", evidence: { observedAt: secondsAgo(20 * 60) } }),
      {},
      { reason: "offline" },
    ],
    [
      "12 provisioning, computer not up",
      agent({ phase: "provisioning", readiness: { online: false } }),
      {},
      {
        kind: "unavailable",
        reason: "provisioning",
        label: "Setting up…",
        banner: "Ada’s computer is being prepared. Chat unlocks when it’s ready.",
        setupStep: "computer",
      },
    ],
    [
      "12 provisioning, starting up",
      agent({ phase: "provisioning", readiness: { transportReady: false } }),
      {},
      { setupStep: "startup" },
    ],
    [
      "12 provisioning, last checks",
      agent({ phase: "provisioning", readiness: { turnAdmitted: false } }),
      {},
      { setupStep: "checks" },
    ],
    [
      "12 provisioning offline, not stuck",
      agent({ online: false, phase: "provisioning", evidence: { observedAt: secondsAgo(60) } }),
      {},
      { reason: "provisioning" },
    ],
    [
      "13 not admitted",
      agent({ readiness: { turnAdmitted: false } }),
      {},
      { kind: "unavailable", reason: "admission_not_ready" },
    ],
    [
      "14 the route dropped",
      agent(),
      { routeState: "reconnecting" },
      { kind: "reconnecting", reason: "route_reconnecting", banner: "The connection dropped. Reconnecting." },
    ],
    ["15 ready", agent(), {}, { kind: "available", reason: "active", label: "Active now", banner: null }],
    [
      "15 ready, memory search limited",
      agent({ evidence: { featureDegradationCodes: ["memory_models_unavailable"] } }),
      {},
      {
        reason: "active",
        banner: "Ada can chat, but their memory search is limited. Check their memory settings.",
      },
    ],
    [
      "16 up, not reachable yet",
      agent({ readiness: { transportReady: false } }),
      {},
      {
        kind: "reconnecting",
        reason: "starting",
        label: "Starting…",
        banner: "Ada is starting up. Messages will send when they’re ready.",
      },
    ],
    [
      "16 restoring",
      agent({ phase: "restoring", readiness: { transportReady: false } }),
      {},
      { reason: "restoring", label: "Restoring…" },
    ],
    [
      "16 without a lifecycle, online",
      agent({ lifecycle: null }),
      {},
      { kind: "reconnecting", reason: "starting" },
    ],
  ];

  it.each(cases)("%s", (_, a, extra, want) => {
    expect(availability(a, extra)).toMatchObject(want);
  });

  it("counts the later of last seen and the lifecycle's observation", () => {
    // seen 10 min ago but observed 1 min ago: a success 5 min ago is older than the observation
    const a = agent({ online: false, lastSeen: secondsAgo(600), evidence: { observedAt: secondsAgo(60) } });
    expect(availability(a, { lastTurnSuccessAt: NOW - 300_000 }).reason).toBe("offline");
  });

  it("says how long ago an offline agent was seen", () => {
    const a = agent({ online: false, lastSeen: secondsAgo(300) });
    expect(availability(a).label).toBe(`Active ${formatRelativeTime(NOW - 300_000, NOW)}`);
  });

  it("lets the stream's presence win over the list's", () => {
    const a = agent({ online: false, phase: "parked", readiness: { transportReady: false } });
    expect(availability(a, { presence: { online: true, lastSeen: null } }).reason).toBe("starting");
  });
});

describe("admission", () => {
  const time = nextUtcMidnight(NOW);
  const denied = (codes: string[], more: Shape = {}) =>
    agent({
      ...more,
      readiness: { turnAdmitted: false, ...more.readiness },
      evidence: { runtimeAdmissionReasonCodes: codes },
    });

  it.each<[string, MyAgent, string, string, string]>([
    [
      "a workspace daily limit",
      denied([], { readiness: { aiAllowance: "workspace_daily" } }),
      "admission_allowance",
      "Workspace daily limit reached",
      `Your workspace has reached today’s AI spending limit, so Ada is paused until ${time}. A workspace owner or admin can raise the limit.`,
    ],
    [
      "an agent daily allowance, soft codes beside it",
      denied(["runtime_auth_ready_failed"], { readiness: { aiAllowance: "agent_daily" } }),
      "admission_allowance",
      "Daily allowance used",
      `Ada has used today's model allowance and is paused until ${time}. A workspace owner or admin can reset it for today.`,
    ],
    [
      "an exhausted budget",
      denied([], { authStatus: "budget_exhausted" }),
      "admission_allowance",
      "AI spending paused",
      "Ada reached an AI spending limit and is paused. A workspace owner or admin can see the limits in Plan & spending.",
    ],
    [
      "a spending stop beside a placement failure",
      denied(["runtime_placement_settled_failed"], { authStatus: "budget_exhausted" }),
      "admission_placement",
      "Updating computer…",
      "Ada is waiting for their computer to be ready.",
    ],
    [
      "a spending stop: its side effects do not decide",
      denied(["runtime_auth_ready_failed", "runtime_configuration_healthy_failed"], {
        readiness: { aiAllowance: "agent_daily" },
      }),
      "admission_configuration",
      "Retrying a setting",
      "Ada couldn’t apply one of their settings, and Vantor is retrying.",
    ],
    [
      "a failed agent ignores its spending",
      denied(["runtime_auth_ready_failed"], { phase: "failed", authStatus: "budget_exhausted" }),
      "admission_auth",
      "AI not connected",
      "Ada can’t reply until their AI is connected.",
    ],
    [
      "a computer problem",
      denied(["runtime_sandbox_effective_failed"]),
      "admission_computer",
      "Computer needs attention",
      "Ada has a problem on their computer. Check it in Vantor Host.",
    ],
    [
      "software",
      denied(["runtime_runtime_release_effective_failed"]),
      "admission_software",
      "Updating…",
      "Ada is waiting for an update to finish.",
    ],
    [
      "a revision",
      denied(["runtime_persona_effective_failed"]),
      "admission_software",
      "Getting an update…",
      "Ada is waiting for an update to finish.",
    ],
    [
      "the first row wins",
      denied(["runtime_revision_effective_failed", "runtime_placement_generation_failed"]),
      "admission_placement",
      "Updating computer…",
      "Ada is waiting for their computer to be ready.",
    ],
    [
      "no known code",
      denied(["something_else"]),
      "admission_not_ready",
      "Not ready for messages",
      "Ada isn’t ready for messages yet.",
    ],
    [
      "a degraded agent",
      agent({ phase: "degraded" }),
      "admission_not_ready",
      "Not ready for messages",
      "Ada isn’t ready for messages yet.",
    ],
  ])("%s", (_, a, reason, label, banner) => {
    expect(availability(a)).toEqual({ kind: "unavailable", reason, label, banner });
  });
});

describe("status", () => {
  const of = (a: Partial<Availability>): Availability => ({
    kind: "available",
    reason: "active",
    label: "Active now",
    banner: null,
    ...a,
  });
  const input = { turnRunning: false, task: null, needsYou: 0, waiting: 0, connecting: false };

  it.each<[string, Partial<Parameters<typeof statusOf>[0]>, Availability, [string, string, string]]>([
    ["connecting", { connecting: true, turnRunning: true }, of({}), ["starting", "Connecting", "calm"]],
    [
      "a turn with a step",
      { turnRunning: true, task: "⚙  Reading   the files." },
      of({}),
      ["working", "Reading the files", "think"],
    ],
    ["a turn without a step", { turnRunning: true }, of({}), ["working", "Working…", "think"]],
    ["working", {}, of({ kind: "working", reason: "working" }), ["working", "Working…", "think"]],
    ["waiting before needs", { waiting: 1, needsYou: 2 }, of({}), ["needs-you", "Waiting for you", "alert"]],
    ["needs", { needsYou: 3 }, of({}), ["needs-you", "Needs you · 3", "alert"]],
    [
      "parked",
      {},
      of({ kind: "parked", reason: "parked" }),
      ["asleep", "Asleep · wakes when you message them", "asleep"],
    ],
    ["resting", {}, of({ kind: "unavailable", reason: "resting" }), ["asleep", "Resting", "asleep"]],
    [
      "no computer",
      {},
      of({ kind: "unavailable", reason: "no_computer" }),
      ["asleep", "Needs a computer", "asleep"],
    ],
    [
      "offline",
      {},
      of({ kind: "unavailable", reason: "offline", label: "Active just now" }),
      ["offline", "Offline", "away"],
    ],
    [
      "not admitted",
      {},
      of({ kind: "unavailable", reason: "admission_auth", label: "x" }),
      ["offline", "AI not connected", "calm"],
    ],
    [
      "waiting for a place",
      {},
      of({ kind: "unavailable", reason: "waiting_turn", label: "Waiting for a place on Studio" }),
      ["offline", "Waiting for a place on Studio", "calm"],
    ],
    [
      "an allowance",
      {},
      of({ kind: "unavailable", reason: "admission_allowance", label: "Daily allowance used" }),
      ["offline", "Daily allowance used", "calm"],
    ],
    [
      "an update label",
      {},
      of({ kind: "unavailable", reason: "admission_software", label: "Getting an update…" }),
      ["offline", "Getting an update…", "calm"],
    ],
    [
      "reconnecting",
      {},
      of({ kind: "reconnecting", reason: "moving" }),
      ["starting", "Moving computers…", "calm"],
    ],
    ["available", {}, of({}), ["free", "Active now", "calm"]],
    [
      "unknown status",
      {},
      of({ kind: "unknown", reason: "status_unavailable" }),
      ["starting", "Status unavailable", "calm"],
    ],
  ])("%s", (_, extra, a, [state, sentence, mood]) => {
    expect(statusOf({ ...input, ...extra, availability: a })).toEqual({ state, sentence, mood });
  });

  it.each<[string, string | null]>([
    ["💬 Sure thing!", "Sure thing"],
    ["⚙ …", null],
    ["", null],
    ["a".repeat(64), "a".repeat(64)],
    // up to 64 characters a line stays whole; a longer one keeps 61 and is marked
    ["b".repeat(62), "b".repeat(62)],
    ["c".repeat(65), `${"c".repeat(61)}…`],
    [`${"d".repeat(60)}  efgh and more`, `${"d".repeat(60)}…`],
    [`${"😀".repeat(70)}`, `${"😀".repeat(61)}…`],
  ])("the task line %j reads %j", (task, line) => {
    expect(taskLine(task)).toBe(line);
  });
});

describe("glance", () => {
  it.each<[string, Record<string, unknown>, string | null, string | null]>([
    ["hosted counts as parked", { home: "hosted" }, "Not on a computer", null],
    [
      "own computer on a named Mac",
      { home: "vantor", os: "mac", computer: "Studio" },
      "A Mac of their own on Studio",
      "Their own Mac",
    ],
    [
      "own computer on a named PC",
      { home: "vantor", os: "windows", computer: "Desk" },
      "A computer of their own on Desk",
      "Their own computer",
    ],
    [
      "own computer on a teammate's",
      { home: "vantor", owner: "teammate", os: "linux" },
      "A computer of their own on a teammate’s computer",
      "Their own Linux computer",
    ],
    ["own computer, nothing more", { home: "vantor" }, "On a computer of their own", "Their own computer"],
    [
      "a named computer",
      { home: "windows", computer: "Front desk", os: "windows" },
      "On Front desk",
      "Windows PC",
    ],
    ["your Windows PC", { home: "windows", owner: "you" }, "On your Windows PC", "Windows PC"],
    ["a company Mac", { home: "mac", owner: "company", os: "mac" }, "On a company Mac", "Mac"],
    ["a Linux computer", { home: "linux" }, "On a Linux computer", "Linux computer"],
    [
      "unknown words are dropped",
      { home: "linux", owner: "boss", os: "beos" },
      "On a Linux computer",
      "Linux computer",
    ],
    [
      "a control character in the name drops it",
      { home: "mac", computer: "Stu\u0007dio" },
      "On a Mac",
      "Mac",
    ],
  ])("%s", (_, raw, place, short) => {
    const glance = normaliseGlance(raw);
    expect(placePhrase(glance)).toBe(place);
    expect(shortPlace(glance)).toBe(short);
  });

  it("drops a glance without home, model or private AI, and keeps an overlong model out", () => {
    expect(normaliseGlance({ owner: "you", os: "mac", computer: "Studio" })).toBeNull();
    expect(normaliseGlance({ model: "m".repeat(121) })).toBeNull();
    expect(normaliseGlance(["mac"])).toBeNull();
    expect(glanceSummary(normaliseGlance({ home: "parked", model: "Large", privateAi: true }))).toEqual([
      "Not on a computer",
      "Large",
      "🔒 Private AI: replies are made on your computers",
    ]);
  });
});
