// Mission cards (a paused piece of work waits for an answer or an account) and stuck cards (runs
// cut off partway) as the deck draws them.
import { useState } from "preact/hooks";
import { formatTime, t } from "../../i18n";
import type { MissionCard, StuckCard } from "../model";
import { MAX_ANSWER, type Outcome } from "../store";
import { missionShape, missionTitle, serviceOf, stepWords, STUCK_RUNS_SHOWN, surfaceWords } from "./labels";

export interface CardActions {
  // The agent's display name, or "".
  name: string;
  disabled: boolean;
  // Runs one of the card's answers; the deck takes the card out or keeps it with the answer's words.
  run: (work: () => Promise<Outcome>) => Promise<Outcome | null>;
  snooze: () => void;
  openChat: (draft?: string) => void;
}

const nameOr = (name: string) => name || t("Your Agent");

function CardNote({ note }: { note: string | null }) {
  return note ? (
    <p class="vantor-deck-note" role="alert">
      {note}
    </p>
  ) : null;
}

export interface MissionProps extends CardActions {
  card: MissionCard;
  onContinue: (answer: string, approve: boolean) => Promise<Outcome>;
  onStop: () => Promise<Outcome>;
  onConnect: () => void;
}

export function MissionCardView(props: MissionProps) {
  const { card, disabled } = props;
  const name = nameOr(props.name);
  const shape = missionShape(card);
  const [boxOpen, setBoxOpen] = useState(shape === "question");
  const [answer, setAnswer] = useState("");
  const [stopping, setStopping] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const typed = answer.trim() !== "";

  const act = async (work: () => Promise<Outcome>) => {
    setNote(null);
    const outcome = await props.run(work);
    if (outcome && !outcome.closes) setNote(outcome.message);
  };
  const send = (approve = false) => void act(() => props.onContinue(answer, approve));

  if (stopping) {
    const count = 1 + card.also.length;
    return (
      <div class="vantor-deck-mission">
        <p class="vantor-deck-title">
          {t(
            "{count, plural, one {Stop this? {name} won’t work on it again.} other {Stop all # of these? {name} won’t work on them again.}}",
            { count, name },
          )}
        </p>
        <div class="vantor-deck-actions">
          <button
            type="button"
            class="vantor-button vantor-button-danger"
            disabled={disabled}
            onClick={() => void act(props.onStop).then(() => setStopping(false))}
          >
            {t("Yes, stop it")}
          </button>
          <button type="button" class="vantor-button vantor-button-ghost" onClick={() => setStopping(false)}>
            {t("Cancel")}
          </button>
        </div>
      </div>
    );
  }

  const service = serviceOf(card);
  return (
    <div class="vantor-deck-mission">
      <p class="vantor-deck-kind">
        {shape === "connect" ? t("{name} needs something", { name }) : t("{name} has a question", { name })}
      </p>
      <p class="vantor-deck-meta">{t("For: {title}", { title: card.title })}</p>
      <h2 class="vantor-deck-title">{missionTitle(card)}</h2>
      {shape === "connect" && card.waitingFor ? <p>{card.waitingFor}</p> : null}
      {shape !== "connect" && !card.waitingFor ? (
        <p>{t("{name} can’t go on without you. Ask what it needs.", { name })}</p>
      ) : null}
      {shape === "review" && card.review ? (
        <section class="vantor-deck-block">
          {card.review.title ? <h3>{card.review.title}</h3> : null}
          <p class="vantor-deck-review">{card.review.text}</p>
        </section>
      ) : null}
      {card.also.length ? (
        <section class="vantor-deck-block">
          <h3>
            {t("{count, plural, one {This also unblocks:} other {This also unblocks # more:}}", {
              count: card.also.length,
            })}
          </h3>
          <ul>
            {card.also.map((title, i) => (
              <li key={i}>{title}</li>
            ))}
          </ul>
        </section>
      ) : null}
      {shape === "connect" ? <p>{t("{name} carries on by itself once it’s connected.", { name })}</p> : null}
      {boxOpen ? (
        <label class="vantor-deck-answer">
          <span>{t("Your answer")}</span>
          <textarea
            placeholder={t("Type your answer")}
            maxLength={MAX_ANSWER}
            value={answer}
            onInput={(e) => setAnswer((e.currentTarget as HTMLTextAreaElement).value)}
          />
        </label>
      ) : null}
      <CardNote note={note} />
      <div class="vantor-deck-actions">
        {shape === "connect" && service ? (
          <>
            <button
              type="button"
              class="vantor-button vantor-button-primary"
              disabled={disabled}
              onClick={props.onConnect}
            >
              {t("Connect {service}", { service: service.label })}
            </button>
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              disabled={disabled}
              onClick={() => send()}
            >
              {boxOpen && typed ? t("Send answer") : t("It’s connected, carry on")}
            </button>
            {boxOpen ? null : (
              <button
                type="button"
                class="vantor-button vantor-button-ghost"
                onClick={() => setBoxOpen(true)}
              >
                {t("Add a note for {name}", { name })}
              </button>
            )}
          </>
        ) : shape === "review" ? (
          boxOpen ? (
            <button
              type="button"
              class="vantor-button vantor-button-primary"
              disabled={disabled || !typed}
              onClick={() => send()}
            >
              {t("Send answer")}
            </button>
          ) : (
            <>
              <button
                type="button"
                class="vantor-button vantor-button-primary"
                disabled={disabled}
                onClick={() => send(true)}
              >
                {t("Approve")}
              </button>
              <button
                type="button"
                class="vantor-button vantor-button-secondary"
                onClick={() => setBoxOpen(true)}
              >
                {t("Ask for changes")}
              </button>
            </>
          )
        ) : (
          <>
            <button
              type="button"
              class="vantor-button vantor-button-primary"
              disabled={disabled || !typed}
              onClick={() => send()}
            >
              {t("Send answer")}
            </button>
            {props.name ? (
              <button
                type="button"
                class="vantor-button vantor-button-secondary"
                disabled={disabled}
                onClick={() =>
                  props.openChat(
                    t(
                      "Please show me here what you’d like me to look at for “{title}”, so I can read it before I answer.",
                      { title: card.title },
                    ),
                  )
                }
              >
                {t("Ask {name} to show it", { name })}
              </button>
            ) : null}
          </>
        )}
      </div>
      <div class="vantor-deck-actions">
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          disabled={disabled}
          onClick={props.snooze}
        >
          {t("Not now")}
        </button>
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          disabled={disabled}
          onClick={() => setStopping(true)}
        >
          {t("Don’t do this")}
        </button>
        <button type="button" class="vantor-button vantor-button-ghost" onClick={() => props.openChat()}>
          {t("Talk to {name}", { name })}
        </button>
      </div>
    </div>
  );
}

