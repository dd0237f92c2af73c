// The badge on an attached window's title bar: the agent's face, what it is doing, a short peek
// at a new reply while the chat is tucked away, and the button that opens or tucks it away.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { currentWindow, emitTo, invoke, shellWindow, useBridgeEvent, windowLabel } from "../core/bridge";
import { derivedName } from "../attach/main";
import { AgentFace } from "../desktop/avatars";
import { startAgentDrag } from "../drag/drag";
import { t } from "../i18n";
import { MAIN_LABEL } from "../panels/events";
import { DETACH_EVENT, MOVE_EVENT } from "../attach/main";
import { PanelLink } from "../panels/link";
import { queryValue, HIDE_AFTER_MS } from "../panels/local/anchored";
import { ATTACHMENT_PANEL_EVENT } from "../panels/local/hotkey";
import { BADGE_SIZE, openPanel } from "../panels/local/windows";
import "../panels/local/badge.css";

export const PEEK_MS = 3_500;
export const PEEK_MAX = 90;
export const PEEK_CUT = 88;
export const ACTING_MAX_MS = 4_000;
export const PEEK_WIDTH = 300;
export const PEEK_HEIGHT = 64;

export function peekText(text: string): string {
  const chars = [...text];
  return chars.length > PEEK_MAX ? `${chars.slice(0, PEEK_CUT).join("")}…` : text;
}

export interface BadgeLook {
  gone: boolean;
  waiting: boolean;
  streaming: boolean;
  needs: boolean;
  panelOpen: boolean;
}

export function badgeTitle(name: string, look: BadgeLook): string {
  if (look.gone) return t("{name}, the window closed", { name });
  if (look.waiting) return t("Reattach {name} to this window", { name });
  if (look.streaming) return t("{name}, working", { name });
  if (look.needs) return t("{name} needs you", { name });
  return name;
}

export function badgeButtonLabel(name: string, look: BadgeLook): string {
  if (look.waiting) return badgeTitle(name, look);
  return look.panelOpen
    ? t("Tuck away the chat with {name}", { name })
    : t("Open the chat with {name}", { name });
}

