// The agency view's records: the Agency Charter and its editor's form, goal proposals and
// agent app packages.
import { isJsonObject, type JsonObject } from "../errors/readers";
import { msg, type MessageDescriptor } from "../i18n";

export const SELF_GOALS = ["off", "proposal_only", "bounded_auto_start"] as const;
export type SelfGoals = (typeof SELF_GOALS)[number];

export const SELF_GOAL_WORDS: Record<SelfGoals, MessageDescriptor> = {
  off: msg("Off"),
  proposal_only: msg("Proposal only"),
  bounded_auto_start: msg("Bounded auto-start"),
};

export const CEILINGS = [
  ["max_active_self_missions", msg("Concurrent self-Missions"), "1"],
  ["max_duration_days", msg("Maximum duration (days)"), "1"],
  ["max_cash_usd", msg("Cash ceiling (USD)"), "0.01"],
  ["max_compute_credits", msg("Compute-credit ceiling"), "0.001"],
  ["max_human_attention", msg("Human-attention minutes"), "1"],
  ["max_outreach_count", msg("Outreach ceiling"), "1"],
  ["max_external_actions", msg("External-action ceiling"), "1"],
] as const;
export type Ceiling = (typeof CEILINGS)[number][0];

export const SWITCHES = [
  ["allow_outreach", msg("Allow bounded outreach")],
  ["allow_account_creation", msg("Allow account creation")],
  ["allow_legal_acceptance", msg("Allow legal acceptance")],
  ["allow_data_disclosure", msg("Allow data disclosure")],
  ["allow_publish", msg("Allow publishing")],
  ["allow_irreversible_action", msg("Allow irreversible actions")],
] as const;
export type Switch = (typeof SWITCHES)[number][0];

// The editor's fields as typed; ceilings and lists are read when the charter is saved.
export interface CharterForm {
  selfGoals: SelfGoals;
  ceilings: Record<Ceiling, string>;
  kinds: string;
  actionClasses: string;
  switches: Record<Switch, boolean>;
}

