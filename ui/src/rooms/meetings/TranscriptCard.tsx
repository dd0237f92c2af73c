// A Room message holding a live transcript: its segments, status, revision history and the
// corrections a person makes; and the dashed cards of utterances still being spoken.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../core/bridge";
import { describeError, isJsonObject, type JsonObject } from "../../errors/nativeErrors";
import { msg, t, Trans } from "../../i18n";
import type { RoomMessage } from "../records";
import { TRANSCRIPT_EVENT } from "../live";
import type { Partial } from "./reader";

const call = invoke as (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
const str = (v: unknown): string => (typeof v === "string" ? v : "");

export interface Segment {
  id: string;
  speaker: string;
  tentative: boolean;
  text: string;
  edited: boolean;
}

export interface Suggestion {
  segmentId: string;
  field: "speaker" | "text";
  value: string;
  reason: string;
}

export function segmentsOf(live: JsonObject): Segment[] {
  const list = Array.isArray(live["segments"]) ? live["segments"] : [];
  return list.filter(isJsonObject).map((s) => ({
    id: str(s["id"]),
    speaker: str(s["speaker"]),
    tentative: s["attribution"] === "tentative",
    text: str(s["text"]),
    edited: Array.isArray(s["locked"]) && s["locked"].length > 0,
  }));
}

export function suggestionsOf(live: JsonObject): Suggestion[] {
  const list = Array.isArray(live["suggestions"]) ? live["suggestions"] : [];
  return list.filter(isJsonObject).flatMap((s) => {
    const field = s["field"];
    if (field !== "speaker" && field !== "text") return [];
    return [{ segmentId: str(s["segment_id"]), field, value: str(s["value"]), reason: str(s["reason"]) }];
  });
}

// Only what the person changed goes out, beside the version it was read at.
export function correctionBody(
  version: number,
  segment: Segment,
  edit: { speaker: string; text: string },
): JsonObject | null {
  const body: JsonObject = { version, segment_id: segment.id };
  if (edit.text !== segment.text) body["text"] = edit.text;
  if (edit.speaker !== segment.speaker) body["speaker"] = edit.speaker;
  return Object.keys(body).length > 2 ? body : null;
}

export function suggestionBody(version: number, s: Suggestion): JsonObject {
  return { version, segment_id: s.segmentId, [s.field]: s.value };
}

// Sends a correction; the event it answers with goes round as a revision of the transcript.
export async function sendCorrection(roomId: string, eventId: string, body: JsonObject): Promise<void> {
  const answer = await call("transcript_request", { roomId, path: eventId, body });
  const event = isJsonObject(answer) ? answer["event"] : null;
  if (isJsonObject(event))
    window.dispatchEvent(
      new CustomEvent(TRANSCRIPT_EVENT, {
        detail: { type: "room.transcript.revised", room_id: roomId, event },
      }),
    );
}

function statusLine(state: string, version: number): string {
  if (state === "reviewed") return t("Context reviewed · revision {version}", { version });
  if (state === "uncertain") return t("Review suggestions · revision {version}", { version });
  return t("Recognized · revision {version}", { version });
}

function History({ roomId, eventId }: { roomId: string; eventId: string }) {
  const [revisions, setRevisions] = useState<JsonObject[] | null | "failed">(null);
  useEffect(() => {
    let gone = false;
    call("transcript_request", { roomId, path: `${eventId}/history` }).then(
      (answer) => {
        const list = isJsonObject(answer) && Array.isArray(answer["revisions"]) ? answer["revisions"] : [];
        if (!gone) setRevisions(list.filter(isJsonObject));
      },
      () => !gone && setRevisions("failed"),
    );
    return () => {
      gone = true;
    };
  }, [roomId, eventId]);
  if (revisions === "failed") return <p class="vantor-room-error">{t("History is unavailable")}</p>;
  return (
    <ol class="vantor-transcript-history">
      {(revisions ?? []).map((r, i) => (
        <li key={i}>
          <Trans
            message={msg("Revision {revision} · <0>{reason}</0>")}
            values={{ revision: String(r["revision"] ?? ""), reason: str(r["reason"]) }}
            components={[<em />]}
          />
          {segmentsOf(r).map((s) => (
            <p key={s.id}>
              {s.speaker}: {s.text}
            </p>
          ))}
        </li>
      ))}
    </ol>
  );
}

function SegmentRow({
  segment,
  onSave,
  busy,
}: {
  segment: Segment;
  onSave: (edit: { speaker: string; text: string }) => Promise<boolean>;
  busy: boolean;
}) {
  const [edit, setEdit] = useState<{ speaker: string; text: string } | null>(null);
  return (
    <li class="vantor-transcript-segment">
      <strong>{segment.tentative ? `${segment.speaker}?` : segment.speaker}</strong>
      {segment.edited ? (
        <span class="vantor-transcript-edited" title={t("Your corrections take precedence")}>
          {t("Edited by a person")}
        </span>
      ) : null}
      {edit ? (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void onSave(edit).then((done) => done && setEdit(null));
          }}
        >
          <label>
            <span>{t("Speaker")}</span>
            <input
              type="text"
              aria-label={t("Correct speaker")}
              value={edit.speaker}
              onInput={(e) => setEdit({ ...edit, speaker: (e.currentTarget as HTMLInputElement).value })}
            />
          </label>
          <textarea
            aria-label={t("Correct transcript")}
            value={edit.text}
            onInput={(e) => setEdit({ ...edit, text: (e.currentTarget as HTMLTextAreaElement).value })}
          />
          <button type="submit" class="vantor-button vantor-button-primary" disabled={busy}>
            {t("Save correction")}
          </button>
          <button type="button" class="vantor-button vantor-button-secondary" onClick={() => setEdit(null)}>
            {t("Cancel")}
          </button>
        </form>
      ) : (
        <>
          <span class="vantor-transcript-text">{segment.text}</span>
          <button
            type="button"
            class="vantor-button vantor-button-link"
            onClick={() => setEdit({ speaker: segment.speaker, text: segment.text })}
          >
            {t("Correct")}
          </button>
        </>
      )}
    </li>
  );
}

