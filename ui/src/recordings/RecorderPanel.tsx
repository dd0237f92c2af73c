// The composer's record control, the recorder panel and the pill over the page while a
// recording runs or saves.
import { Mic } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { msg, t, Trans } from "../i18n";
import { SpokenLanguagePicker } from "../voice/SpokenLanguagePicker";
import { BEHIND_NOTICE_MS, clockText } from "./chunking";
import { recorder, TEXTS, TITLE_MAX, type Recorder, type RecorderState } from "./recorder";
import type { Snapshot } from "./snapshot";
import "./recordings.css";

export const OPEN_ROOM_EVENT = "vantor:open-recording-room";

const STATE_WORDS: Readonly<Record<string, ReturnType<typeof msg>>> = {
  joining: msg("joining"),
  live: msg("live"),
  ending: msg("ending"),
  ended: msg("ended"),
  failed: msg("failed"),
  cancelled: msg("cancelled"),
};

const earlyError = (s: RecorderState) => s.error !== null && !s.captureStarted;
const underWay = (s: RecorderState) =>
  s.phase === "preparing" || s.phase === "recording" || s.phase === "saving";

export function headerText(s: RecorderState): string {
  if (earlyError(s)) return t("Recording could not start");
  if (underWay(s)) return t("Recording conversation");
  if (s.phase === "saved")
    return s.error !== null || s.notice === t(TEXTS.endedEarly)
      ? t("Recording ended early")
      : t("Recording finished");
  return t("Conversation recorder");
}

export function microphoneText(s: RecorderState): string {
  if (earlyError(s)) return t("Microphone off · No speech was recorded");
  if (s.phase === "recording") return t("Microphone on");
  if (s.phase === "saved") {
    if (!s.snapshot?.transcript.length) return t("Microphone off · No speech was transcribed");
    if (s.error !== null) return t("Microphone off · Only the accepted transcript was saved");
    return t("Microphone off · Saved content is in your Room");
  }
  if (s.phase === "interrupted") return t("Microphone off · Transcription stopped");
  if (s.phase === "preparing") return t("Preparing microphone…");
  return t("Microphone off · Finishing transcription and saving");
}

export function pillText(s: RecorderState): string {
  const main =
    s.phase === "saving"
      ? t("Saving recording…")
      : t("Recording {elapsed}", { elapsed: clockText(s.durationMs) });
  return s.backlogMs >= BEHIND_NOTICE_MS ? `${main} ${t("Falling behind")}` : main;
}

function introText(s: RecorderState, rec: Recorder): string {
  if (s.requestedRoomId && !s.usePrivateRoom)
    return t("Your Agent listens quietly. The transcript goes into the requested Room.");
  if (rec.roomId()) return t("Your Agent listens quietly. The transcript goes into this Room.");
  return t("Your Agent listens quietly. The transcript goes into a private Room with you and this Agent.");
}

