// The lifecycle members of a listed agent, read defensively: the list comes from the core, but a
// cached roster may be older than this build, so every member has a default.
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";
import type { MyAgent } from "../frame/records";

export interface Readiness {
  online: boolean;
  authReady: boolean;
  transportReady: boolean | null;
  turnAdmitted: boolean | null;
  connectionState: string | null;
  aiAllowance: string | null;
}

export interface Evidence {
  // Milliseconds.
  observedAt: number | null;
  runtimeBootId: string | null;
  placementGeneration: number | null;
  runtimeAdmissionReasonCodes: readonly string[];
  featureDegradationCodes: readonly string[];
}

export interface Transition {
  kind: string;
  state: string | null;
  stuck: boolean;
  waitingOnWork: number;
}

export interface Placement {
  desiredKind: string | null;
  currentKind: string | null;
  generation: number | null;
  hasComputer: boolean | null;
  removing: boolean;
  settling: boolean;
  transition: Transition | null;
}

export interface Lifecycle {
  phase: string | null;
  readiness: Readiness | null;
  evidence: Evidence;
  placement: Placement | null;
  authStatus: string | null;
  waitingForRoom: boolean;
}

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const bool = (value: unknown): boolean | null => (typeof value === "boolean" ? value : null);
const num = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;
const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
const object = (value: unknown): JsonObject | null => (isJsonObject(value) ? value : null);

// The service gives times in seconds; anything above 10^12 is already milliseconds.
export function toMs(value: unknown): number | null {
  const n = num(value);
  if (n === null) return null;
  return n > 1e12 ? n : n * 1000;
}

function readReadiness(value: unknown): Readiness | null {
  const r = object(value);
  if (!r) return null;
  return {
    online: r["online"] === true,
    authReady: r["authReady"] === true,
    transportReady: bool(r["transportReady"]),
    turnAdmitted: bool(r["turnAdmitted"]),
    connectionState: text(r["connectionState"]),
    aiAllowance: text(r["aiAllowance"]),
  };
}

function readEvidence(value: unknown): Evidence {
  const e = object(value) ?? {};
  return {
    observedAt: toMs(e["observedAt"]),
    runtimeBootId: text(e["runtimeBootId"]),
    placementGeneration: num(e["placementGeneration"]),
    runtimeAdmissionReasonCodes: texts(e["runtimeAdmissionReasonCodes"]),
    featureDegradationCodes: texts(e["featureDegradationCodes"]),
  };
}

function readTransition(value: unknown): Transition | null {
  const t = object(value);
  const kind = t ? text(t["kind"]) : null;
  if (!t || kind === null) return null;
  return {
    kind,
    state: text(t["state"]),
    stuck: t["stuck"] === true,
    waitingOnWork: num(t["waitingOnWork"]) ?? 0,
  };
}

function readPlacement(value: unknown): Placement | null {
  const p = object(value);
  if (!p) return null;
  return {
    desiredKind: text(p["desiredKind"]),
    currentKind: text(p["currentKind"]),
    generation: num(p["generation"]),
    hasComputer: bool(p["hasComputer"]),
    removing: p["removing"] === true,
    settling: p["settling"] === true,
    transition: readTransition(p["transition"]),
  };
}

export function lifecycleOf(agent: MyAgent | null | undefined): Lifecycle | null {
  const l = object(agent?.["lifecycle"]);
  if (!l) return null;
  return {
    phase: text(l["phase"]),
    readiness: readReadiness(l["readiness"]),
    evidence: readEvidence(l["evidence"]),
    placement: readPlacement(l["placement"]),
    authStatus: text(l["authStatus"]),
    waitingForRoom: l["waitingForRoom"] === true,
  };
}

// Whether the agent is put away on no computer with a computer it can come back to.
export function isResting(l: Lifecycle): boolean {
  const p = l.placement;
  if (l.phase === "retired" || l.phase === "failed" || p?.removing) return false;
  if (l.readiness?.online) return false;
  if ((p?.desiredKind ?? "parked") !== "parked" || p?.currentKind === "gke") return false;
  return (p?.generation ?? 0) >= 1 || l.evidence.runtimeBootId !== null;
}

export function needsComputer(agent: MyAgent | null | undefined): boolean {
  const l = lifecycleOf(agent);
  const p = l?.placement;
  if (!l || !p || l.phase === "retired") return false;
  if (p.desiredKind === "gke" || p.hasComputer === false) return true;
  return (
    p.hasComputer === null &&
    l.phase === "parked" &&
    !l.readiness?.online &&
    l.evidence.runtimeBootId === null &&
    p.desiredKind === "parked" &&
    !p.generation
  );
}
