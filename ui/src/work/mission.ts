// The Mission form and the mission spec "create_mission" sends for it.
import { uuidV4 } from "../core/identity";
import { msg, type MessageDescriptor } from "../i18n";

export const MISSION_KINDS = ["general", "business", "research", "operations", "experiment"] as const;
export type MissionKind = (typeof MISSION_KINDS)[number];

export const KIND_WORDS: Record<MissionKind, MessageDescriptor> = {
  general: msg("General"),
  business: msg("Business"),
  research: msg("Research"),
  operations: msg("Operations"),
  experiment: msg("Experiment"),
};

// Field texts as typed; numbers are read only when the form is sent.
export interface MissionForm {
  title: string;
  objective: string;
  evidence: string;
  constraints: string;
  kind: MissionKind;
  days: string;
  cash: string;
  compute: string;
  outreach: string;
  external: string;
}

export const MISSION_DEFAULTS: MissionForm = {
  title: "",
  objective: "",
  evidence: "",
  constraints: "",
  kind: "general",
  days: "7",
  cash: "0",
  compute: "25",
  outreach: "0",
  external: "0",
};

export const DEADLINE_ERROR = msg("Deadline must be a positive number of days.");
export const BUDGET_ERROR = msg("Mission budgets must be zero or positive.");

const DAY_SECONDS = 86_400;

export function missionReady(form: MissionForm): boolean {
  return Boolean(form.title.trim() && form.objective.trim() && form.evidence.trim());
}

// A number field; a blank one reads as 0.
function amount(text: string): number {
  const trimmed = text.trim();
  return trimmed ? Number(trimmed) : 0;
}

export type MissionSpec = Record<string, unknown>;

export function missionSpec(
  form: MissionForm,
  leadAgent: string,
  nowMs: number,
  uuid: () => string = uuidV4,
): { spec: MissionSpec } | { error: MessageDescriptor } {
  const days = Number(form.days.trim());
  if (!form.days.trim() || !Number.isFinite(days) || days <= 0) return { error: DEADLINE_ERROR };
  const amounts = [
    ["cash_usd", amount(form.cash)],
    ["compute_credits", amount(form.compute)],
    ["outreach_count", amount(form.outreach)],
    ["external_actions", amount(form.external)],
  ] as const;
  if (amounts.some(([, v]) => !Number.isFinite(v) || v < 0)) return { error: BUDGET_ERROR };
  const constraints = form.constraints.trim();
  return {
    spec: {
      client_ref: `native:${uuid()}`,
      title: form.title.trim(),
      kind: form.kind,
      objective: form.objective.trim(),
      success_metrics: { sponsor_acceptance: form.evidence.trim() },
      constraints: constraints ? { sponsor_instructions: constraints } : {},
      authority: {
        service_research: true,
        account_creation: "approval_required",
        payment: "budget_and_approval_required",
        legal_acceptance: "approval_required",
        external_action: "approval_required",
      },
      status_policy: { interval_seconds: DAY_SECONDS, on_material_change: true, on_blocked: true },
      budgets: Object.fromEntries(amounts.filter(([, v]) => v > 0)),
      deadline_at: Math.round(nowMs / 1000 + days * DAY_SECONDS),
      privacy_boundary: "standard",
      lead_agent: leadAgent,
      visibility: "members",
      initial_state: "preflight",
    },
  };
}
