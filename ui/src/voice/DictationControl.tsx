// The composer's dictation control: start and stop, hold to talk, what it is doing, cancel,
// and the language it listens for.
import { useEffect, useMemo } from "preact/hooks";
import { t } from "../i18n";
import { spokenLanguage } from "./chooser";
import { SpokenLanguagePicker } from "./SpokenLanguagePicker";
import { DictationSession, type DictationDeps } from "./dictation";
import type { VoiceRequestContext } from "./requests";
import "./dictation.css";

export interface DictationControlProps {
  // One per conversation: a new owner closes the old dictation and keeps the draft.
  owner: string;
  context: VoiceRequestContext | null;
  draft: string;
  setDraft(text: string): void;
  disabled?: boolean;
  // Held from outside the control (a key chord, another window): down starts, up finishes.
  held?: boolean;
  // What a hold left in the draft once its dictation finished: an outside hold's, or the
  // on-screen "Hold to talk" button's. Without it the words stay in the draft.
  onHeldText?(text: string): void;
  // The on-screen button began a hold.
  onHoldStart?(): void;
  // Stand-ins for tests.
  deps?: Partial<DictationDeps>;
}

function statusText(session: DictationSession): string | null {
  switch (session.phase.value) {
    case "connecting":
      return t("Connecting…");
    case "finishing":
      return t("Finishing…");
    case "reconnecting":
      return t("Reconnecting…");
    case "listening": {
      const left = session.left.value;
      return left === null ? t("Listening live…") : t("Listening live… stops in {left} s", { left });
    }
    default:
      return null;
  }
}

export function DictationControl({
  owner,
  context,
  draft,
  setDraft,
  disabled,
  held,
  onHeldText,
  onHoldStart,
  deps,
}: DictationControlProps) {
  const io = useMemo(() => ({ draft, setDraft }), []);
  io.draft = draft;
  io.setDraft = setDraft;
  const session = useMemo(
    () =>
      new DictationSession({
        owner: `dictation:${owner}`,
        context,
        getDraft: () => io.draft,
        setDraft: (text) => {
          io.draft = text;
          io.setDraft(text);
        },
        languages: () => spokenLanguage().languages(),
        ...deps,
      }),
    [owner],
  );
  useEffect(() => () => session.close(), [session]);
  const hold = useMemo(() => ({ on: false }), []);

  // A draft that dictation did not write was typed.
  useEffect(() => {
    if (session.active && !session.wrote(draft)) session.typed();
  }, [draft, session]);

  const outside = useMemo(() => ({ on: false, done: onHeldText }), []);
  outside.done = onHeldText;
  useEffect(() => {
    if (held === undefined || disabled) return;
    if (held && !outside.on && !session.active) {
      outside.on = true;
      void session.start();
    } else if (!held && outside.on) {
      outside.on = false;
      if (session.active) void session.finish().then(() => outside.done?.(io.draft));
    }
  }, [held, session]);

  const phase = session.phase.value;
  const active = phase !== "idle";
  const status = statusText(session);
  const note = session.error.value ?? session.note.value;
  const press = () => {
    if (session.active) return;
    hold.on = true;
    onHoldStart?.();
    void session.start();
  };
  const release = () => {
    if (!hold.on) return;
    hold.on = false;
    if (session.active) void session.finish().then(() => outside.done?.(io.draft));
  };

  return (
    <div class="vantor-dictation" role="group" aria-label={t("Dictate a message")}>
      <button
        type="button"
        class="vantor-button vantor-button-ghost"
        aria-pressed={active}
        disabled={(disabled && !active) || phase === "finishing"}
        onClick={() => (active ? void session.finish() : void session.start())}
      >
        {active ? t("Stop dictation") : t("Try dictation")}
      </button>
      <button
        type="button"
        class="vantor-button vantor-button-ghost"
        disabled={disabled || (active && !hold.on)}
        onPointerDown={(e) => {
          if (e.button !== 0 || active) return;
          (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
          press();
        }}
        onPointerUp={release}
        onPointerCancel={release}
        onKeyDown={(e) => {
          if (e.key !== " " && e.key !== "Enter") return;
          e.preventDefault();
          if (!e.repeat && !active) press();
        }}
        onKeyUp={(e) => {
          if (e.key === " " || e.key === "Enter") release();
        }}
      >
        {t("Hold to talk")}
      </button>
      {active ? (
        <button type="button" class="vantor-button vantor-button-ghost" onClick={() => session.cancel()}>
          {t("Cancel dictation")}
        </button>
      ) : null}
      {status ? (
        <span class="vantor-dictation-status" role="status">
          {status}
        </span>
      ) : null}
      {note ? (
        <span
          class={
            session.error.value ? "vantor-dictation-note vantor-dictation-failed" : "vantor-dictation-note"
          }
          role="status"
        >
          {note}
        </span>
      ) : null}
      <SpokenLanguagePicker disabled={active} />
    </div>
  );
}
