// The meeting strip above the Room's transcript: each session's state and actions, the
// organiser-consent question, and the live captions while the Room has no transcript protocol.
import { useEffect, useState } from "preact/hooks";
import { openAccountPage } from "../../account/consolePages";
import type { FrameStore } from "../../frame/store";
import { t } from "../../i18n";
import type { RoomLiveState } from "../state";
import { settingsPath, stripRows, type StripAction } from "./model";
import type { MeetingSessions } from "./sessions";
import "./meetings.css";
import { useModal } from "../../frame/modal";

const ACTION_LABELS: Record<StripAction, () => string> = {
  admit: () => t("It’s in the meeting"),
  take_part: () => t("Take part"),
  take_notes: () => t("Take notes"),
  leave: () => t("Leave"),
};

function ConsentDialog({ busy, onYes, onClose }: { busy: boolean; onYes: () => void; onClose: () => void }) {
  const modal = useModal<HTMLDivElement>(true, { close: onClose });
  return (
    <div class="vantor-dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div
        class="vantor-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vantor-meeting-consent-title"
        ref={modal}
      >
        <h2 id="vantor-meeting-consent-title">{t("Did the organizer agree?")}</h2>
        <p>
          {t(
            "Confirm only if the person running the meeting has agreed that your Agent may listen and write the transcript. Vantor records that you confirmed it.",
          )}
        </p>
        <div class="vantor-dialog-actions">
          <button type="button" class="vantor-button vantor-button-secondary" onClick={onClose}>
            {t("Not yet")}
          </button>
          <button type="button" class="vantor-button vantor-button-primary" disabled={busy} onClick={onYes}>
            {t("Yes, they agreed")}
          </button>
        </div>
      </div>
    </div>
  );
}

export function Captions({ live }: { live: RoomLiveState }) {
  const [shown, setShown] = useState(true);
  const captions = Object.values(live.captions);
  if (live.transcriptProtocol || !captions.length) return null;
  return (
    <section class="vantor-meeting-captions" aria-label={t("Live transcript")}>
      <button type="button" class="vantor-button vantor-button-link" onClick={() => setShown(!shown)}>
        {shown ? t("Hide live transcript") : t("Show live transcript")}
      </button>
      {shown ? (
        <ul>
          {captions.map((c) => (
            <li key={`${c.sessionId}:${c.participantId}`}>
              <strong>{c.display || c.participantId}</strong> <span>{c.text}</span>
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}

export function MeetingStrip({
  store,
  meetings,
  agentName,
  live,
  now = Date.now,
}: {
  store: Pick<FrameStore, "signInError">;
  meetings: MeetingSessions;
  agentName: (id: string) => string | null;
  live: RoomLiveState;
  now?: () => number;
}) {
  const [consentFor, setConsentFor] = useState<string | null>(null);
  const sessions = meetings.sessions.value;
  const rows = stripRows({ sessions, agentName, nowMs: now() });
  const busy = meetings.busy.value;
  const asking = consentFor !== null && rows.some((r) => r.sessionId === consentFor && r.needsConsent);
  // Once consent is given (here or elsewhere) the question is done with.
  useEffect(() => {
    if (consentFor !== null && !asking) setConsentFor(null);
  }, [consentFor, asking]);
  return (
    <>
      {rows.length ? (
        <section class="vantor-meeting-strip" aria-label={t("Meetings")}>
          <ul>
            {rows.map((row) => (
              <li
                key={row.key}
                class={`vantor-meeting-row is-${row.state}`}
                data-vantor-meeting={row.sessionId}
              >
                <p class="vantor-meeting-line">
                  <strong>{row.agentLabel}</strong>
                  {row.title ? <span>{row.title}</span> : null}
                  <span class="vantor-meeting-state">{row.words}</span>
                  {row.modeWords ? <span>{row.modeWords}</span> : null}
                  {row.minutes !== null ? (
                    <span>{t("{count, plural, one{# min} other{# min}}", { count: row.minutes })}</span>
                  ) : null}
                </p>
                {row.why ? <p class="vantor-meeting-why">{row.why}</p> : null}
                {row.callingFrom ? <p class="vantor-meeting-caller">{row.callingFrom}</p> : null}
                <div class="vantor-meeting-actions">
                  {row.actions.map((action) => (
                    <button
                      type="button"
                      key={action}
                      class="vantor-button vantor-button-secondary"
                      disabled={busy === row.sessionId || (action === "leave" && row.leaving)}
                      onClick={() => void meetings.act(row.sessionId, action)}
                    >
                      {ACTION_LABELS[action]()}
                    </button>
                  ))}
                  {row.needsConsent ? (
                    <button
                      type="button"
                      class="vantor-button vantor-button-secondary"
                      onClick={() => setConsentFor(row.sessionId)}
                    >
                      {t("Confirm consent")}
                    </button>
                  ) : null}
                  {row.agentId ? (
                    <button
                      type="button"
                      class="vantor-button vantor-button-link"
                      onClick={() => void openAccountPage(store, settingsPath(row.agentId), "sheet")}
                    >
                      {t("Meeting settings")}
                    </button>
                  ) : null}
                </div>
              </li>
            ))}
          </ul>
          {meetings.error.value ? (
            <p class="vantor-room-error" role="alert">
              {meetings.error.value}
            </p>
          ) : null}
        </section>
      ) : null}
      <Captions live={live} />
      {asking ? (
        <ConsentDialog
          busy={busy === consentFor}
          onYes={() => void meetings.approveCapture(consentFor)}
          onClose={() => setConsentFor(null)}
        />
      ) : null}
    </>
  );
}
