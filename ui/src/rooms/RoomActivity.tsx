// "Room activity": why each Agent's turn was posted or not, round by round, read every 5 s while
// the view is open and soon after the service says the decisions changed.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../core/bridge";
import { decisionsMatcher } from "../core/matchers";
import { startStreamAwarePoller } from "../core/poller";
import type { StreamTrust } from "../core/streamTrust";
import { describeError } from "../errors/nativeErrors";
import { t } from "../i18n";
import {
  DECISIONS_LIMIT,
  DECISIONS_POLL_MS,
  membersOfRound,
  outcomeOf,
  readDecisions,
  summaryOf,
  type DecisionRound,
} from "./activity";
import type { RoomMember } from "./records";

export function RoomActivity({
  roomId,
  members,
  onClose,
  trust,
}: {
  roomId: string;
  members: readonly RoomMember[];
  onClose: () => void;
  trust?: StreamTrust;
}) {
  const [rounds, setRounds] = useState<DecisionRound[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [read, setRead] = useState<() => Promise<void>>(() => async () => {});

  useEffect(() => {
    let gone = false;
    const once = async () => {
      try {
        const answer = await invoke("get_room_decisions", { roomId, limit: DECISIONS_LIMIT });
        if (gone) return;
        setRounds(readDecisions(answer) ?? []);
        setError(null);
      } catch (e) {
        if (!gone) setError(describeError(e));
      }
    };
    setRead(() => once);
    const stop = startStreamAwarePoller({
      read: once,
      intervalMs: DECISIONS_POLL_MS,
      ...decisionsMatcher(roomId),
      ...(trust ? { trust } : {}),
    });
    return () => {
      gone = true;
      stop();
    };
  }, [roomId, trust]);

  const nameOf = (id: string) => members.find((m) => m.id === id)?.display || id;
  return (
    <section class="vantor-room-activity" aria-labelledby="vantor-room-activity-title">
      <header class="vantor-room-activity-head">
        <div>
          <h2 id="vantor-room-activity-title">{t("Room activity")}</h2>
          <p>{t("Why Agent turns were posted or not posted")}</p>
        </div>
        <button type="button" class="vantor-button vantor-button-secondary" onClick={() => void read()}>
          {t("Refresh")}
        </button>
        <button type="button" class="vantor-button vantor-button-ghost" onClick={onClose}>
          {t("Close")}
        </button>
      </header>
      {error ? (
        <p class="vantor-room-error" role="alert">
          {t("Decision history couldn’t be loaded: {decisionsError}", { decisionsError: error })}
        </p>
      ) : null}
      {rounds !== null && rounds.length === 0 && !error ? (
        <p>{t("No decision rounds recorded yet.")}</p>
      ) : null}
      {rounds?.map((round, i) => (
        <details key={round.id} class="vantor-room-round" open={i === 0}>
          <summary>{summaryOf(round, i === 0)}</summary>
          <ul>
            {membersOfRound(round).map((id) => (
              <li key={id}>
                <strong>{nameOf(id)}</strong> <span>{outcomeOf(round, id, nameOf)}</span>
              </li>
            ))}
          </ul>
        </details>
      ))}
    </section>
  );
}
