// The needs-you deck: what needs the person, one card at a time, full screen, inside the Now page
// or as the keyboard's side panel. Every decision goes through the queue's pacer.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { consolePath, openAccountPage } from "../../account/consolePages";
import { castIdOf } from "../../agents/rows";
import type { RosterItem } from "../../frame/records";
import { useFrame } from "../../frame/store";
import { t } from "../../i18n";
import { contentCheck } from "../contentCheck";
import type { NeedsItem } from "../model";
import { DECISION_LOCK_MS, secondsLeft, useDecisionPacer } from "../pacing";
import { attestationBlocker, suppliedAttestation, type Outcome } from "../store";
import "../needs.css";
import "./deck.css";
import { cardAt, deckKey, deckList, runsKey, wrap, type DeckCard } from "./cards";
import { cardLabel, cardTitle, DecisionBody, Facts, type Who } from "./DecisionCard";
import {
  approvedToast,
  approveLabel,
  connectQuery,
  declinedToast,
  declineLabel,
  dragOffset,
  failedToast,
  hintLine,
  holdLabel,
  snoozedToast,
  swipeRelease,
  swipeTag,
  SWIPE_START_PX,
  type Form,
} from "./labels";
import { MissionCardView, StuckCardView } from "./OtherCards";
import { UI_MARK } from "../../drive/marks";
import { accountTargetOf } from "../../setup/targets";
import { holdDecision } from "../../drive/drive";
import { mainPane, useModal } from "../../frame/modal";

export const TOAST_MS = 3_200;
export const HOLD_MS = 900;

export interface DeckProps {
  form: Form;
  first?: string | null;
  // Closes the deck; the Now page's deck has none.
  onClose?: () => void;
  now?: () => number;
  confirmPresence?: (reason: string) => Promise<boolean>;
}