export interface CharterRead {
  // null when the answer has no usable version: the charter can't be saved then.
  version: number | null;
  form: CharterForm;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export function readCharter(answer: unknown): CharterRead {
  const root = isJsonObject(answer) ? answer : {};
  const charter = isJsonObject(root["charter"]) ? root["charter"] : {};
  const version = root["version"];
  const self = text(charter["self_goals"]);
  const ceilings = Object.fromEntries(
    CEILINGS.map(([key]) => {
      const v = charter[key];
      return [key, typeof v === "number" && Number.isFinite(v) ? String(v) : "0"];
    }),
  ) as Record<Ceiling, string>;
  const switches = Object.fromEntries(SWITCHES.map(([key]) => [key, charter[key] === true])) as Record<
    Switch,
    boolean
  >;
  return {
    version: typeof version === "number" && Number.isInteger(version) ? version : null,
    form: {
      selfGoals: (SELF_GOALS as readonly string[]).includes(self) ? (self as SelfGoals) : "off",
      ceilings,
      kinds: texts(charter["allowed_kinds"]).join(", "),
      actionClasses: texts(charter["allowed_action_classes"]).join(", "),
      switches,
    },
  };
}

function ceiling(value: string): number {
  const n = Number(value.trim());
  return value.trim() && Number.isFinite(n) && n > 0 ? n : 0;
}

export function commaList(value: string): string[] {
  return value
    .split(",")
    .map((v) => v.trim())
    .filter(Boolean);
}

export function charterOf(form: CharterForm): JsonObject {
  const charter: JsonObject = { self_goals: form.selfGoals };
  for (const [key] of CEILINGS) charter[key] = ceiling(form.ceilings[key]);
  charter["allowed_kinds"] = commaList(form.kinds);
  charter["allowed_action_classes"] = commaList(form.actionClasses);
  for (const [key] of SWITCHES) charter[key] = form.switches[key];
  return charter;
}

export interface Proposal {
  id: string;
  title: string;
  objective: string;
  agentName: string;
  rationale: string;
  spec: string;
  state: string;
}

function listIn(answer: unknown, member: string): JsonObject[] {
  const list = isJsonObject(answer) ? answer[member] : null;
  return Array.isArray(list) ? list.filter(isJsonObject) : [];
}

export function readProposals(answer: unknown): Proposal[] {
  return listIn(answer, "proposals")
    .filter((p) => text(p["id"]))
    .map((p) => ({
      id: text(p["id"]),
      title: text(p["title"]),
      objective: text(p["objective"]),
      agentName: text(p["agent_name"]),
      rationale: text(p["rationale"]),
      spec: p["mission_spec"] === undefined ? "" : JSON.stringify(p["mission_spec"], null, 2),
      state: text(p["state"]),
    }));
}

export const REVIEW_CHECKS = [
  ["source_reviewed", msg("I reviewed the immutable source")],
  ["permissions_reviewed", msg("I reviewed permissions and intents")],
  ["data_handling_reviewed", msg("I reviewed data access and external origins")],
  ["license_reviewed", msg("I reviewed license and test evidence")],
] as const;
export type ReviewCheck = (typeof REVIEW_CHECKS)[number][0];
export type Checklist = Record<ReviewCheck, boolean>;

export const NO_CHECKS: Checklist = {
  source_reviewed: false,
  permissions_reviewed: false,
  data_handling_reviewed: false,
  license_reviewed: false,
};

export function allChecked(checks: Checklist): boolean {
  return REVIEW_CHECKS.every(([key]) => checks[key]);
}

export interface AppPackage {
  id: string;
  title: string;
  version: string;
  fileCount: number;
  sizeBytes: number;
  author: string;
  contentHash: string;
  entrypoint: string;
  license: string;
  permissions: string[];
  dataAccess: string[];
  origins: string[];
  tests: number;
  secretScan: string;
  pathScan: string;
  reviewNote: string;
  state: string;
}

// A list of texts, or one text, as the package states it.
function named(value: unknown): string[] {
  if (typeof value === "string") return value ? [value] : [];
  if (Array.isArray(value)) return value.map((v) => (typeof v === "string" ? v : JSON.stringify(v)));
  if (isJsonObject(value)) return Object.keys(value);
  return [];
}

function scan(value: unknown): string {
  if (typeof value === "string") return value;
  if (isJsonObject(value)) return text(value["status"]) || text(value["result"]);
  return "";
}

function number(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;
}

export function readPackage(p: JsonObject): AppPackage {
  const evidence = isJsonObject(p["evidence_manifest"]) ? p["evidence_manifest"] : {};
  const tests = evidence["tests"];
  const review = isJsonObject(p["review"]) ? p["review"] : {};
  const version = p["version"];
  return {
    id: text(p["id"]),
    title: text(p["title"]) || text(p["name"]) || text(p["id"]),
    version: typeof version === "number" || typeof version === "string" ? String(version) : "",
    fileCount: number(p["file_count"]),
    sizeBytes: number(p["size_bytes"]),
    author: text(p["created_by"]),
    contentHash: text(p["content_hash"]),
    entrypoint: text(p["entrypoint"]),
    license: text(p["license"]),
    permissions: named(p["permissions"]),
    dataAccess: named(p["data_access"]),
    origins: named(p["external_origins"]),
    tests: Array.isArray(tests) ? tests.length : number(tests),
    secretScan: scan(evidence["secret_scan"]),
    pathScan: scan(evidence["path_type_scan"] ?? evidence["path_scan"]),
    reviewNote: text(review["note"]),
    state: text(p["state"]) || text(p["status"]),
  };
}

export function readPackages(answer: unknown): AppPackage[] {
  return listIn(answer, "packages")
    .filter((p) => text(p["id"]))
    .map(readPackage);
}

export type SourceRead = { ok: true; source: string } | { ok: false };

// The package's source as text, when the read answers the hash the list showed.
export function sourceOf(answer: unknown, listedHash: string): SourceRead {
  const p = isJsonObject(answer) ? answer : {};
  if (!listedHash || text(p["content_hash"]) !== listedHash) return { ok: false };
  const source = p["source"];
  return { ok: true, source: typeof source === "string" ? source : JSON.stringify(source ?? null, null, 2) };
}
