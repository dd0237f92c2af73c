// How an agent is doing: the availability shown in its chat banner and the one-line status of
// its sidebar row. The first rule that applies wins.
import { formatRelativeTime, formatTime, msg, t, type MessageDescriptor } from "../i18n";
import type { MyAgent } from "../frame/records";
import { normaliseGlance } from "./glance";
import { isResting, lifecycleOf, needsComputer, type Lifecycle } from "./lifecycle";

export type AvailabilityKind =
  "working" | "reconnecting" | "unavailable" | "available" | "parked" | "unknown";
export type SetupStep = "computer" | "startup" | "checks";
export type RouteState = "unknown" | "connected" | "reconnecting";

export interface Availability {
  kind: AvailabilityKind;
  reason: string;
  label: string;
  banner: string | null;
  setupStep?: SetupStep;
}

export interface Presence {
  online: boolean;
  // Milliseconds, or null.
  lastSeen: number | null;
}

export interface AvailabilityInput {
  name: string;
  agent: MyAgent | null;
  presence: Presence;
  routeState: RouteState;
  // Milliseconds, or null.
  lastTurnSuccessAt: number | null;
  turnRunning: boolean;
  now: number;
}

const PROVISIONING_STUCK_MS = 15 * 60_000;
const JUST_NOW_MS = 60_000;

// The fixed text of each reason, also the status sentence of most of them.
const REASON_TEXT: Readonly<Record<string, MessageDescriptor>> = {
  working: msg("Working…"),
  reconnecting: msg("Reconnecting…"),
  stale_generation: msg("Moving computers…"),
  moving: msg("Moving computers…"),
  updating: msg("Getting an update…"),
  restarting: msg("Restarting from saved files…"),
  active: msg("Active now"),
  parked: msg("Asleep · wakes when you message them"),
  no_computer: msg("Needs a computer"),
  resting: msg("Resting"),
  waiting_turn: msg("Waiting for a place on their computer"),
  removing_computer: msg("Leaving their computer…"),
  offline: msg("Offline"),
  provisioning: msg("Setting up…"),
  admission_placement: msg("Updating computer…"),
  admission_auth: msg("AI not connected"),
  admission_allowance: msg("AI spending paused"),
  admission_configuration: msg("Retrying a setting"),
  admission_computer: msg("Computer needs attention"),
  admission_software: msg("Updating…"),
  admission_not_ready: msg("Not ready for messages"),
  route_reconnecting: msg("Reconnecting…"),
  starting: msg("Starting…"),
  restoring: msg("Restoring…"),
};
const STATUS_UNAVAILABLE = msg("Status unavailable");

export function reasonText(reason: string): string {
  return t(REASON_TEXT[reason] ?? STATUS_UNAVAILABLE);
}

const TRANSITIONS: Readonly<
  Record<string, { reason: string; banner: MessageDescriptor; stuck: MessageDescriptor }>
> = {
  runtime_update: {
    reason: "updating",
    banner: msg("{name} is getting an update. Messages will send when it’s done."),
    stuck: msg("{name}’s update is taking longer than usual."),
  },
  recovery: {
    reason: "restarting",
    banner: msg("{name} is restarting from their saved files. Messages will send when they’re back."),
    stuck: msg("{name}’s restart is taking longer than usual."),
  },
  move: {
    reason: "moving",
    banner: msg("{name} is moving to a new computer. Messages will send when they’re settled."),
    stuck: msg("{name}’s move to a new computer is taking longer than usual."),
  },
};

// Codes that stop an agent whatever its spending says.
const HARD_CODES = new Set([
  "cell_runtime_admission_unavailable",
  "runtime_placement_generation_failed",
  "runtime_placement_settled_failed",
  "runtime_configuration_healthy_failed",
  "runtime_software_effective_failed",
  "runtime_tool_manifest_effective_failed",
  "runtime_placement_runtime_failed",
  "runtime_revision_acknowledged_failed",
  "runtime_protocol_supported_failed",
  "runtime_running_requested_failed",
]);

// What a spending stop causes on its way; with a hard code beside it they say nothing more.
const SPENDING_SIDE_EFFECTS = new Set([
  "runtime_auth_ready_failed",
  "runtime_revision_effective_failed",
  "runtime_sandbox_effective_failed",
  "runtime_runtime_release_effective_failed",
  "runtime_model_qualified_failed",
]);

const UPDATE_WAIT = msg("{name} is waiting for an update to finish.");

