// The Room's decision rounds as the activity view reads them: one summary line per round and one
// outcome per member the round named.
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";
import { formatDateTime, t } from "../i18n";

export const DECISIONS_LIMIT = 20;
export const DECISIONS_POLL_MS = 5_000;

export interface Delivery {
  id: string;
  delivered: boolean;
  completed: boolean | null;
  reason: string;
}

export interface TraceEntry {
  id: string;
  outcome: string;
  agreedWith: string;
}

export interface DecisionRound {
  id: string;
  ts: number | null;
  byHuman: boolean;
  requiredParticipation: unknown;
  bids: Readonly<Record<string, { want?: unknown }>>;
  floor: readonly string[];
  delivery: readonly Delivery[];
  trace: readonly TraceEntry[];
}

const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const objects = (v: unknown): JsonObject[] => (Array.isArray(v) ? v.filter(isJsonObject) : []);

export function readDecisions(answer: unknown): DecisionRound[] | null {
  if (!isJsonObject(answer) || !Array.isArray(answer["decisions"])) return null;
  const rounds = objects(answer["decisions"]).map((d, i): DecisionRound => {
    const bids: Record<string, { want?: unknown }> = {};
    if (isJsonObject(d["bids"])) {
      for (const [id, bid] of Object.entries(d["bids"])) bids[id] = isJsonObject(bid) ? bid : {};
    }
    const ts = d["ts"];
    return {
      id: str(d["id"]) || `round:${i}`,
      ts: typeof ts === "number" && Number.isFinite(ts) ? ts : null,
      byHuman: d["by_human"] === true,
      requiredParticipation: d["required_participation"],
      bids,
      floor: Array.isArray(d["floor"]) ? d["floor"].map(str).filter(Boolean) : [],
      delivery: objects(d["delivery"]).map((x) => ({
        id: str(x["id"]),
        delivered: x["delivered"] === true,
        completed: typeof x["completed"] === "boolean" ? x["completed"] : null,
        reason: str(x["reason"]),
      })),
      trace: objects(d["trace"]).map((x) => ({
        id: str(x["id"]),
        outcome: str(x["outcome"]),
        agreedWith: str(x["agreed_with"]),
      })),
    };
  });
  // Newest first, whatever order the service kept.
  return rounds.sort((a, b) => (b.ts ?? 0) - (a.ts ?? 0));
}

// Every member the round names, in the order it first names them.
export function membersOfRound(round: DecisionRound): string[] {
  const ids = [...Object.keys(round.bids), ...round.floor, ...round.delivery.map((d) => d.id)];
  return [...new Set(ids.filter(Boolean))];
}

const ASKED = new Set(["speak", "promoted_min1", "required_all"]);
const LEFT_ROOM = new Set(["defer", "held_over"]);

// The one outcome of a member in a round: the first rule that applies.
export function outcomeOf(round: DecisionRound, memberId: string, nameOf: (id: string) => string): string {
  const delivery = round.delivery.find((d) => d.id === memberId);
  const trace = round.trace.find((x) => x.id === memberId);
  if (delivery) {
    if (delivery.completed === false) {
      return delivery.reason === "agent_canceled"
        ? t("Response stopped · draft kept")
        : t("Response did not finish · draft kept");
    }
    if (delivery.delivered) return t("Posted a reply");
    switch (delivery.reason) {
      case "runtime_not_admitted":
        return t("Could not start · check the Agent’s AI setup");
      case "nothing_to_add":
      case "completed_without_reply":
        return t("Finished without another reply");
      case "over_budget":
        return t("Could not reply · spending limit reached");
      case "redundant_after_share":
      case "duplicate_without_human_turn":
        return t("Repeated message left out");
      default:
        return t("Reply not confirmed · check progress before retrying");
    }
  }
  const outcome = trace?.outcome ?? "";
  if (outcome === "deduped") {
    const teammate = trace?.agreedWith ? nameOf(trace.agreedWith) : "";
    return teammate ? t("Left room for {teammate}", { teammate }) : t("Left room for another teammate");
  }
  if (outcome === "errored") return t("Participation check unavailable");
  if (ASKED.has(outcome)) return t("Asked to reply · delivery not yet confirmed");
  if (round.bids[memberId]?.want === false || LEFT_ROOM.has(outcome))
    return t("Chose to leave room for others");
  return t("No participation decision received");
}

// Whether the round asked every member to reply.
function everyone(required: unknown): boolean {
  return required === true || required === "all" || required === "required_all";
}

export function summaryOf(round: DecisionRound, latest: boolean): string {
  const posted = round.delivery.filter((d) => d.delivered).length;
  const parts = [
    latest ? t("Latest") : null,
    round.ts !== null ? formatDateTime(round.ts * 1000) : null,
    round.byHuman ? t("Your message") : t("Team follow-up"),
    everyone(round.requiredParticipation) ? t("Everyone asked to reply") : null,
    t("{posted, plural, other{# posted}}", { posted }),
    t("{rejected, plural, other{# not posted}}", { rejected: round.delivery.length - posted }),
  ];
  return parts.filter((p): p is string => p !== null).join(" · ");
}
