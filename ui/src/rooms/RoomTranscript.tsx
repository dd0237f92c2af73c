// The open Room's transcript: older pages, the catch-up card, the messages with their day and
// new-since-you-left dividers, then what is happening now: drafts not posted, live drafts with
// their stop buttons, the bidding round and the quiet note.
import type { ComponentChild } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { Markdown } from "../chat/markdown";
import { RecalledRefs } from "../chat/RecalledRefs";
import type { JsonRecord } from "../chat/records";
import { ActivityChip, ProgressCard } from "../chat/TurnCards";
import { EngineLine } from "../chat/engineLine";
import { AgentFace } from "../desktop/avatars";
import { describeError, isJsonObject, type JsonObject } from "../errors/nativeErrors";
import { dayLabel, formatList, t } from "../i18n";
import { noticeSentence, quietLines } from "./notes";
import { isOwn, isPaused, unseenOf, type Known, type RoomMember, type RoomMessage } from "./records";
import type { RoomSession } from "./session";
import { quietNoteOf, type LiveTurn, type RoomLiveState } from "./state";

// New content scrolls into view while the reader is this close to the bottom.
export const FOLLOW_PX = 200;
export const BID_FACES_MAX = 5;

const text = (v: unknown): string => (typeof v === "string" ? v : "");

function CatchupCard({ session }: { session: RoomSession }) {
  const bullets = session.bullets.value;
  if (!bullets) return null;
  const speech =
    typeof window !== "undefined" &&
    "speechSynthesis" in window &&
    typeof SpeechSynthesisUtterance !== "undefined";
  return (
    <section class="vantor-room-catchup" aria-label={t("While you were away")}>
      <h2>{t("While you were away")}</h2>
      <p class="vantor-room-catchup-by">{t("Summary written by Vantor")}</p>
      <ul>
        {bullets.map((b, i) => (
          <li key={i}>{b}</li>
        ))}
      </ul>
      {speech ? (
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          onClick={() => window.speechSynthesis.speak(new SpeechSynthesisUtterance(bullets.join(". ")))}
        >
          {t("Listen")}
        </button>
      ) : null}
      <button
        type="button"
        class="vantor-button vantor-button-primary"
        onClick={() => session.dismissCatchup()}
      >
        {t("Got it")}
      </button>
    </section>
  );
}

function ConferenceBadge({ meta }: { meta: JsonObject }) {
  const source = meta["source"];
  if (!isJsonObject(source) || source["kind"] !== "conference") return null;
  const provider = text(source["provider"]);
  const verbatim = source["transcript_mode"] === "verbatim";
  const label = [provider, verbatim ? t("word for word") : ""].filter(Boolean).join(" · ");
  return (
    <span
      class="vantor-room-badge"
      title={t("Conference transcript · {name}", { name: provider || t("provider") })}
    >
      {label || t("Conference transcript · {name}", { name: provider || t("provider") })}
    </span>
  );
}

export type AppCardsSlot = (message: RoomMessage) => ComponentChild;

// The info card of an agent the person knows, opened from its name on a message.
export interface AgentInfoSlot {
  has: (agentId: string) => boolean;
  card: (agentId: string, onClose: () => void) => ComponentChild;
}