const ADMISSION_TABLE: ReadonlyArray<{
  codes: readonly string[];
  reason: string;
  label: MessageDescriptor;
  banner: MessageDescriptor;
}> = [
  {
    codes: ["runtime_placement_generation_failed", "runtime_placement_settled_failed"],
    reason: "admission_placement",
    label: msg("Updating computer…"),
    banner: msg("{name} is waiting for their computer to be ready."),
  },
  {
    codes: ["runtime_auth_ready_failed"],
    reason: "admission_auth",
    label: msg("AI not connected"),
    banner: msg("{name} can’t reply until their AI is connected."),
  },
  {
    codes: ["runtime_configuration_healthy_failed"],
    reason: "admission_configuration",
    label: msg("Retrying a setting"),
    banner: msg("{name} couldn’t apply one of their settings, and Vantor is retrying."),
  },
  {
    codes: ["runtime_sandbox_effective_failed", "runtime_tool_manifest_effective_failed"],
    reason: "admission_computer",
    label: msg("Computer needs attention"),
    banner: msg("{name} has a problem on their computer. Check it in Vantor Host."),
  },
  {
    codes: ["runtime_software_effective_failed", "runtime_runtime_release_effective_failed"],
    reason: "admission_software",
    label: msg("Updating…"),
    banner: UPDATE_WAIT,
  },
  {
    codes: [
      "runtime_policy_effective_failed",
      "runtime_persona_effective_failed",
      "runtime_revision_acknowledged_failed",
      "runtime_revision_effective_failed",
    ],
    reason: "admission_software",
    label: msg("Getting an update…"),
    banner: UPDATE_WAIT,
  },
];

// The next midnight in UTC, as a local hour and minute.
export function nextUtcMidnight(now: number): string {
  const d = new Date(now);
  return formatTime(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() + 1), {
    hour: "numeric",
    minute: "2-digit",
  });
}

function unavailable(reason: string, label: MessageDescriptor | string, banner: string | null): Availability {
  return { kind: "unavailable", reason, label: typeof label === "string" ? label : t(label), banner };
}

function admission(l: Lifecycle, name: string, now: number): Availability {
  const failed = l.phase === "failed";
  let codes = l.evidence.runtimeAdmissionReasonCodes;
  const allowance = failed ? null : (l.readiness?.aiAllowance ?? null);
  const spending = !failed && (l.authStatus === "budget_exhausted" || allowance !== null);
  if (spending) {
    if (!codes.some((c) => HARD_CODES.has(c))) {
      if (allowance === "workspace_daily") {
        return unavailable(
          "admission_allowance",
          msg("Workspace daily limit reached"),
          t(
            "Your workspace has reached today’s AI spending limit, so {name} is paused until {time}. A workspace owner or admin can raise the limit.",
            { name, time: nextUtcMidnight(now) },
          ),
        );
      }
      if (allowance === "agent_daily") {
        return unavailable(
          "admission_allowance",
          msg("Daily allowance used"),
          t(
            "{name} has used today's model allowance and is paused until {time}. A workspace owner or admin can reset it for today.",
            {
              name,
              time: nextUtcMidnight(now),
            },
          ),
        );
      }
      return unavailable(
        "admission_allowance",
        msg("AI spending paused"),
        t(
          "{name} reached an AI spending limit and is paused. A workspace owner or admin can see the limits in Plan & spending.",
          { name },
        ),
      );
    }
    codes = codes.filter((c) => !SPENDING_SIDE_EFFECTS.has(c));
  }
  const row = ADMISSION_TABLE.find((r) => r.codes.some((c) => codes.includes(c)));
  if (row) return unavailable(row.reason, row.label, t(row.banner, { name }));
  return unavailable(
    "admission_not_ready",
    msg("Not ready for messages"),
    t("{name} isn’t ready for messages yet.", { name }),
  );
}

const REMOVING_BANNER = msg(
  "{name}’s computer is being removed, so they can’t work there anymore. Choose another computer to keep them working.",
);

