// The queue inside an agent's chat: the approval card under a message that asks for one, and the
// dock of waiting items above the composer.
import { useEffect, useState } from "preact/hooks";
import { useFrame } from "../frame/store";
import { formatTime, t } from "../i18n";
import "./needs.css";
import type { ChatEntry } from "../chat/records";
import {
  approvalCardState,
  approvalItemId,
  dockHeading,
  simpleForCard,
  simpleForDock,
  unansweredNote,
  type ApprovalRequest,
} from "./chatCards";
import { contentCheck, unverifiedSentence } from "./contentCheck";
import { isDecidable, type NeedsItem } from "./model";
import { secondsLeft, useDecisionPacer, type DecisionPacer } from "./pacing";
import type { NeedsStore } from "./store";

// Redraws every second while an approval is held, for its count-down.
function useHeldTick(pacer: DecisionPacer): void {
  const held = pacer.held.value;
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!held) return;
    const timer = setInterval(() => setTick((n) => n + 1), 250);
    return () => clearInterval(timer);
  }, [held]);
}

function useChatPacer(queue: NeedsStore, onError: (message: string | null) => void): DecisionPacer {
  return useDecisionPacer(queue, {
    onSent: (item, decision, outcome) => {
      if (outcome.ok) queue.noteDecidedHere(item, decision);
      else onError(outcome.message);
    },
  });
}

function HeldLine({ pacer }: { pacer: DecisionPacer }) {
  const held = pacer.held.value;
  if (!held) return null;
  return (
    <p class="vantor-needs-held" role="status">
      {t("Sending in {left} s", { left: secondsLeft(held, Date.now()) })}{" "}
      <button type="button" class="vantor-button vantor-button-link" onClick={() => pacer.undo()}>
        {t("Undo")}
      </button>
    </p>
  );
}

function ItemDetails({ item, name }: { item: NeedsItem; name: string }) {
  const check = contentCheck(item);
  return (
    <>
      <p class="vantor-needs-card-title">{item.title}</p>
      {item.why ? <p class="vantor-needs-card-why">{item.why}</p> : null}
      {item.call ? (
        <p class="vantor-needs-card-call">
          {[item.call.to, item.call.purpose].filter((s) => s !== "").join(" · ")}
        </p>
      ) : null}
      {check === "waiting" ? <p class="vantor-needs-card-warn">{t("Getting the details…")}</p> : null}
      {check === "unverified" ? <p class="vantor-needs-card-warn">{unverifiedSentence(item, name)}</p> : null}
      {item.facts.length ? (
        <dl class="vantor-needs-card-facts">
          {item.facts.map((f) => (
            <div key={f.label}>
              <dt>{f.label}</dt>
              <dd>{f.value}</dd>
            </div>
          ))}
        </dl>
      ) : null}
    </>
  );
}

export interface ApprovalCardProps {
  request: ApprovalRequest;
  agentId: string;
  fleetName: string;
  agentName: string;
}

export function ApprovalCard({ request, agentId, fleetName, agentName }: ApprovalCardProps) {
  const store = useFrame();
  const queue = store.needsQueue;
  const id = approvalItemId(request);
  const [error, setError] = useState<string | null>(null);
  const pacer = useChatPacer(queue, setError);
  useHeldTick(pacer);
  useEffect(() => {
    queue.cardsShown.value = new Set(queue.cardsShown.peek()).add(id);
    return () => {
      const next = new Set(queue.cardsShown.peek());
      next.delete(id);
      queue.cardsShown.value = next;
    };
  }, [id]);

  const item = queue.items.value.find((i) => i.id === id);
  const held = pacer.held.value;
  const decided = queue.decidedHere.value.get(id);
  const state = approvalCardState({
    request,
    agents: [fleetName, agentId],
    item,
    decision: held
      ? {
          decision: "approve",
          title: held.item.title,
          atMs: Date.now(),
          heldLeft: secondsLeft(held, Date.now()),
        }
      : (decided ?? null),
    title: queue.titles.get(id),
  });
  if (state.kind === "foreign") return null;

  const failure = error ? (
    <p class="vantor-needs-card-error" role="alert">
      {error}
    </p>
  ) : null;
  let body;
  if (state.kind === "held") body = <HeldLine pacer={pacer} />;
  else if (state.kind === "decided")
    body = (
      <p class="vantor-needs-card-line">
        {state.line} <time>{formatTime(state.atMs)}</time>
      </p>
    );
  else if (state.kind !== "open") body = <p class="vantor-needs-card-line">{state.line}</p>;
  else {
    const open = state.item;
    const simple = simpleForCard(open);
    const approve = async () => {
      setError(null);
      const outcome = await pacer.approve(open);
      if (!outcome.ok && outcome.message) setError(outcome.message);
    };
    const decline = async () => {
      setError(null);
      const outcome = await pacer.decline(open);
      if (!outcome.ok && outcome.message) setError(outcome.message);
    };
    body = (
      <>
        <ItemDetails item={open} name={agentName} />
        <div class="vantor-needs-card-actions">
          {simple ? (
            <button type="button" class="vantor-button vantor-button-primary" onClick={() => void approve()}>
              {t("Approve")}
            </button>
          ) : (
            <button
              type="button"
              class="vantor-button vantor-button-primary"
              onClick={() => store.openNeeds(open.id)}
            >
              {contentCheck(open) === "unverified" ? t("Review in Needs you") : t("Review")}
            </button>
          )}
          <button type="button" class="vantor-button vantor-button-outline" onClick={() => void decline()}>
            {t("Decline")}
          </button>
        </div>
      </>
    );
  }
  return (
    <div class="vantor-needs-card" data-needs-item={id}>
      {body}
      {failure}
    </div>
  );
}