export function TranscriptCard({ roomId, message }: { roomId: string; message: RoomMessage }) {
  const [history, setHistory] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const meta = isJsonObject(message.meta) ? message.meta : {};
  const live = isJsonObject(meta["live_transcript"]) ? meta["live_transcript"] : {};
  const version = typeof live["version"] === "number" ? live["version"] : 0;
  const eventId = message.id === null || message.id === undefined ? "" : String(message.id);
  const segments = segmentsOf(live);

  const send = async (body: JsonObject | null): Promise<boolean> => {
    if (!body) return true;
    setBusy(true);
    setError(null);
    try {
      await sendCorrection(roomId, eventId, body);
      return true;
    } catch (e) {
      setError(describeError(e));
      return false;
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="vantor-transcript">
      <ul>
        {segments.map((s) => (
          <SegmentRow
            key={s.id}
            segment={s}
            busy={busy}
            onSave={(edit) => send(correctionBody(version, s, edit))}
          />
        ))}
      </ul>
      {suggestionsOf(live).map((s, i) => (
        <p key={i} class="vantor-transcript-suggestion">
          <Trans
            message={
              s.field === "speaker"
                ? msg("Suggested speaker: <0>{value}</0>")
                : msg("Suggested text: <0>{value}</0>")
            }
            values={{ value: s.value }}
            components={[<em />]}
          />
          {s.reason ? <span> {s.reason}</span> : null}
          <button
            type="button"
            class="vantor-button vantor-button-link"
            disabled={busy}
            onClick={() => void send(suggestionBody(version, s))}
          >
            {t("Accept correction")}
          </button>
        </p>
      ))}
      <p class="vantor-transcript-status">
        {statusLine(str(live["state"]), version)}{" "}
        <button type="button" class="vantor-button vantor-button-link" onClick={() => setHistory(!history)}>
          {t("History")}
        </button>
      </p>
      {history && eventId ? <History roomId={roomId} eventId={eventId} /> : null}
      {error ? (
        <p class="vantor-room-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}

export function PartialCards({ partials }: { partials: readonly Partial[] }) {
  if (!partials.length) return null;
  return (
    <ul class="vantor-transcript-partials">
      {partials.map((p) => (
        <li key={p.key} class="vantor-transcript-partial">
          <Trans
            message={msg("<0>{speaker}</0> · Live · may change")}
            values={{ speaker: p.speaker }}
            components={[<strong />]}
          />
          <p>
            {p.text}
            <span class="vantor-transcript-cursor" aria-hidden="true" />
          </p>
        </li>
      ))}
    </ul>
  );
}