export function availabilityOf(input: AvailabilityInput): Availability {
  const { name, agent, presence, routeState, now } = input;
  const l = lifecycleOf(agent);
  const r = l?.readiness ?? null;
  const p = l?.placement ?? null;
  const phase = l?.phase ?? null;
  const online = r ? r.online : agent?.online === true;
  const transportReady = r?.transportReady === true;
  const observedAt = Math.max(
    presence.lastSeen ?? Number.NEGATIVE_INFINITY,
    l?.evidence.observedAt ?? Number.NEGATIVE_INFINITY,
  );
  const readyForTurns =
    online &&
    transportReady &&
    r?.turnAdmitted !== false &&
    phase !== "degraded" &&
    r?.connectionState !== "reconnecting";

  // 1. A turn is running.
  if (input.turnRunning)
    return { kind: "working", reason: "working", label: reasonText("working"), banner: null };

  // 2. The agent's own connection is coming back.
  if (r?.connectionState === "reconnecting") {
    return {
      kind: "reconnecting",
      reason: "reconnecting",
      label: reasonText("reconnecting"),
      banner: t("Getting back in touch with this Agent."),
    };
  }

  // 3. An update, a restart or a move of its computer.
  const transition = p?.transition ?? null;
  const kind = transition ? TRANSITIONS[transition.kind] : undefined;
  if (
    l &&
    p &&
    transition &&
    kind &&
    phase !== "failed" &&
    phase !== "retired" &&
    !p.removing &&
    p.desiredKind !== "parked" &&
    !(transition.state === "pending" && !transition.stuck) &&
    !(readyForTurns && !transition.stuck)
  ) {
    const label = reasonText(kind.reason);
    if (!transition.stuck)
      return { kind: "reconnecting", reason: kind.reason, label, banner: t(kind.banner, { name }) };
    let banner = t(kind.stuck, { name });
    if (transition.waitingOnWork > 0)
      banner += " " + t("{name} is waiting for work on their computer to finish.", { name });
    return { kind: "unavailable", reason: kind.reason, label, banner };
  }

  // 4. Listed for an older placement than the one it runs on.
  if (
    r?.connectionState === "stale_generation" &&
    phase !== "failed" &&
    !(phase === "provisioning" && p?.settling) &&
    !p?.removing
  ) {
    return unavailable(
      "stale_generation",
      reasonText("stale_generation"),
      t("{name} is moving to their computer. Messages will send when they’re settled.", { name }),
    );
  }

  // 5. This chat has heard from it since the last observation.
  if (input.lastTurnSuccessAt !== null && input.lastTurnSuccessAt > observedAt) {
    return { kind: "available", reason: "active", label: reasonText("active"), banner: null };
  }

  // 6. Not in the list.
  if (!agent) {
    if (routeState === "reconnecting") {
      return {
        kind: "reconnecting",
        reason: "route_reconnecting",
        label: reasonText("route_reconnecting"),
        banner: t("Connection interrupted — reconnecting…"),
      };
    }
    return {
      kind: "unknown",
      reason: "status_unavailable",
      label: reasonText("status_unavailable"),
      banner: null,
    };
  }

  // 7. No computer to run on.
  if (l && needsComputer(agent)) {
    if (isResting(l) && !presence.online) {
      return unavailable(
        "resting",
        reasonText("resting"),
        t("{name} is resting. Choose a computer for them, and they’ll start as soon as it’s ready.", {
          name,
        }),
      );
    }
    const banner = p?.removing
      ? t(REMOVING_BANNER, { name })
      : t("{name} doesn’t have a computer to run on. Choose one, and they’ll start as soon as it’s ready.", {
          name,
        });
    return unavailable("no_computer", reasonText("no_computer"), banner);
  }

  // 8. Its computer is going away.
  if (p?.removing)
    return unavailable("removing_computer", reasonText("removing_computer"), t(REMOVING_BANNER, { name }));

  // 9. Its computer is full.
  if (l?.waitingForRoom && !online && phase !== "failed") {
    const computer = normaliseGlance(agent["glance"])?.computer ?? null;
    if (computer !== null) {
      return unavailable(
        "waiting_turn",
        t("Waiting for a place on {computer}", { computer }),
        t(
          "{name} is waiting for a place on {computer}: it is already running as many Agents as it can. {name} starts as soon as another Agent there rests.",
          {
            name,
            computer,
          },
        ),
      );
    }
    return unavailable(
      "waiting_turn",
      reasonText("waiting_turn"),
      t(
        "{name} is waiting for a place on their computer: it is already running as many Agents as it can. {name} starts as soon as another Agent there rests.",
        {
          name,
        },
      ),
    );
  }

  // 10. Asleep until a message comes.
  if (phase === "parked" && !presence.online && !transportReady) {
    return {
      kind: "parked",
      reason: "parked",
      label: reasonText("parked"),
      banner: t("{name} is asleep. Send a message to wake them.", { name }),
    };
  }

  // 11. Offline, unless it is still being set up and not stuck at it.
  const provisioning = phase === "provisioning";
  const provisioningStuck =
    provisioning &&
    l !== null &&
    l.evidence.placementGeneration !== null &&
    l.evidence.placementGeneration === (p?.generation ?? null) &&
    Number.isFinite(observedAt) &&
    now - observedAt > PROVISIONING_STUCK_MS;
  if (!presence.online && (!provisioning || provisioningStuck)) {
    const seen = presence.lastSeen;
    const label =
      seen === null
        ? reasonText("offline")
        : now - seen < JUST_NOW_MS
          ? t("Active just now")
          : t("Active {ago}", { ago: formatRelativeTime(seen, now) });
    return unavailable(
      "offline",
      label,
      t("{name} is offline. Check their computer in Vantor Host.", { name }),
    );
  }

  // 12. Its computer is being prepared.
  if (provisioning && !readyForTurns) {
    const setupStep: SetupStep = !online ? "computer" : r?.authReady && transportReady ? "checks" : "startup";
    return {
      ...unavailable(
        "provisioning",
        reasonText("provisioning"),
        t("{name}’s computer is being prepared. Chat unlocks when it’s ready.", { name }),
      ),
      setupStep,
    };
  }

  // 13. Not admitted to take turns.
  if (l && (r?.turnAdmitted === false || phase === "failed" || phase === "degraded"))
    return admission(l, name, now);

  // 14. This chat's route dropped.
  if (routeState === "reconnecting") {
    return {
      kind: "reconnecting",
      reason: "route_reconnecting",
      label: reasonText("route_reconnecting"),
      banner: t("The connection dropped. Reconnecting."),
    };
  }

  // 15. Ready.
  if (transportReady) {
    const limited = l?.evidence.featureDegradationCodes.includes("memory_models_unavailable");
    return {
      kind: "available",
      reason: "active",
      label: reasonText("active"),
      banner: limited
        ? t("{name} can chat, but their memory search is limited. Check their memory settings.", { name })
        : null,
    };
  }

  // 16. Up, but not reachable yet.
  if (presence.online) {
    const reason = phase === "restoring" ? "restoring" : "starting";
    return {
      kind: "reconnecting",
      reason,
      label: reasonText(reason),
      banner: t("{name} is starting up. Messages will send when they’re ready.", { name }),
    };
  }

  return {
    kind: "unknown",
    reason: "status_unavailable",
    label: reasonText("status_unavailable"),
    banner: null,
  };
}