function MessageRow({
  message,
  own,
  members,
  appCards,
  transcriptCard,
  agentInfo,
}: {
  message: RoomMessage;
  own: boolean;
  members: readonly RoomMember[];
  appCards?: AppCardsSlot | undefined;
  transcriptCard?: AppCardsSlot | undefined;
  agentInfo?: AgentInfoSlot | undefined;
}) {
  const [info, setInfo] = useState(false);
  const body = text(message.text);
  const meta = isJsonObject(message.meta) ? message.meta : {};
  if (message.from_id === "system" || meta["speaker_kind"] === "system") {
    return (
      <li class="vantor-room-message is-system">
        <span class="vantor-room-author">{t("Room update")}</span>
        <p>{body}</p>
      </li>
    );
  }
  const human = message.role === "user" || meta["speaker_kind"] === "human";
  const from = text(message.from_id);
  // The member's name as the person knows it wins over the name the message was posted under.
  const named = members.find((m) => m.id === from)?.display || text(message.from_agent);
  if (human) {
    return (
      <li class={own ? "vantor-room-message is-own" : "vantor-room-message"}>
        <span class="vantor-room-author">{own ? t("You") : named || t("Participant")}</span>
        <p class="vantor-room-text">{body}</p>
      </li>
    );
  }
  const engine = isJsonObject(message["engine"])
    ? message["engine"]
    : isJsonObject(meta["engine"])
      ? meta["engine"]
      : null;
  const refs = Array.isArray(message["refs"]) ? (message["refs"] as unknown[]).filter(isJsonObject) : [];
  const steps = Array.isArray(meta["steps"])
    ? meta["steps"].filter((s): s is string => typeof s === "string" && s !== "")
    : [];
  const author = named || t("Agent");
  return (
    <li class="vantor-room-message is-agent">
      <span class="vantor-room-author">
        {agentInfo?.has(from) ? (
          <button
            type="button"
            class="vantor-room-author-button"
            aria-expanded={info}
            onClick={() => setInfo((v) => !v)}
          >
            {author}
          </button>
        ) : (
          author
        )}
        <ConferenceBadge meta={meta} />
        {info && agentInfo ? agentInfo.card(from, () => setInfo(false)) : null}
      </span>
      {(isJsonObject(meta["live_transcript"]) && transcriptCard?.(message)) || (
        <Markdown text={body} class="vantor-room-text" />
      )}
      {engine ? <EngineLine engine={engine} /> : null}
      {refs.length ? (
        <RecalledRefs refs={refs as JsonRecord[]} agentId={from || author} agentName={author} />
      ) : null}
      {appCards ? appCards(message) : null}
      {steps.length ? <ActivityChip steps={steps} consults={[]} live={false} /> : null}
    </li>
  );
}

