// What an agent's chat shows of the queue: the approval card under a message that asks for one,
// and the dock of waiting items above the composer.
import { t } from "../i18n";
import { contentCheck, simpleInChatCard } from "./contentCheck";
import type { NeedsItem } from "./model";

const ID_PART = /^[A-Za-z0-9._:-]{1,200}$/;
export const UNANSWERED_WINDOW_MS = 5 * 60_000;

export interface ApprovalRequest {
  runId: string;
  approvalId: string;
  expiresAtMs?: number;
  state: string;
}

function expiryMs(v: unknown): number | undefined {
  if (typeof v === "number" && Number.isFinite(v)) return v * 1000;
  if (typeof v === "string" && v !== "") {
    if (/^\d+(\.\d+)?$/.test(v)) return Number(v) * 1000;
    const ms = Date.parse(v);
    return Number.isNaN(ms) ? undefined : ms;
  }
  return undefined;
}

// A message's metadata.approval_request, or null when it names no run approval we can bind.
export function readApprovalRequest(metadata: unknown): ApprovalRequest | null {
  if (typeof metadata !== "object" || metadata === null) return null;
  const r = (metadata as Record<string, unknown>)["approval_request"];
  if (typeof r !== "object" || r === null || Array.isArray(r)) return null;
  const req = r as Record<string, unknown>;
  const runId = req["run_id"];
  const approvalId = req["approval_id"];
  if (typeof runId !== "string" || !ID_PART.test(runId)) return null;
  if (typeof approvalId !== "string" || !ID_PART.test(approvalId)) return null;
  const expiresAtMs = expiryMs(req["expires_at"]);
  return {
    runId,
    approvalId,
    ...(expiresAtMs !== undefined ? { expiresAtMs } : {}),
    state: typeof req["state"] === "string" ? req["state"] : "",
  };
}

export function approvalItemId(request: ApprovalRequest): string {
  return "run:" + request.runId + ":" + request.approvalId;
}

// A decision taken on this card, held or sent.
export interface CardDecision {
  decision: "approve" | "decline";
  title: string;
  atMs: number;
  // Seconds left while a commit approval is held.
  heldLeft?: number;
}

export type CardState =
  | { kind: "held"; left: number }
  | { kind: "decided"; line: string; atMs: number }
  | { kind: "foreign" }
  | { kind: "recorded"; line: string }
  | { kind: "gone"; line: string }
  | { kind: "open"; item: NeedsItem };

export interface CardInputs {
  request: ApprovalRequest;
  // The chat's agent, as items name it (name or id).
  agents: readonly string[];
  // The item in the loaded list, if it is there.
  item: NeedsItem | undefined;
  decision: CardDecision | null;
  // The title remembered from the last list that held the item.
  title: string | undefined;
}

// The first that applies: our own decision, another agent's item, the recorded outcome, gone.
export function approvalCardState(c: CardInputs): CardState {
  if (c.decision) {
    if (c.decision.heldLeft !== undefined) return { kind: "held", left: c.decision.heldLeft };
    const title = c.decision.title;
    return {
      kind: "decided",
      atMs: c.decision.atMs,
      line:
        c.decision.decision === "approve"
          ? t("You approved: {title}", { title })
          : t("You declined: {title}", { title }),
    };
  }
  if (c.item && c.item.agent !== "" && !c.agents.includes(c.item.agent)) return { kind: "foreign" };
  const title = c.title;
  const state = c.request.state;
  if (state === "approved")
    return { kind: "recorded", line: title ? t("Approved: {title}", { title }) : t("Approved") };
  if (state === "rejected")
    return { kind: "recorded", line: title ? t("Declined: {title}", { title }) : t("Declined") };
  if (state !== "requested" && state !== "") return { kind: "recorded", line: noLongerWaiting(title) };
  if (!c.item) return { kind: "gone", line: noLongerWaiting(title) };
  return { kind: "open", item: c.item };
}

function noLongerWaiting(title: string | undefined): string {
  return title ? t("No longer waiting: {title}", { title }) : t("No longer waiting for you");
}

// In-place Approve/Decline on a chat card.
export function simpleForCard(item: NeedsItem): boolean {
  return (
    item.canDecide &&
    item.tier !== "money" &&
    item.attestation === undefined &&
    !item.connector &&
    !item.pin &&
    item.changes.length === 0 &&
    simpleInChatCard(item)
  );
}

// In-place Approve/Decline in the dock: run approvals only, and nothing sent on the person's behalf.
export function simpleForDock(item: NeedsItem): boolean {
  return (
    item.kind === "run_approval" &&
    item.canDecide &&
    item.tier !== "money" &&
    !item.call &&
    item.attestation === undefined &&
    !item.connector &&
    !item.pin &&
    item.changes.length === 0 &&
    !item.reply &&
    !item.advisedDecline &&
    contentCheck(item) === "passed"
  );
}

// The person wrote once since the item came, soon after it: that was not an answer to it.
export function unansweredNote(createdAtMs: number | undefined, userMessagesMs: readonly number[]): boolean {
  if (createdAtMs === undefined) return false;
  const since = userMessagesMs.filter((ms) => ms >= createdAtMs);
  return since.length === 1 && since[0]! - createdAtMs <= UNANSWERED_WINDOW_MS;
}

// The dock's heading.
export function dockHeading(count: number, name: string): string {
  if (count > 1) return t("{count, plural, one {# thing} other {# things}} waiting for your OK", { count });
  return name ? t("{name} is waiting for your OK", { name }) : t("Waiting for your OK");
}