// ---- the row's status line

export type StatusState = "working" | "needs-you" | "asleep" | "offline" | "starting" | "free";
export type StatusMood = "think" | "alert" | "asleep" | "away" | "calm";

export interface AgentStatus {
  state: StatusState;
  sentence: string;
  mood: StatusMood;
}

export interface StatusInput {
  availability: Availability;
  turnRunning: boolean;
  task: string | null;
  needsYou: number;
  waiting: number;
  connecting: boolean;
}

const TASK_LINE_MAX = 64;
const TASK_LINE_CUT = 61;

// A step line as a status: no step mark, one space between words, no closing punctuation, and
// a long line cut with "…".
export function taskLine(task: string | null | undefined): string | null {
  if (!task) return null;
  let line = task
    .replace(/^\s*(?:⚙\uFE0F?|💬)\s*/u, "")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/[.!…]+$/u, "")
    .trim();
  const chars = [...line];
  if (chars.length > TASK_LINE_MAX) line = chars.slice(0, TASK_LINE_CUT).join("").trimEnd() + "…";
  return line || null;
}

const LABEL_SENTENCES = new Set(["waiting_turn", "admission_allowance", "admission_software"]);

export function statusOf(input: StatusInput): AgentStatus {
  const { availability: a } = input;
  if (input.connecting) return { state: "starting", sentence: t("Connecting"), mood: "calm" };
  if (input.turnRunning || a.kind === "working") {
    return { state: "working", sentence: taskLine(input.task) ?? reasonText("working"), mood: "think" };
  }
  if (input.waiting > 0) return { state: "needs-you", sentence: t("Waiting for you"), mood: "alert" };
  if (input.needsYou > 0)
    return {
      state: "needs-you",
      sentence: t("Needs you · {count}", { count: input.needsYou }),
      mood: "alert",
    };
  const sentence = LABEL_SENTENCES.has(a.reason) ? a.label : reasonText(a.reason);
  switch (a.kind) {
    case "parked":
      return { state: "asleep", sentence, mood: "asleep" };
    case "unavailable":
      if (a.reason === "no_computer" || a.reason === "resting")
        return { state: "asleep", sentence, mood: "asleep" };
      return { state: "offline", sentence, mood: a.reason === "offline" ? "away" : "calm" };
    case "reconnecting":
      return { state: "starting", sentence, mood: "calm" };
    case "available":
      return { state: "free", sentence, mood: "calm" };
    default:
      return { state: a.reason === "status_unavailable" ? "starting" : "free", sentence, mood: "calm" };
  }
}