export function NeedsDeck({ form, first = null, onClose, now = Date.now, confirmPresence }: DeckProps) {
  const store = useFrame();
  const queue = store.needsQueue;
  const [toast, setToast] = useState<{ text: string; n: number } | null>(null);
  const [gone, setGone] = useState<ReadonlySet<string>>(new Set());
  const [answered, setAnswered] = useState<ReadonlyMap<string, string>>(new Map());
  const [paying, setPaying] = useState<NeedsItem | null>(null);
  const [consented, setConsented] = useState<ReadonlySet<string>>(new Set());
  const [at, setAt] = useState<{ id: string | null; index: number }>({ id: first, index: 0 });
  const [busy, setBusy] = useState(0);
  const [, setTick] = useState(0);
  const toasts = useRef(0);
  const show = (text: string | null) => {
    if (text) setToast({ text, n: ++toasts.current });
  };
  const rerenderAfterLock = () => setTimeout(() => setTick((n) => n + 1), DECISION_LOCK_MS + 1);

  // Read afresh each time: the pacer's callback outlives this render.
  const rowOf = (agent: string): RosterItem | undefined =>
    agent ? store.roster.value.find((r) => r.fleetName === agent || r.id === agent) : undefined;
  const whoOf = (agent: string): Who => {
    const row = rowOf(agent);
    return { name: row?.name ?? "", castId: row ? castIdOf(row) : agent || null };
  };

  const pacer = useDecisionPacer(queue, {
    now,
    ...(confirmPresence ? { confirmPresence } : {}),
    onSent: (item, decision, outcome) => {
      show(
        outcome.ok
          ? decision === "approve"
            ? approvedToast(item, whoOf(item.agent).name)
            : declinedToast(item)
          : failedToast(outcome.message),
      );
      rerenderAfterLock();
    },
  });
  const held = pacer.held.value;

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);
  // The count-down of a held approval.
  useEffect(() => {
    if (!held) return;
    const timer = setInterval(() => setTick((n) => n + 1), 250);
    return () => clearInterval(timer);
  }, [held]);

  void queue.counts.value;
  const clock = now();
  const { cards, others } = deckList({
    items: queue.items.value,
    missions: queue.missions.value,
    stuck: queue.stuck.value,
    first,
    gone,
    answered,
    now: clock,
    snoozes: [queue.serverSnoozed.value, queue.localSnoozed.value],
  });
  const index = cardAt(cards, at.id, at.index);
  const card = cards[index];
  const cardId = card?.id ?? null;
  // While a decision is on screen an agent's tour may lead nowhere but to this queue.
  const deciding = card?.kind === "decision";
  useEffect(() => (deciding ? holdDecision() : undefined), [deciding]);

  // When the card on screen appeared: the decision keys wait a moment after.
  const shownAt = useRef(clock);
  useLayoutEffect(() => {
    shownAt.current = now();
  }, [cardId]);

  const locked = pacer.locked() || busy > 0 || held !== null;
  // The card that leaves hands the screen to the one after it.
  const leave = (id: string) => {
    if (id === cardId && cards.length > 1) setAt({ id: cards[wrap(index + 1, cards.length)]!.id, index });
    setGone((g) => new Set(g).add(id));
  };
  const back = (id: string) =>
    setGone((g) => {
      const next = new Set(g);
      next.delete(id);
      return next;
    });
  const move = (step: number) => {
    if (!cards.length) return;
    const next = wrap(index + step, cards.length);
    setAt({ id: cards[next]!.id, index: next });
  };

  const track = async <T,>(work: Promise<T>): Promise<T> => {
    setBusy((n) => n + 1);
    try {
      return await work;
    } finally {
      setBusy((n) => n - 1);
      rerenderAfterLock();
    }
  };

  // ---- decisions

  const approve = async (item: NeedsItem, confirmed = false) => {
    if (pacer.locked()) return;
    const consent = consented.has(item.id);
    const refusal = queue.refusal(item, "approve", suppliedAttestation(item, consent));
    if (refusal) return show(refusal.message);
    if (item.tier === "money" && !confirmed) return setPaying(item);
    leave(item.id);
    const outcome = await track(pacer.approve(item, { consent, confirmed }));
    if (outcome.held) return;
    if (!outcome.sent) {
      back(item.id);
      show(outcome.message);
    }
  };
  const decline = async (item: NeedsItem) => {
    if (pacer.locked()) return;
    const refusal = queue.refusal(item, "decline", null);
    if (refusal) return show(refusal.message);
    leave(item.id);
    const outcome = await track(pacer.decline(item));
    if (!outcome.sent) {
      back(item.id);
      show(outcome.message);
    }
  };
  const snooze = async (item: NeedsItem) => {
    if (pacer.locked()) return;
    leave(item.id);
    await track(pacer.snooze(item));
    show(snoozedToast(whoOf(item.agent).name));
  };
  const undo = () => {
    const item = pacer.held.peek()?.item;
    const said = pacer.undo();
    if (item) {
      back(item.id);
      setAt({ id: item.id, index });
    }
    show(said);
  };

  // ---- mission and stuck cards

  const runCard = async (target: DeckCard, work: () => Promise<Outcome>): Promise<Outcome | null> => {
    const outcome = await track(work());
    if (outcome.closes) {
      setAnswered((a) =>
        new Map(a).set(target.id, target.kind === "stuck" ? runsKey(target.card) : target.id),
      );
      show(outcome.message);
    }
    return outcome;
  };
  const snoozeCard = (target: DeckCard) => {
    if (target.kind === "decision") return void snooze(target.item);
    leave(target.id);
    void queue.snooze(target.id, target.kind, target.card.agent).then(show);
  };
  const openChat = (agent: string, draft?: string) => {
    const row = rowOf(agent);
    onClose?.();
    if (!row) return;
    void store.open(row.id).then((opened) => {
      if (opened && draft !== undefined && !store.chat.thread(row.id)?.draft)
        store.chat.setDraft(row.id, draft);
    });
  };

  // ---- panel keys

  // Set at each render, so a key pressed before the effects run still sees the card on screen.
  const onKey = useRef<(event: KeyboardEvent) => void>(() => {});
  onKey.current = (event: KeyboardEvent) => {
    const action = deckKey(event, {
      driving: store.drivingScreen.value,
      payOpen: paying !== null,
      held: pacer.held.value !== null,
      card,
      shownMs: now() - shownAt.current,
    });
    if (!action) return;
    event.preventDefault();
    const item = card?.kind === "decision" ? card.item : null;
    if (action === "close") onClose?.();
    else if (action === "next") move(1);
    else if (action === "previous") move(-1);
    else if (action === "undo") undo();
    else if (item && action === "approve") void approve(item);
    else if (item && action === "decline") void decline(item);
    else if (item && action === "snooze") void snooze(item);
  };
  useEffect(() => {
    if (form !== "panel") return;
    const listener = (event: KeyboardEvent) => onKey.current(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, [form]);
  // The panel takes focus and keeps Tab inside it; the pane beneath is made inert by its owner.
  const panelRoot = useModal<HTMLElement>(form === "panel", { keepPage: true, fallback: mainPane });

  // ---- drawing

  const total = cards.length;
  const panel = form === "panel";
  const count =
    total === 0
      ? t("All clear")
      : panel && total > 1
        ? t("{total, plural, one{{position} of #} other{{position} of #}}", { total, position: index + 1 })
        : t("{n, plural, one{# thing needs you} other{# things need you}}", { n: total });
  const closeButton = onClose ? (
    panel ? (
      <button
        type="button"
        class="vantor-button vantor-button-ghost vantor-deck-close"
        aria-label={t("Close Needs you")}
        onClick={onClose}
      >
        {t("Close")} <kbd>esc</kbd>
      </button>
    ) : (
      <button type="button" class="vantor-button vantor-button-ghost vantor-deck-close" onClick={onClose}>
        {t("Back")}
      </button>
    )
  ) : null;

  let body;
  if (!card) {
    body = (
      <div class="vantor-deck-clear">
        <h2 class="vantor-deck-title">{t("All clear")}</h2>
        <p>{t("Your Agents are back at work. They’ll ask here and on your Lock Screen.")}</p>
        {form === "embedded" || !onClose ? null : (
          <button
            type="button"
            class="vantor-button vantor-button-primary vantor-deck-close"
            onClick={onClose}
          >
            {panel ? t("Close") : t("Back to Now")}
          </button>
        )}
      </div>
    );
  } else {
    const behind = [1, 2].filter((n) => n < total).map((n) => cards[wrap(index + n, total)]!);
    body = (
      <div class="vantor-deck-stack">
        {behind.reverse().map((c, i) => (
          <div
            key={c.id}
            class={`vantor-deck-card is-behind is-behind-${behind.length - i}`}
            aria-hidden="true"
          />
        ))}
        <TopCard
          key={card.id}
          card={card}
          form={form}
          now={clock}
          who={whoOf(card.kind === "decision" ? card.item.agent : card.card.agent)}
          locked={locked}
          consent={consented.has(card.id)}
          onConsent={(on) =>
            setConsented((s) => {
              const next = new Set(s);
              if (on) next.add(card.id);
              else next.delete(card.id);
              return next;
            })
          }
          onApprove={(item) => void approve(item)}
          onDecline={(item) => void decline(item)}
          onSnooze={() => snoozeCard(card)}
          onAsk={(agent) => openChat(agent)}
          onSwipeRefused={show}
          actions={{
            run: (work) => runCard(card, work),
            openChat: (draft) =>
              openChat(card.kind === "decision" ? card.item.agent : card.card.agent, draft),
          }}
          onConnect={() => {
            if (card.kind !== "mission") return;
            const target = accountTargetOf(card.card.capabilityId);
            if (target && rowOf(card.card.agent)) {
              onClose?.();
              void store.setup.openSetup(card.card.agent, target);
              return;
            }
            const path = consolePath(["settings"], connectQuery(card.card));
            if (path) void openAccountPage(store, path);
          }}
        />
      </div>
    );
  }

  return (
    <section
      class={`vantor-deck is-${form}`}
      data-vantor-view="needs-you"
      aria-label={form === "embedded" ? undefined : t("Needs you")}
      ref={panelRoot}
    >
      {/* The page that embeds the deck heads it. */}
      {form === "embedded" ? null : (
        <header class="vantor-deck-head">
          {panel ? null : closeButton}
          <div class="vantor-deck-heading">
            <h1 class="vantor-display">{t("Needs you")}</h1>
            <p class="vantor-deck-count">{count}</p>
          </div>
          {panel && total > 1 ? (
            <div class="vantor-deck-nav">
              <button type="button" class="vantor-button vantor-button-ghost" onClick={() => move(-1)}>
                {t("Previous")} <kbd>K</kbd>
              </button>
              <button type="button" class="vantor-button vantor-button-ghost" onClick={() => move(1)}>
                {t("Next")} <kbd>J</kbd>
              </button>
            </div>
          ) : null}
          {panel ? closeButton : null}
        </header>
      )}
      {held ? (
        <div class="vantor-deck-held" role="status">
          <span>
            {t("{0, plural, one{Sending in # second} other{Sending in # seconds}}", {
              0: secondsLeft(held, clock),
            })}
          </span>
          <button type="button" class="vantor-button vantor-button-secondary" onClick={undo}>
            {t("Undo")}
            {panel ? <kbd>Z</kbd> : null}
          </button>
          <button
            type="button"
            class="vantor-button vantor-button-primary"
            onClick={() => void pacer.sendNow()?.catch(() => {})}
          >
            {t("Send now")}
          </button>
        </div>
      ) : null}
      {body}
      {panel ? <KeyLegend driving={store.drivingScreen.value} card={card} /> : null}
      {others.length ? (
        <details class="vantor-deck-others">
          <summary>{t("Waiting on others · {others}", { others: others.length })}</summary>
          <ul>
            {others.map((item) => {
              const name = whoOf(item.agent).name;
              return (
                <li key={item.id}>
                  <p>{`${name || t("An Agent")} · ${item.title}`}</p>
                  <p class="vantor-deck-caption">
                    {name
                      ? t("This can’t be decided here. Open {name}’s page to review it.", { name })
                      : t("This can’t be decided here. Open the Agent’s page to review it.")}
                  </p>
                </li>
              );
            })}
          </ul>
        </details>
      ) : null}
      {toast ? (
        <p class="vantor-deck-toast" role="status" key={toast.n}>
          {toast.text}
        </p>
      ) : null}
      {paying ? (
        <PayConfirm
          item={paying}
          panel={panel}
          name={whoOf(paying.agent).name}
          onCancel={() => setPaying(null)}
          onConfirm={() => {
            const item = paying;
            setPaying(null);
            void approve(item, true);
          }}
        />
      ) : null}
    </section>
  );
}

function KeyLegend({ driving, card }: { driving: boolean; card: DeckCard | undefined }) {
  if (driving)
    return (
      <p class="vantor-deck-legend">
        {t("Keys go to the computer you’re driving · give it back to use J, K, A, D, N and Z here")}
      </p>
    );
  const item = card?.kind === "decision" ? card.item : null;
  const keys: Array<[string, string]> = [["J K", t("next · previous")]];
  if (item?.canDecide && item.tier !== "money") keys.push(["A", t("approve")]);
  if (item?.canDecide) keys.push(["D", t("decline")]);
  keys.push(["N", t("not now")], ["Z", t("undo")], ["esc", t("close")]);
  return (
    <ul class="vantor-deck-legend">
      {keys.map(([k, words]) => (
        <li key={k}>
          <kbd>{k}</kbd> {words}
        </li>
      ))}
    </ul>
  );
}

interface TopCardProps {
  card: DeckCard;
  form: Form;
  now: number;
  who: Who;
  locked: boolean;
  consent: boolean;
  onConsent: (on: boolean) => void;
  onApprove: (item: NeedsItem) => void;
  onDecline: (item: NeedsItem) => void;
  onSnooze: () => void;
  onAsk: (agent: string) => void;
  onSwipeRefused: (toast: string) => void;
  onConnect: () => void;
  actions: {
    run: (work: () => Promise<Outcome>) => Promise<Outcome | null>;
    openChat: (draft?: string) => void;
  };
}

function TopCard(props: TopCardProps) {
  const { card, who, locked } = props;
  const store = useFrame();
  const queue = store.needsQueue;
  if (card.kind === "mission" || card.kind === "stuck") {
    const common = {
      name: who.name,
      disabled: locked,
      run: props.actions.run,
      snooze: props.onSnooze,
      openChat: props.actions.openChat,
    };
    return (
      <article class="vantor-deck-card" aria-label={card.kind === "mission" ? card.card.title : undefined}>
        {card.kind === "mission" ? (
          <MissionCardView
            {...common}
            card={card.card}
            onContinue={(answer, approve) => queue.continueMission(card.card, answer, approve)}
            onStop={() => queue.stopMission(card.card)}
            onConnect={props.onConnect}
          />
        ) : (
          <StuckCardView {...common} card={card.card} onClear={() => queue.clearStuck(card.card)} />
        )}
      </article>
    );
  }
  return <DecisionCardView {...props} item={card.item} />;
}

function DecisionCardView(props: TopCardProps & { item: NeedsItem }) {
  const { item, form, who, locked } = props;
  const panel = form === "panel";
  const drag = useSwipe(item, !panel && !locked, props);
  const check = contentCheck(item);
  const approveBlocked =
    locked ||
    !item.canDecide ||
    attestationBlocker(item) !== null ||
    (suppliedAttestation(item, props.consent) === null && item.attestation !== undefined) ||
    check === "waiting";
  const label = approveLabel(item);
  const hint = hintLine(item, form);
  const approveButton =
    item.tier === "money" ? (
      <HoldButton
        label={label}
        disabled={locked || !item.canDecide || check === "waiting"}
        onHeld={() => props.onApprove(item)}
      />
    ) : (
      <button
        type="button"
        class="vantor-button vantor-button-primary"
        disabled={approveBlocked}
        onClick={() => props.onApprove(item)}
      >
        {label}
        {panel ? <kbd>A</kbd> : null}
      </button>
    );
  const declineButton = (
    <button
      type="button"
      class="vantor-button vantor-button-outline"
      disabled={locked || !item.canDecide}
      onClick={() => props.onDecline(item)}
    >
      {declineLabel(item)}
      {panel ? <kbd>D</kbd> : null}
    </button>
  );
  const notNow = (
    <button
      type="button"
      class="vantor-button vantor-button-ghost"
      disabled={locked}
      onClick={props.onSnooze}
    >
      {t("Not now")}
      {panel ? <kbd>N</kbd> : null}
    </button>
  );
  const ask = (
    <button
      type="button"
      class="vantor-button vantor-button-ghost"
      disabled={locked}
      onClick={() => props.onAsk(item.agent)}
    >
      {panel ? (who.name ? t("Ask {agentLabel}", { agentLabel: who.name }) : t("Ask the Agent")) : t("Ask")}
    </button>
  );
  return (
    <article
      class={`vantor-deck-card is-${item.tier}`}
      aria-label={cardLabel(item, who)}
      data-needs-item={item.id}
      data-ui={UI_MARK.needsCard}
      data-ui-item={item.id}
      style={drag.style}
      {...drag.handlers}
    >
      {drag.tag ? <span class="vantor-deck-tag">{drag.tag}</span> : null}
      <DecisionBody
        item={item}
        who={who}
        form={form}
        now={props.now}
        consent={props.consent}
        onConsent={props.onConsent}
      />
      {hint ? <p class="vantor-deck-hint">{hint}</p> : null}
      {panel ? (
        <div class="vantor-deck-actions">
          {approveButton}
          {declineButton}
          {notNow}
          {ask}
        </div>
      ) : (
        <>
          <div class="vantor-deck-actions">
            {notNow}
            {ask}
            {approveButton}
          </div>
          <div class="vantor-deck-actions">{declineButton}</div>
        </>
      )}
    </article>
  );
}

// ---- the money button and its confirmation

function HoldButton({ label, disabled, onHeld }: { label: string; disabled: boolean; onHeld: () => void }) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fired = useRef(false);
  const stop = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  return (
    <button
      type="button"
      class="vantor-button vantor-button-primary vantor-deck-hold"
      disabled={disabled}
      aria-label={t("{label}. Hold, or tap to confirm", { label })}
      onPointerDown={() => {
        fired.current = false;
        stop();
        timer.current = setTimeout(() => {
          fired.current = true;
          onHeld();
        }, HOLD_MS);
      }}
      onPointerUp={stop}
      onPointerLeave={stop}
      onClick={() => {
        stop();
        if (!fired.current) onHeld();
        fired.current = false;
      }}
    >
      {holdLabel(label)}
    </button>
  );
}

