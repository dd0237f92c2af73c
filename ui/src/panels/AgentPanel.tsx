// The chat surface every kind of panel shows: one agent's conversation as main sends it, and
// a composer whose messages go through main.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { useBridgeEvent } from "../core/bridge";
import { AgentFace } from "../desktop/avatars";
import { Markdown } from "../chat/markdown";
import type { CapturedView } from "../desktop/viewContext";
import { t } from "../i18n";
import { DictationControl } from "../voice/DictationControl";
import { onDragRegionPress } from "./dragRegion";
import { MAIN_LABEL, PANEL_HOLD } from "./events";
import { isViewLabelOf } from "./labels";
import type { PanelLink } from "./link";
import type { PanelState, PanelView } from "./state";
import "./panels.css";
import type { DictationDeps } from "../voice/dictation";

export const FOCUS_AFTER_MS = 120;
// Within this distance of the bottom the list follows new rows.
const STICK_PX = 24;
export const DEFAULT_CHORD = "Alt+Shift+Space";

export interface AgentPanelProps {
  agentId: string;
  link: PanelLink;
  // The fallback until main's first state names the agent.
  name?: string;
  cast?: string | null;
  // What the host shows beside the panel, when it has a view.
  view?: PanelView | null;
  capture?: () => Promise<CapturedView | null>;
  chord?: string | null;
  // Hold-to-talk as the host window's keys drive it.
  hostHold?: boolean;
  // Changes at every opening of a panel that stays mounted while closed.
  opened?: number;
  onClearPins?: () => void;
  // Attached and shared panels: leaving the window, what may be done with it, and asking the
  // agent what to ask about it.
  onDetach?: () => void;
  notes?: ComponentChildren;
  suggest?: (() => Promise<string[]>) | null;
  onClose(): void;
  // Stand-ins for the dictation's voice service, for tests.
  dictation?: Partial<DictationDeps>;
}

function statusLine(state: PanelState | null): string {
  if (state?.streaming) return state.liveStatus || t("Working on it…");
  if (state && state.queued > 0) return t("{count} waiting", { count: state.queued });
  return t("Here with you");
}

function filesLine(count: number): string {
  return t("{count, plural, one {# file · open in Vantor Chat} other {# files · open in Vantor Chat}}", {
    count,
  });
}