// The approval card of a row, when its message asks for one.
export function RowApproval({
  entry,
  agentId,
  fleetName,
  agentName,
}: {
  entry: ChatEntry;
  agentId: string;
  fleetName: string;
  agentName: string;
}) {
  return entry.approvalRequest ? (
    <ApprovalCard
      request={entry.approvalRequest}
      agentId={agentId}
      fleetName={fleetName}
      agentName={agentName}
    />
  ) : null;
}

export interface WaitingDockProps {
  agentId: string;
  fleetName: string;
  agentName: string;
  messages: readonly ChatEntry[];
}

export function WaitingDock({ agentId, fleetName, agentName, messages }: WaitingDockProps) {
  const store = useFrame();
  const queue = store.needsQueue;
  const [index, setIndex] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const pacer = useChatPacer(queue, setError);
  useHeldTick(pacer);
  void queue.counts.value;
  const now = Date.now();
  const items = queue.items.value.filter(
    (i) =>
      (i.agent === fleetName || i.agent === agentId) &&
      isDecidable(i, now, queue.serverSnoozed.value, queue.localSnoozed.value),
  );
  const held = pacer.held.value;
  const [last, setLast] = useState<string | null>(null);
  const lastDecision = last ? queue.decidedHere.value.get(last) : undefined;
  if (!items.length && !held && !lastDecision) return null;

  const at = items.length ? Math.min(index, items.length - 1) : 0;
  const item = items[at];
  const count = items.length;
  const decidedLine = lastDecision
    ? lastDecision.decision === "approve"
      ? t("You approved: {title}", { title: lastDecision.title })
      : t("You declined: {title}", { title: lastDecision.title })
    : null;
  const userTimes = messages.filter((m) => m.role === "user").map((m) => m.ts * 1000);
  const inPlace = item && simpleForDock(item) && !queue.cardsShown.value.size;
  const act = async (decision: "approve" | "decline", target: NeedsItem) => {
    setError(null);
    setLast(target.id);
    const outcome = decision === "approve" ? await pacer.approve(target) : await pacer.decline(target);
    if (!outcome.ok && outcome.message) setError(outcome.message);
  };
  return (
    <section class="vantor-needs-dock" role="region" aria-label={t("Waiting for your OK")}>
      <div class="vantor-needs-dock-head">
        <h2 class="vantor-needs-dock-title">{dockHeading(Math.max(count, 1), agentName)}</h2>
        {count > 1 ? (
          <div class="vantor-needs-dock-nav">
            <button
              type="button"
              class="vantor-button vantor-button-ghost"
              onClick={() => setIndex((at - 1 + count) % count)}
            >
              {t("Previous")}
            </button>
            <span>{t("{index} of {count}", { index: at + 1, count })}</span>
            <button
              type="button"
              class="vantor-button vantor-button-ghost"
              onClick={() => setIndex((at + 1) % count)}
            >
              {t("Next")}
            </button>
          </div>
        ) : null}
      </div>
      {held ? (
        <HeldLine pacer={pacer} />
      ) : decidedLine && (!item || item.id === last) ? (
        <p class="vantor-needs-dock-line">{decidedLine}</p>
      ) : item ? (
        <p class="vantor-needs-dock-line">{item.title || item.why}</p>
      ) : null}
      {item && !held ? (
        <div class="vantor-needs-dock-actions">
          {inPlace ? (
            <>
              <button
                type="button"
                class="vantor-button vantor-button-primary"
                aria-label={t("{action}: {title}", { action: t("Approve"), title: item.title })}
                onClick={() => void act("approve", item)}
              >
                {t("Approve")}
              </button>
              <button
                type="button"
                class="vantor-button vantor-button-outline"
                aria-label={t("{action}: {title}", { action: t("Decline"), title: item.title })}
                onClick={() => void act("decline", item)}
              >
                {t("Decline")}
              </button>
            </>
          ) : null}
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            onClick={() => store.openNeeds(item.id)}
          >
            {t("Details")}
          </button>
        </div>
      ) : null}
      {item && unansweredNote(item.createdAtMs, userTimes) ? (
        <p class="vantor-needs-dock-note">
          {t("Your message didn’t answer this. It waits until you choose.")}
        </p>
      ) : null}
      {error ? (
        <p class="vantor-needs-card-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