export function AgentBadge({ agentId }: { agentId: string }) {
  const query = useMemo(
    () => ({
      name: queryValue("name") ?? agentId,
      cast: queryValue("cast"),
      mood: queryValue("mood") || undefined,
      panel: queryValue("panel") ?? "",
      reattach: queryValue("reattach") === "1",
      shared: queryValue("shared") === "1",
      window: Number(queryValue("window")) || null,
    }),
    [agentId],
  );
  const label = windowLabel();
  const link = useMemo(() => new PanelLink(agentId, label), [agentId, label]);
  useEffect(() => link.start(), [link]);
  const state = link.state.value;
  const name = state?.name || query.name;

  const [front, setFront] = useState(true);
  const [gone, setGone] = useState(false);
  const [waiting, setWaiting] = useState(query.reattach);
  const [panelOpen, setPanelOpen] = useState(!query.reattach);
  const [actingUntil, setActingUntil] = useState<number | null>(null);
  const [peek, setPeek] = useState<string | null>(null);
  const peekTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastAgentKey = useRef<string | null | undefined>(undefined);

  // The core, main or this badge's own panel speak to it.
  const trusted = (source: string | null) =>
    source === null || source === MAIN_LABEL || source === query.panel;
  useBridgeEvent<{ front?: unknown }>("attachment-front", (e) => {
    if (e.source === null) setFront(e.payload?.front !== false);
  });
  useBridgeEvent("attachment-gone", (e) => {
    if (e.source === null) setGone(true);
  });
  useBridgeEvent<{ open?: unknown }>(ATTACHMENT_PANEL_EVENT, (e) => {
    if (trusted(e.source) && typeof e.payload?.open === "boolean") setPanelOpen(e.payload.open);
  });
  useBridgeEvent<{ until?: unknown }>("attachment-acting", (e) => {
    if (!trusted(e.source) || typeof e.payload?.until !== "number") return;
    const ms = Math.min(ACTING_MAX_MS, Math.max(0, e.payload.until - Date.now()));
    setActingUntil(ms > 0 ? Date.now() + ms : null);
  });
  useEffect(() => {
    if (actingUntil === null) return;
    const timer = setTimeout(() => setActingUntil(null), Math.max(0, actingUntil - Date.now()));
    return () => clearTimeout(timer);
  }, [actingUntil]);
  const acting = actingUntil !== null;

  // A new agent message, not the one already there when the badge first heard, peeks while
  // the chat is tucked away.
  useEffect(() => {
    if (!state) return;
    const last = [...state.messages].reverse().find((m) => m.role === "agent") ?? null;
    const key = last?.key ?? null;
    const first = lastAgentKey.current === undefined;
    if (key === lastAgentKey.current) return;
    lastAgentKey.current = key;
    if (first || !last || panelOpen) return;
    if (peekTimer.current !== null) clearTimeout(peekTimer.current);
    setPeek(peekText(last.text));
    peekTimer.current = setTimeout(() => {
      peekTimer.current = null;
      setPeek(null);
    }, PEEK_MS);
  }, [state]);
  useEffect(() => () => void (peekTimer.current !== null && clearTimeout(peekTimer.current)), []);

  const peekLine = acting ? t("{name} is taking the mouse for a moment · move it to stop", { name }) : peek;
  const peeking = peekLine !== null;
  useEffect(() => {
    const win = currentWindow();
    const [w, h] = peeking ? [PEEK_WIDTH, PEEK_HEIGHT] : [BADGE_SIZE, BADGE_SIZE];
    void win.setSize(w, h).catch(() => {});
  }, [peeking]);

  const streaming = state?.streaming === true;
  const look: BadgeLook = { gone, waiting, streaming, needs: (state?.needs ?? 0) > 0, panelOpen };
  const title = badgeTitle(name, look);
  const buttonLabel = badgeButtonLabel(name, look);

  const click = async () => {
    if (!query.panel) return;
    const panel = shellWindow(query.panel);
    const visible = await invoke<unknown>("plugin:window|is_visible", { label: query.panel }).then(
      (v) => v === true,
      () => panelOpen,
    );
    if (visible) {
      await openPanel(query.panel, false);
      setPanelOpen(false);
      setTimeout(() => void panel.hide().catch(() => {}), HIDE_AFTER_MS);
      return;
    }
    await panel.show().catch(() => {});
    await panel.setFocus().catch(() => {});
    await openPanel(query.panel, true);
    setPanelOpen(true);
    setWaiting(false);
    if (peekTimer.current !== null) clearTimeout(peekTimer.current);
    peekTimer.current = null;
    setPeek(null);
  };

  // Carried off, the badge takes its agent to another window, or off this one.
  const drag = (e: PointerEvent) => {
    const fromWindow = query.window;
    if (gone || waiting || query.shared || !fromWindow) return;
    startAgentDrag(
      e,
      {
        castId: query.cast ?? agentId,
        name,
        mood: query.mood ?? null,
        fleetName: derivedName(agentId),
        share: false,
      },
      {
        popOut: true,
        onThisComputer: (_at, attach) => {
          if (attach === null) {
            if (query.panel) void emitTo(query.panel, DETACH_EVENT, {}).catch(() => {});
            return;
          }
          void emitTo(MAIN_LABEL, MOVE_EVENT, {
            agentId,
            name,
            castId: query.cast ?? agentId,
            mood: query.mood ?? null,
            fromWindow,
            generation: attach,
          }).catch(() => {});
        },
      },
    );
  };

  const classes = [
    "vantor-agent-badge",
    !front || waiting ? "is-dim" : "",
    gone ? "is-gone" : "",
    look.needs ? "is-needs" : "",
    waiting ? "is-waiting" : "",
    peeking ? "is-peeking" : "",
  ]
    .filter(Boolean)
    .join(" ");
  return (
    <div class={classes} title={title} data-vantor-view="badge" data-vantor-id={agentId}>
      <button
        type="button"
        class="vantor-agent-badge-button"
        aria-label={buttonLabel}
        onClick={() => void click()}
        onPointerDown={(e) => drag(e)}
      >
        <span class={`vantor-agent-badge-face${streaming || acting ? " has-ring" : ""}`}>
          <AgentFace id={query.cast ?? agentId} name={name} mood={query.mood} size={34} label={title} />
        </span>
      </button>
      {peekLine !== null ? (
        <p class="vantor-agent-badge-peek" role="status">
          {peekLine}
        </p>
      ) : null}
    </div>
  );
}