export function AgentPanel({
  agentId,
  link,
  name: fallback,
  cast,
  view,
  capture,
  chord,
  hostHold,
  opened,
  onClearPins,
  onDetach,
  notes,
  suggest,
  onClose,
  dictation,
}: AgentPanelProps) {
  const state = link.state.value;
  const name = state?.name || fallback || agentId;
  const [draft, setDraft] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [sendView, setSendView] = useState(true);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const draftNow = useRef(draft);
  draftNow.current = draft;

  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), FOCUS_AFTER_MS);
    return () => clearTimeout(timer);
  }, [opened]);

  useEffect(() => {
    const el = list.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [state]);

  const [holding, setHolding] = useState(false);
  const heldView = useRef<Promise<CapturedView | null> | null>(null);
  const hold = (down: boolean) => {
    if (down === holdingNow.current) return;
    holdingNow.current = down;
    if (down) heldView.current = sendingView && capture ? capture().catch(() => null) : null;
    setHolding(down);
  };
  const holdingNow = useRef(false);
  useEffect(() => {
    if (hostHold !== undefined) hold(hostHold);
  }, [hostHold]);
  useBridgeEvent<{ down?: unknown }>(PANEL_HOLD, (e) => {
    if (e.source !== MAIN_LABEL && !isViewLabelOf(agentId, e.source)) return;
    if (typeof e.payload?.down === "boolean") hold(e.payload.down);
  });
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (e.code !== "Space" || !e.altKey || !e.shiftKey || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      if (!e.repeat) hold(true);
    };
    const up = (e: KeyboardEvent) => {
      if (holdingNow.current && (e.code === "Space" || e.key === "Alt" || e.key === "Shift")) hold(false);
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.key === "j" || e.key === "J") && e.ctrlKey && !e.altKey && !e.shiftKey) {
        e.preventDefault();
        onClose();
      } else if (e.key === "Escape" && !e.defaultPrevented) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const seesView = state?.seesView === true;
  const sendingView = Boolean(view) && seesView && sendView;

  // `held`: the view captured when holding began, which the dictated words go with.
  const send = async (raw: string, held?: CapturedView | null) => {
    const text = raw.trim();
    if (!text) return;
    setError(null);
    setDraft("");
    let captured: CapturedView | null = held ?? null;
    if (held === undefined && sendingView && capture) captured = await capture().catch(() => null);
    const sent = link.send(text, captured);
    if (view && view.pins > 0) onClearPins?.();
    const outcome = await sent;
    if (outcome.ok) return;
    if (!draftNow.current) setDraft(text);
    setError(outcome.error);
  };

  const streaming = state?.streaming === true;
  const showStop = streaming && !draft.trim();
  const messages = state?.messages ?? [];
  const chordText = chord || DEFAULT_CHORD;

  return (
    <section class="vantor-agent-panel" aria-label={name} data-vantor-view="panel" data-vantor-id={agentId}>
      <header class="vantor-agent-panel-header" data-drag-region onPointerDown={(e) => onDragRegionPress(e)}>
        <AgentFace
          id={cast ?? agentId}
          name={name}
          size={30}
          className={streaming ? "is-working" : undefined}
        />
        <div class="vantor-agent-panel-who">
          <strong>
            <bdi>{name}</bdi>
          </strong>
          <span class="vantor-agent-panel-status">{statusLine(state)}</span>
        </div>
        {state && state.needs > 0 ? (
          <span class="vantor-agent-panel-needs" title={t("{name} needs you in Vantor Chat", { name })}>
            {state.needs}
          </span>
        ) : null}
        <button type="button" class="vantor-button vantor-button-ghost" onClick={() => link.openMain()}>
          {t("Open in Vantor Chat")}
        </button>
        {onDetach ? (
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            title={t("Detach from this window")}
            aria-label={t("Detach from this window")}
            onClick={onDetach}
          >
            ⏏
          </button>
        ) : null}
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          aria-label={t("Close the chat")}
          onClick={onClose}
        >
          {t("Close ({shortcut})", { shortcut: "Ctrl+J" })}
        </button>
      </header>
      <div
        class="vantor-agent-panel-body"
        ref={list}
        onScroll={(e) => {
          const el = e.currentTarget;
          stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_PX;
        }}
      >
        {!state ? (
          <p class="vantor-agent-panel-empty">{t("Connecting to the conversation…")}</p>
        ) : !messages.length && !streaming ? (
          <p class="vantor-agent-panel-empty">
            {view
              ? t("Ask {name} about {label}.", { name, label: view.label })
              : t("Ask {name} to do something.", { name })}
          </p>
        ) : null}
        {messages.map((m) => (
          <div
            key={m.key}
            class={`vantor-agent-panel-row is-${m.role}${m.error ? " is-error" : ""}`}
            data-role={m.role}
          >
            {m.role === "agent" ? <Markdown text={m.text} /> : <p>{m.text}</p>}
            {m.chip ? <span class="vantor-agent-panel-chip">{m.chip.label}</span> : null}
            {m.files ? (
              <button type="button" class="vantor-link" onClick={() => link.openMain()}>
                {filesLine(m.files)}
              </button>
            ) : null}
          </div>
        ))}
        {streaming ? (
          <div class="vantor-agent-panel-row is-agent is-live" data-role="live">
            {state?.liveText ? (
              <Markdown text={state.liveText} />
            ) : (
              <p class="vantor-agent-panel-dots">
                <span aria-hidden="true">···</span> {state?.liveStatus || t("Thinking…")}
              </p>
            )}
          </div>
        ) : null}
      </div>
      {view && seesView ? (
        <footer class="vantor-agent-panel-context">
          {sendingView && view.thumb ? <img src={view.thumb} alt="" /> : null}
          <span class="vantor-agent-panel-kicker">
            {sendView ? t("Looking at") : t("Not sending what you see")}
          </span>
          <bdi>{view.label}</bdi>
          {view.pins > 0 ? <span>{t("{pins} pinned", { pins: view.pins })}</span> : null}
          {view.driving ? <span>{t("You’re driving")}</span> : null}
          {view.pins > 0 && onClearPins ? (
            <button type="button" class="vantor-link" onClick={onClearPins}>
              {t("Clear the pins")}
            </button>
          ) : null}
          <button type="button" class="vantor-link" onClick={() => setSendView(!sendView)}>
            {sendView ? t("Don’t send what I’m looking at") : t("Send what I’m looking at")}
          </button>
        </footer>
      ) : null}
      {view && state && !seesView ? (
        <p class="vantor-agent-panel-note">
          {t("{name} can’t see what you’re looking at from here yet. Your words still go.", { name })}
        </p>
      ) : null}
      {notes}
      {suggest && view && state && !streaming && !messages.some((m) => m.chip?.label === view.label) ? (
        <Suggestions suggest={suggest} onPick={setDraft} />
      ) : null}
      {error ? (
        <p class="vantor-agent-panel-error" role="alert">
          {error}
        </p>
      ) : null}
      <form
        class="vantor-agent-panel-composer"
        onSubmit={(e) => {
          e.preventDefault();
          void send(draft);
        }}
      >
        <input
          ref={input}
          class="vantor-field"
          value={draft}
          placeholder={sendingView ? t("Ask {name} about this…", { name }) : t("Message {name}…", { name })}
          onInput={(e) => setDraft(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.shiftKey || e.isComposing) return;
            e.preventDefault();
            void send(draft);
          }}
        />
        {showStop ? (
          <button type="button" class="vantor-button" onClick={() => link.stopTurn()}>
            {t("Stop")}
          </button>
        ) : (
          <button type="submit" class="vantor-button vantor-button-primary" disabled={!draft.trim()}>
            {t("Send")}
          </button>
        )}
      </form>
      <DictationControl
        owner={`${agentId}:panel`}
        context={{ agent: agentId }}
        draft={draft}
        setDraft={setDraft}
        held={holding}
        onHoldStart={() => (heldView.current = sendingView && capture ? capture().catch(() => null) : null)}
        {...(dictation ? { deps: dictation } : {})}
        onHeldText={(text) => {
          const view = heldView.current;
          heldView.current = null;
          void (view ?? Promise.resolve(null)).then((v) => send(text, v));
        }}
      />
      <p class="vantor-agent-panel-hint">
        {view?.canPoint
          ? t("Click to point · hold {chord} to talk", { chord: chordText })
          : t("Hold {chord} to talk", { chord: chordText })}
      </p>
    </section>
  );
}

function Suggestions({ suggest, onPick }: { suggest: () => Promise<string[]>; onPick(text: string): void }) {
  const [asked, setAsked] = useState<"idle" | "busy" | "done">("idle");
  const [list, setList] = useState<string[]>([]);
  const ask = () => {
    setAsked("busy");
    void suggest()
      .catch(() => [])
      .then((found) => {
        setList(found);
        setAsked("done");
      });
  };
  return (
    <div class="vantor-agent-panel-suggest">
      {asked === "done" ? (
        list.length ? (
          list.map((text) => (
            <button
              key={text}
              type="button"
              class="vantor-button vantor-button-ghost"
              onClick={() => onPick(text)}
            >
              {text}
            </button>
          ))
        ) : (
          <p class="vantor-agent-panel-note">{t("No suggestions for this window.")}</p>
        )
      ) : (
        <>
          <button
            type="button"
            class="vantor-button"
            title={t("Looks at this window to suggest what to ask")}
            disabled={asked === "busy"}
            onClick={ask}
          >
            {asked === "busy" ? t("Suggesting…") : t("Suggest")}
          </button>
          <span class="vantor-agent-panel-note">{t("Suggest looks at this window.")}</span>
        </>
      )}
    </div>
  );
}