// Places a step's words, or its name as code, into the sentence around it.
const SLOT = "\u{E000}";

function Steps({ steps }: { steps: string[] }) {
  const [before, after] = t("Couldn’t confirm: {steps}", { steps: SLOT }).split(SLOT);
  return (
    <p class="vantor-deck-caption">
      {before}
      {steps.map((s, i) => {
        const w = stepWords(s);
        return (
          <span key={i}>
            {i > 0 ? ", " : null}
            {w.code ? <code>{w.text}</code> : w.text}
          </span>
        );
      })}
      {after}
    </p>
  );
}

export interface StuckProps extends CardActions {
  card: StuckCard;
  onClear: () => Promise<Outcome>;
}

export function StuckCardView(props: StuckProps) {
  const { card, disabled } = props;
  const name = nameOr(props.name);
  const [asking, setAsking] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const all = card.runs.length;
  const shown = card.runs.slice(0, STUCK_RUNS_SHOWN);
  const more = card.count - shown.length;
  const clear = async () => {
    setNote(null);
    const outcome = await props.run(props.onClear);
    setAsking(false);
    if (outcome && !outcome.closes) setNote(outcome.message);
  };
  return (
    <div class="vantor-deck-stuck">
      <p class="vantor-deck-kind">{t("{name} needs you to check", { name })}</p>
      <h2 class="vantor-deck-title">
        {t(
          "{count, plural, one {Did {name}’s last request finish?} other {Did {name}’s last # requests finish?}}",
          { count: card.count, name },
        )}
      </h2>
      <p>
        {t(
          "{name} was cut off partway and can’t tell whether the last step happened. If it was an email, a payment or a booking, check it yourself first.",
          { name },
        )}
      </p>
      <ul class="vantor-deck-runs">
        {shown.map((run) => (
          <li key={`${run.runId}#${run.sequence}`}>
            <span>{surfaceWords(run.surface)}</span>
            {run.atMs !== undefined ? <time> · {formatTime(run.atMs)}</time> : null}
            {run.steps.length ? <Steps steps={run.steps} /> : null}
          </li>
        ))}
      </ul>
      {more > 0 ? (
        <p class="vantor-deck-caption">
          {t("{count, plural, one {+1 more request} other {+# more requests}}", { count: more })}
        </p>
      ) : null}
      <p>{t("{name} won’t redo them, and nothing that already happened is undone.", { name })}</p>
      <CardNote note={note} />
      {asking ? (
        <div class="vantor-deck-actions">
          <p>
            {t("{count, plural, one {Clear this request?} other {Clear all # requests?}}", { count: all })}
          </p>
          <button
            type="button"
            class="vantor-button vantor-button-primary"
            disabled={disabled}
            onClick={() => void clear()}
          >
            {t("Yes, clear")}
          </button>
          <button type="button" class="vantor-button vantor-button-ghost" onClick={() => setAsking(false)}>
            {t("Cancel")}
          </button>
        </div>
      ) : (
        <div class="vantor-deck-actions">
          <button
            type="button"
            class="vantor-button vantor-button-primary"
            disabled={disabled}
            onClick={() => setAsking(true)}
          >
            {t("{count, plural, one {I checked, clear it} other {I checked, clear them}}", { count: all })}
          </button>
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            disabled={disabled}
            onClick={props.snooze}
          >
            {t("Not now")}
          </button>
        </div>
      )}
    </div>
  );
}