function Setup({ s, rec }: { s: RecorderState; rec: Recorder }) {
  return (
    <div class="vantor-recorder-setup">
      <p>{introText(s, rec)}</p>
      {s.requestedRoomId && !s.usePrivateRoom ? (
        <button type="button" class="vantor-button vantor-button-link" onClick={() => rec.usePrivateRoom()}>
          {t("Use a new private Room")}
        </button>
      ) : null}
      <label class="vantor-recorder-field">
        {t("Title")}
        <input
          class="vantor-field vantor-recorder-title"
          type="text"
          maxLength={TITLE_MAX}
          value={s.title}
          onInput={(e) => rec.setTitle((e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <SpokenLanguagePicker disabled={false} class="vantor-recorder-field" />
      <p class="vantor-recorder-note">
        {t(
          "Only the transcript is saved. Audio is held in a short memory window for live recognition and review, then discarded. No audio recording is saved.",
        )}
      </p>
      <label class="vantor-recorder-consent">
        <input
          type="checkbox"
          checked={s.consent}
          onChange={(e) => rec.setConsent((e.currentTarget as HTMLInputElement).checked)}
        />
        {t("The people present know and agree to this recording or transcription.")}
      </label>
      {rec.blocked() ? (
        <p class="vantor-recorder-error">
          {t(
            "Finish saving your existing recording before starting another. If another device is still transcribing, return to it.",
          )}
        </p>
      ) : null}
      <button
        type="button"
        class="vantor-button vantor-button-primary vantor-recorder-start"
        disabled={!rec.canStart()}
        onClick={() => void rec.start()}
      >
        {t("Start transcribing")}
      </button>
    </div>
  );
}

function Progress({ s, rec }: { s: RecorderState; rec: Recorder }) {
  const snap = s.snapshot;
  const going = underWay(s) && !earlyError(s);
  const transcripts = snap?.files.filter((f) => f.kind === "transcript") ?? [];
  return (
    <div class="vantor-recorder-progress">
      <p class="vantor-recorder-status">
        <span class="vantor-recorder-clock">{clockText(s.durationMs)}</span>{" "}
        <span class="vantor-recorder-mic">{microphoneText(s)}</span>
      </p>
      {going ? (
        <p class="vantor-recorder-note">
          {s.native
            ? t(
                "Transcription continues with the screen locked. Closing the app discards any speech still waiting to be transcribed. Transcription pauses capture if the connection falls behind.",
              )
            : t(
                "Keep Vantor Chat open (on a phone, keep it on screen). Closing it discards any speech still waiting to be transcribed. Transcription pauses capture if the connection falls behind.",
              )}
        </p>
      ) : null}
      {going && s.backlogMs >= BEHIND_NOTICE_MS ? (
        <p class="vantor-recorder-warning">
          {t(
            "Transcription is {behindSeconds} seconds behind. Check your connection and keep Vantor Chat open.",
            {
              behindSeconds: Math.round(s.backlogMs / 1_000),
            },
          )}
        </p>
      ) : null}
      {going && s.pending > 0 ? (
        <p class="vantor-recorder-pending">
          {t(
            "{0, plural, one{# audio chunk waiting to transcribe.} other{# audio chunks waiting to transcribe.}}",
            { 0: s.pending },
          )}
        </p>
      ) : null}
      {s.phase === "recording" && !s.hearing ? (
        <p class="vantor-recorder-warning">{t(TEXTS.silent)}</p>
      ) : null}
      {snap && (snap.transcript.length || snap.partials.length) ? (
        <div class="vantor-recorder-live" aria-live="polite">
          <span class="vantor-recorder-live-mark">{t("Live")}</span>
          {snap.transcript.map((line, i) => (
            <p key={`t${i}`}>{line}</p>
          ))}
          {snap.partials.map((line, i) => (
            <p key={`p${i}`} class="is-partial">
              {line}
            </p>
          ))}
        </div>
      ) : null}
      <div class="vantor-recorder-actions">
        {s.phase === "recording" ? (
          <button
            type="button"
            class="vantor-button vantor-button-primary"
            onClick={() => void rec.stopCapture()}
          >
            {t("Stop and save")}
          </button>
        ) : null}
        {s.phase === "saving" && s.problem ? (
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            onClick={() => rec.retrySaving()}
          >
            {t("Retry saving")}
          </button>
        ) : null}
        {s.retryable && s.phase !== "saved" ? (
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            onClick={() => void rec.retryStart()}
          >
            {t("Retry starting")}
          </button>
        ) : null}
        {snap && s.phase !== "saved" && s.phase !== "preparing" ? (
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            onClick={() => void rec.finishAccepted()}
          >
            {t("Finish saved transcript…")}
          </button>
        ) : null}
        {s.phase === "saved" && snap?.roomId ? (
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            onClick={() =>
              window.dispatchEvent(new CustomEvent(OPEN_ROOM_EVENT, { detail: { roomId: snap.roomId } }))
            }
          >
            {t("Open transcript in its Room")}
          </button>
        ) : null}
        {s.phase === "saved"
          ? transcripts.map((file, i) => (
              <button
                key={`${file.ref}-${i}`}
                type="button"
                class="vantor-button vantor-button-secondary vantor-recorder-download"
                onClick={() => void rec.download(file)}
              >
                {t("Transcript (.md)")}
              </button>
            ))
          : null}
        {s.phase === "saved" || (s.phase === "idle" && s.error) ? (
          <button type="button" class="vantor-button vantor-button-ghost" onClick={() => rec.reset()}>
            {t("Record another conversation")}
          </button>
        ) : null}
      </div>
    </div>
  );
}

function durationText(ms: number): string {
  return clockText(ms);
}

function Lists({ s, rec }: { s: RecorderState; rec: Recorder }) {
  const open = s.unfinished.filter((u) => u.id !== s.snapshot?.id || !underWay(s));
  return (
    <div class="vantor-recorder-lists">
      {open.length ? (
        <section>
          <h3>{t("Unfinished recordings")}</h3>
          <ul>
            {open.map((u: Snapshot) => (
              <li key={u.id}>
                <button
                  type="button"
                  class="vantor-button vantor-button-link"
                  onClick={() => void rec.resume(u.id)}
                >
                  <Trans
                    message={msg("Resume saving: <0>{recordingTitle}</0>")}
                    values={{ recordingTitle: u.title || u.id }}
                    components={[<em />]}
                  />
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {s.recent.length ? (
        <section>
          <h3>{t("Recent recordings")}</h3>
          <ul class="vantor-recorder-recent">
            {s.recent.map((r) => (
              <li key={r.id}>
                <span class="vantor-recorder-recent-title">{r.title || r.id}</span>{" "}
                <span>{STATE_WORDS[r.state] ? t(STATE_WORDS[r.state]!) : r.state}</span>{" "}
                <span>{durationText(r.durationMs)}</span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <button type="button" class="vantor-button vantor-button-ghost" onClick={() => void rec.refreshLists()}>
        {t("Refresh recordings")}
      </button>
    </div>
  );
}

export function RecorderPanel({ rec }: { rec: Recorder }) {
  const s = rec.state.value;
  if (!s.open) return null;
  const exists = s.phase !== "idle" || s.snapshot !== null || s.error !== null;
  return (
    <section class="vantor-recorder" role="region" aria-label={t("Conversation recorder")}>
      <header class="vantor-recorder-head">
        <div>
          <h2>{headerText(s)}</h2>
          <p class="vantor-recorder-subtitle">
            {s.snapshot?.title || s.title || t("Listen and transcribe continuously")}
          </p>
        </div>
        <button type="button" class="vantor-button vantor-button-ghost" onClick={() => rec.minimize()}>
          {t("Minimize recorder")}
        </button>
      </header>
      {s.error ? <p class="vantor-recorder-error">{s.error}</p> : null}
      {s.problem ? <p class="vantor-recorder-error">{s.problem}</p> : null}
      {s.notice ? <p class="vantor-recorder-notice">{s.notice}</p> : null}
      {exists ? <Progress s={s} rec={rec} /> : <Setup s={s} rec={rec} />}
      <Lists s={s} rec={rec} />
    </section>
  );
}

export function RecorderPill({ rec }: { rec: Recorder }) {
  const s = rec.state.value;
  if (s.phase !== "recording" && s.phase !== "saving") return null;
  return (
    <button type="button" class="vantor-recorder-pill" onClick={() => rec.openPanel()}>
      <span class="vantor-recorder-dot" aria-hidden="true" />
      {pillText(s)}
    </button>
  );
}

// The composer's part: the record control, with the panel and the pill of the page's recorder.
// The agent is the one the service knows; `contextId` the conversation's.
export function ConversationRecorder({
  agent,
  contextId,
  disabled,
  openRoom,
  rec = recorder(),
}: {
  agent: string | null;
  contextId: string | null;
  disabled: boolean;
  openRoom: (roomId: string) => void;
  rec?: Recorder;
}) {
  useEffect(() => rec.bind(agent, contextId), [agent, contextId]);
  useEffect(() => (agent ? rec.watchRequests(agent, contextId) : undefined), [agent, contextId]);
  useEffect(() => () => rec.closeView(), []);
  // The latest opener, for a listener registered once.
  const opener = useRef(openRoom);
  opener.current = openRoom;
  useEffect(() => {
    const onOpen = (event: Event) => {
      const roomId = (event as CustomEvent<{ roomId?: unknown }>).detail?.roomId;
      if (typeof roomId === "string" && roomId) opener.current(roomId);
    };
    window.addEventListener(OPEN_ROOM_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_ROOM_EVENT, onOpen);
  }, []);
  return (
    <>
      <button
        type="button"
        class="vantor-button vantor-button-ghost"
        disabled={disabled || !agent}
        title={t("Record a conversation")}
        aria-label={t("Record a conversation")}
        onClick={() => rec.openPanel()}
      >
        <Mic size="1.125em" aria-hidden="true" />
      </button>
      <RecorderPanel rec={rec} />
      <RecorderPill rec={rec} />
    </>
  );
}