function PayConfirm({
  item,
  panel,
  name,
  onCancel,
  onConfirm,
}: {
  item: NeedsItem;
  panel: boolean;
  name: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const box = useModal<HTMLDivElement>(true, { close: onCancel });
  const facts = <Facts item={item} />;
  return (
    <div class="vantor-deck-scrim" onClick={(e) => e.target === e.currentTarget && onCancel()}>
      <div
        class="vantor-deck-confirm"
        role="dialog"
        aria-modal="true"
        aria-label={t("Confirm payment")}
        ref={box}
      >
        {panel ? (
          <>
            <p class="vantor-deck-meta">{name ? t("{name} · money", { name }) : t("An Agent · money")}</p>
            <h2 class="vantor-deck-title">{t("{title}?", { title: cardTitle(item) })}</h2>
            {facts}
            <p class="vantor-deck-caption">
              {t("Money never goes out in one click. You may be asked for Touch ID or your password.")}
            </p>
            <div class="vantor-deck-actions">
              <button type="button" class="vantor-button vantor-button-ghost" onClick={onCancel}>
                {t("Cancel")}
              </button>
              <button type="button" class="vantor-button vantor-button-primary" onClick={onConfirm}>
                {t("Confirm and pay")}
              </button>
            </div>
          </>
        ) : (
          <>
            <p class="vantor-deck-kind">{t("Confirm")}</p>
            <h2 class="vantor-deck-title">{cardTitle(item)}</h2>
            {facts}
            <button type="button" class="vantor-button vantor-button-primary" onClick={onConfirm}>
              {t("Confirm")}
            </button>
            <p class="vantor-deck-caption">{t("You may be asked for Face ID, Touch ID or your password.")}</p>
            <button type="button" class="vantor-button vantor-button-ghost" onClick={onCancel}>
              {t("Cancel")}
            </button>
          </>
        )}
      </div>
    </div>
  );
}

// ---- swipes

interface Drag {
  style: Record<string, string> | undefined;
  tag: string | null;
  handlers: Record<string, (e: PointerEvent) => void>;
}

const NO_DRAG_FROM = "button, label, input, textarea, select, a, summary";

function useSwipe(
  item: NeedsItem,
  enabled: boolean,
  on: Pick<TopCardProps, "onApprove" | "onSnooze" | "onSwipeRefused">,
): Drag {
  const start = useRef<{ x: number; id: number } | null>(null);
  const [dx, setDx] = useState<number | null>(null);
  if (!enabled) return { style: undefined, tag: null, handlers: {} };
  const end = (e: PointerEvent, release: boolean) => {
    const from = start.current;
    start.current = null;
    if (!from) return;
    const moved = e.clientX - from.x;
    const dragging = dx !== null;
    setDx(null);
    if (!release || !dragging) return;
    const result = swipeRelease(item, moved);
    if (result.kind === "snooze") on.onSnooze();
    else if (result.kind === "approve") on.onApprove(item);
    else if (result.kind === "refuse") on.onSwipeRefused(result.toast);
  };
  const offset = dx === null ? null : dragOffset(item, dx);
  return {
    style: offset ? { transform: `translateX(${offset.x}px) rotate(${offset.degrees}deg)` } : undefined,
    tag: offset ? swipeTag(item, offset.x) : null,
    handlers: {
      onPointerDown: (e) => {
        if ((e.target as Element | null)?.closest?.(NO_DRAG_FROM)) return;
        start.current = { x: e.clientX, id: e.pointerId };
      },
      onPointerMove: (e) => {
        const from = start.current;
        if (!from) return;
        const moved = e.clientX - from.x;
        if (dx === null && Math.abs(moved) < SWIPE_START_PX) return;
        if (dx === null) {
          try {
            (e.currentTarget as Element).setPointerCapture(from.id);
          } catch {
            // A pointer the page no longer knows: the drag still follows moves over the card.
          }
        }
        setDx(moved);
      },
      onPointerUp: (e) => end(e, true),
      onPointerCancel: (e) => end(e, false),
    },
  };
}
