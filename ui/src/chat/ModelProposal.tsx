// An agent's offer to change models, read from the service and decided in place.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../core/bridge";
import { answerObject, describeError, isJsonObject, type JsonObject } from "../errors/nativeErrors";
import { formatList, msg, t, type MessageDescriptor } from "../i18n";

export const PROPOSAL_POLL_MS = 3_000;
export type ProposalSurface = "direct" | "room";

const SETTLED_STATUS: ReadonlySet<string> = new Set([
  "running",
  "done",
  "failed",
  "error",
  "stopped",
  "removed",
]);

const BLOCKED: Readonly<Record<string, MessageDescriptor>> = {
  room: msg("Open a direct chat with this Agent to do this."),
  needs_admin: msg("A workspace Owner or Admin can do this."),
  support_view: msg("Only someone signed in to this workspace can do this."),
  expired: msg("This offer expired. Ask again and I’ll make a new one."),
  dismissed: msg("You chose not now."),
};

const obj = (v: unknown): JsonObject => (isJsonObject(v) ? v : {});
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const texts = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x.trim() !== "") : [];

export function isExecuting(p: JsonObject | null): boolean {
  if (!p) return false;
  if (p["state"] === "executing") return true;
  return p["state"] === "accepted" && !SETTLED_STATUS.has(str(obj(p["status"])["state"]));
}

function affects(summary: JsonObject): string | null {
  const names = texts(summary["affected_agents"]);
  if (!names.length) return null;
  const list = formatList(names);
  const more = summary["other_affected_agents"];
  if (typeof more === "number" && Number.isInteger(more) && more > 0)
    return t("{more, plural, one{Affects {names} and # more.} other{Affects {names} and # more.}}", {
      more,
      names: list,
    });
  return t("Affects {names}.", { names: list });
}

function technicalValue(v: unknown): string {
  return typeof v === "string" ? v : JSON.stringify(v);
}

export function ModelProposalCard({ proposalId, surface }: { proposalId: string; surface: ProposalSurface }) {
  const [proposal, setProposal] = useState<JsonObject | null>(null);
  const [failed, setFailed] = useState(false);
  const [deciding, setDeciding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  const reads = useRef(0);

  const read = () => {
    const serial = ++reads.current;
    invoke("model_proposal", { proposalId, surface }).then(
      (answer) => {
        if (!live.current || serial !== reads.current) return;
        const p = answerObject(answer);
        if (p) setProposal(p);
        else setFailed(true);
      },
      () => {
        if (live.current && serial === reads.current) setFailed(true);
      },
    );
  };

  useEffect(() => {
    live.current = true;
    setProposal(null);
    setFailed(false);
    read();
    return () => {
      live.current = false;
    };
  }, [proposalId, surface]);

  const executing = isExecuting(proposal);
  useEffect(() => {
    if (!executing) return;
    const timer = setInterval(read, PROPOSAL_POLL_MS);
    return () => clearInterval(timer);
  }, [executing, proposalId, surface]);

  const decide = (decision: "accept" | "dismiss") => {
    setDeciding(true);
    setError(null);
    invoke("decide_model_proposal", { proposalId, decision, surface }).then(
      (answer) => {
        if (!live.current) return;
        setDeciding(false);
        reads.current++;
        const p = answerObject(answer);
        if (p) setProposal(p);
        else read();
      },
      (e) => {
        if (!live.current) return;
        setDeciding(false);
        setError(describeError(e));
        read();
      },
    );
  };

  if (!proposal) {
    return (
      <section class="vantor-chat-card vantor-chat-proposal" aria-busy={!failed}>
        <h3>{t("Model")}</h3>
        <p>
          {failed ? t("I couldn’t load this offer. It may be for a different workspace.") : t("Loading…")}
        </p>
      </section>
    );
  }
  const summary = obj(proposal["summary"]);
  const status = obj(proposal["status"]);
  const state = str(proposal["state"]);
  const accepted = state === "accepted";
  const facts = texts(summary["facts"]);
  const warnings = texts(summary["warnings"]);
  const statusText = str(status["text"]);
  const progress =
    typeof status["progress"] === "number" ? Math.max(0, Math.min(100, status["progress"])) : null;
  const technical = Object.entries(obj(proposal["technical"]));
  const blocked = BLOCKED[str(proposal["blocked_reason"])];
  const actionable = proposal["actionable"] === true;
  const affected = affects(summary);
  return (
    <section
      class={`vantor-chat-card vantor-chat-proposal${accepted ? " is-success" : ""}`}
      data-proposal={proposalId}
      data-state={state}
    >
      {str(summary["title"]) ? <h3>{str(summary["title"])}</h3> : null}
      {facts.length ? <p>{facts.join(" · ")}</p> : null}
      {affected ? <p>{affected}</p> : null}
      {warnings.length ? (
        <ul class="vantor-chat-proposal-warnings">
          {warnings.map((w) => (
            <li key={w}>{w}</li>
          ))}
        </ul>
      ) : null}
      {statusText ? <p class="vantor-chat-status">{statusText}</p> : null}
      {statusText && progress !== null && progress < 100 ? (
        <progress max={100} value={progress} aria-label={statusText} />
      ) : null}
      {executing ? <p class="vantor-chat-status">{t("Working on it…")}</p> : null}
      {error ? (
        <p class="vantor-chat-error" role="alert">
          {error}
        </p>
      ) : null}
      {actionable ? (
        <div class="vantor-chat-proposal-actions">
          <button
            type="button"
            class="vantor-button vantor-button-primary"
            disabled={deciding}
            onClick={() => decide("accept")}
          >
            {deciding ? t("Working…") : str(summary["action_label"]) || t("Switch")}
          </button>
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            disabled={deciding}
            onClick={() => decide("dismiss")}
          >
            {t("Not now")}
          </button>
        </div>
      ) : !accepted && blocked ? (
        <p class="vantor-chat-note">{t(blocked)}</p>
      ) : null}
      {technical.length ? (
        <details class="vantor-chat-collapsed">
          <summary>{t("Technical details")}</summary>
          <dl>
            {technical.map(([k, v]) => (
              <div key={k}>
                <dt>{k}</dt>
                <dd>{technicalValue(v)}</dd>
              </div>
            ))}
          </dl>
        </details>
      ) : null}
    </section>
  );
}