function dayOf(message: RoomMessage): string | null {
  const ts = message.ts;
  if (typeof ts !== "number" || !Number.isFinite(ts)) return null;
  const d = new Date(ts * 1000);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

function Draft({
  turn,
  onStop,
  error,
}: {
  turn: LiveTurn;
  onStop: (turn: LiveTurn) => void;
  error: string | null;
}) {
  // A service that never says whether a turn can be stopped still gets the button.
  const stoppable = turn.cancelable !== false && !turn.stopping;
  return (
    <li class="vantor-room-draft" data-vantor-turn={`${turn.turnSeq}:${turn.speakerId}`}>
      <span class="vantor-room-author">{t("{name}, working", { name: turn.display })}</span>
      <p class="vantor-room-draft-label">{t("Draft · not posted yet")}</p>
      {turn.text ? <Markdown text={turn.text} class="vantor-room-text" /> : null}
      {turn.steps.length ? <ActivityChip steps={turn.steps} consults={[]} live={true} /> : null}
      {turn.progress ? <ProgressCard progress={turn.progress} /> : null}
      {stoppable ? (
        <button
          type="button"
          class="vantor-button vantor-button-secondary vantor-room-stop"
          aria-label={t("Stop {name}'s reply", { name: turn.display })}
          onClick={() => onStop(turn)}
        >
          {t("Stop")}
        </button>
      ) : null}
      {error ? (
        <p class="vantor-room-error" role="alert">
          {error}
        </p>
      ) : null}
    </li>
  );
}

export interface RoomTranscriptProps {
  session: RoomSession;
  room: JsonObject;
  live: RoomLiveState;
  members: readonly RoomMember[];
  admin: Known;
  onStop: (turn: LiveTurn) => Promise<void>;
  onArchive: () => void;
  appCards?: AppCardsSlot;
  agentInfo?: AgentInfoSlot;
  // Shown in place of the text of a message holding a live transcript.
  transcriptCard?: AppCardsSlot;
  // After the live turns: what is still being said in a meeting.
  after?: ComponentChild;
}

export function RoomTranscript({
  session,
  room,
  live,
  members,
  admin,
  onStop,
  onArchive,
  appCards,
  agentInfo,
  transcriptCard,
  after,
}: RoomTranscriptProps) {
  const messages = session.messages.value;
  const self = session.self;
  const unseen = unseenOf(messages, session.seenAtOpen, self);
  const firstNew = unseen[0] ?? null;
  const box = useRef<HTMLDivElement>(null);
  const near = useRef(true);
  // The distance from the bottom to keep while an older page comes in.
  const keep = useRef<number | null>(null);
  const [stopErrors, setStopErrors] = useState<Readonly<Record<string, string>>>({});

  const turns = Object.entries(live.live);
  const bidding = live.bidding;
  const quiet =
    !isPaused(room) && turns.length === 0 && !bidding
      ? quietLines(live.quiet ?? quietNoteOf(room["idle"]))
      : null;

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    if (keep.current !== null) {
      el.scrollTop = el.scrollHeight - keep.current;
      keep.current = null;
    } else if (near.current) {
      el.scrollTop = el.scrollHeight;
    }
  }, [messages, live.live, live.notices, bidding, quiet?.lines.join("\n")]);

  const older = async () => {
    const el = box.current;
    keep.current = el ? el.scrollHeight - el.scrollTop : null;
    await session.loadOlder();
    // A page that changed nothing leaves nothing to restore.
    keep.current = null;
  };

  const stop = async (key: string, turn: LiveTurn) => {
    setStopErrors(({ [key]: _was, ...rest }) => rest);
    try {
      await onStop(turn);
    } catch (error) {
      setStopErrors((errors) => ({ ...errors, [key]: describeError(error) }));
    }
  };

  let lastDay: string | null = null;
  const olderBusy = session.busy.value.has("older");
  return (
    <div
      class="vantor-room-transcript"
      ref={box}
      onScroll={(e) => {
        const el = e.currentTarget as HTMLDivElement;
        near.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_PX;
      }}
    >
      {session.hasMore.value ? (
        <button
          type="button"
          class="vantor-button vantor-button-link vantor-room-older"
          disabled={olderBusy}
          onClick={() => void older()}
        >
          {olderBusy ? t("Loading earlier messages…") : t("Load earlier messages")}
        </button>
      ) : null}
      <CatchupCard session={session} />
      {messages.length === 0 && turns.length === 0 ? (
        <p class="vantor-room-empty">{t("Nothing said yet. Say something to get the Room going.")}</p>
      ) : null}
      <ol class="vantor-room-messages">
        {messages.map((m, i) => {
          const key = m.id !== undefined && m.id !== null ? `id:${String(m.id)}` : `at:${i}`;
          const day = dayOf(m);
          const newDay = day !== null && day !== lastDay;
          if (day !== null) lastDay = day;
          return [
            newDay ? (
              <li key={`day:${key}`} class="vantor-room-day" role="separator">
                {dayLabel((m.ts as number) * 1000)}
              </li>
            ) : null,
            m === firstNew ? (
              <li key={`new:${key}`} class="vantor-room-divider" role="separator">
                {t("{0, plural, one{# new since you left} other{# new since you left}}", {
                  0: unseen.length,
                })}
              </li>
            ) : null,
            <MessageRow
              key={key}
              message={m}
              own={isOwn(m, self) && m.from_id !== "system"}
              members={members}
              appCards={appCards}
              agentInfo={agentInfo}
              transcriptCard={transcriptCard}
            />,
          ];
        })}
        {live.notices.map((n) => (
          <li key={`notice:${n.key}`} class="vantor-room-notice" role="status">
            {noticeSentence(n)}
          </li>
        ))}
        {turns.map(([key, turn]) => (
          <Draft
            key={`live:${key}`}
            turn={turn}
            onStop={(t) => void stop(key, t)}
            error={stopErrors[key] ?? null}
          />
        ))}
        {after ? <li class="vantor-room-after">{after}</li> : null}
      </ol>
      {bidding ? (
        <div
          class="vantor-room-bidding"
          role="status"
          aria-label={t("Deciding who replies: {names}", {
            names: formatList(bidding.candidates.map((c) => c.display)),
          })}
        >
          <span class="vantor-room-faces">
            {bidding.candidates.slice(0, BID_FACES_MAX).map((c) => (
              <AgentFace key={c.id} id={c.id} name={c.display} size={22} />
            ))}
          </span>
          <span>{t("Deciding who replies…")}</span>
        </div>
      ) : null}
      {quiet ? (
        <div class="vantor-room-quiet" role="note">
          {quiet.lines.map((line) => (
            <p key={line}>{line}</p>
          ))}
          {quiet.suggestArchive && admin !== false ? (
            <button type="button" class="vantor-button vantor-button-secondary" onClick={onArchive}>
              {t("Archive it")}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
