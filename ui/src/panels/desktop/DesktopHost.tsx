// The chat side of a popped-out agent window: its registration with main, the panel (its own
// window, or inside this one), the edge handle with its peek, the window's keys and the pins.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { subscribe, type Position } from "../../core/bridge";
import { AgentFace } from "../../desktop/avatars";
import { addPin, type Pin } from "../../desktop/viewContext";
import { t } from "../../i18n";
import { AgentPanel } from "../AgentPanel";
import { PanelLink } from "../link";
import { DesktopPanelHost, type InlineSizing } from "./host";
import {
  captureView,
  desktopKeyAction,
  panelViewOf,
  peekText,
  PEEK_MS,
  PIN_DRAG_PX,
  pinOfGesture,
  pinPressAllowed,
  targetKey,
  THUMB_EVERY_MS,
  THUMB_LONGEST,
  THUMB_QUALITY,
  type DesktopStage,
} from "./hostView";
import "./desktopPanel.css";

export const AGENT_HOTKEY_EVENT = "agent-hotkey";
const CHORD = "Ctrl+J";

export interface DesktopHostInputs {
  connected: boolean;
  error: string | null;
  live: boolean;
  tool: { key: string; label: string } | null;
  // The agent's window shown, null for the whole screen.
  window: number | null;
  driving: boolean;
}

export interface DesktopHostProps {
  agentId: string;
  name: string;
  cast: string;
  mood: string;
  // This window's label.
  label: string;
  sizing: InlineSizing;
  stage: DesktopStage;
  inputs: DesktopHostInputs;
}

interface PinDrag {
  pointerId: number;
  start: Position;
  at: { x: number; y: number };
  distance: number;
}

const isRtl = () => document.documentElement.dir === "rtl";

export function DesktopHost({ agentId, name, cast, mood, label, sizing, stage, inputs }: DesktopHostProps) {
  const link = useMemo(() => new PanelLink(agentId, label), [agentId, label]);
  useEffect(() => link.start(), [link]);
  const state = link.state.value;
  const seesView = state?.seesView === true;
  const [pins, setPins] = useState<Pin[]>([]);
  const [thumb, setThumb] = useState<string | null>(null);
  const [drag, setDrag] = useState<PinDrag | null>(null);
  const [, relayout] = useState(0);
  const pointer = useRef<Position | null>(null);

  // The handlers below run outside renders and read the latest of everything from here.
  const now = useRef({ inputs, pins, seesView, stage });
  now.current = { inputs, pins, seesView, stage };

  const host = useMemo(
    () =>
      new DesktopPanelHost({
        agentId,
        name,
        cast,
        mood,
        label,
        rtl: isRtl,
        sizing,
        capture: () => {
          const { inputs: i, pins: p, stage: s } = now.current;
          const at = pointer.current;
          return captureView({
            agentName: name,
            tool: i.tool,
            window: i.window,
            windows: s.windows(),
            driving: i.driving,
            pins: p,
            pointer: at ? s.toTarget(at) : null,
            snapshot: (longest, quality) => s.snapshot(longest, quality),
          });
        },
        clearPins: () => setPins([]),
      }),
    [agentId, label],
  );
  useEffect(() => host.start(), [host]);
  const side = host.side.value;
  const open = side !== null;

  // Pins mark one target for an agent that sees them.
  const target = targetKey(inputs);
  useEffect(() => setPins([]), [target, seesView]);

  useEffect(() => {
    if (!open || !inputs.live || inputs.tool) return;
    const snap = () => {
      try {
        const next = now.current.stage.snapshot(THUMB_LONGEST, THUMB_QUALITY);
        if (next) setThumb(next);
      } catch {
        // the last thumbnail stays
      }
    };
    snap();
    const timer = setInterval(snap, THUMB_EVERY_MS);
    return () => clearInterval(timer);
  }, [open, inputs.live, inputs.tool?.key]);

  const view = panelViewOf({
    agentName: name,
    tool: inputs.tool,
    window: inputs.window,
    windows: stage.windows(),
    connected: inputs.connected,
    error: inputs.error,
    live: inputs.live,
    driving: inputs.driving,
    seesView,
    pins,
    thumb,
  });
  useEffect(() => host.setView(view));

  // Keys before the page: the stage or a field must not eat them.
  useEffect(() => {
    const hold = (down: boolean, again: boolean) => {
      host.setHolding(down, again);
      if (down) void host.open();
    };
    const onKey = (e: KeyboardEvent) => {
      const action = desktopKeyAction(e, {
        driving: now.current.inputs.driving,
        open: host.side.peek() !== null,
        holding: host.holding.peek(),
      });
      if (action === null) return;
      if (action === "release") {
        host.setHolding(false);
        return;
      }
      e.preventDefault();
      e.stopPropagation();
      if (action === "toggle") void host.toggle();
      else if (action === "hold") hold(true, true);
    };
    const offHotkey = subscribe<{ down?: unknown }>(AGENT_HOTKEY_EVENT, (e) => {
      // Only the core sends it.
      if (e.source !== null && e.source !== undefined) return;
      const down = e.payload?.down;
      if (down === false) host.setHolding(false);
      else if (down === true && !(now.current.inputs.driving && host.side.peek() === null)) hold(true, true);
    });
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKey, true);
    return () => {
      offHotkey();
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKey, true);
    };
  }, [host]);

  // Where the mouse last was inside the window, for the pointer of a captured view.
  useEffect(() => {
    const moved = (e: MouseEvent) => (pointer.current = { x: e.clientX, y: e.clientY });
    const left = () => (pointer.current = null);
    const resized = () => relayout((n) => n + 1);
    document.addEventListener("mousemove", moved, true);
    document.documentElement.addEventListener("mouseleave", left);
    window.addEventListener("resize", resized);
    return () => {
      document.removeEventListener("mousemove", moved, true);
      document.documentElement.removeEventListener("mouseleave", left);
      window.removeEventListener("resize", resized);
    };
  }, []);

  // The pin gesture: the presses it takes never reach the remote computer.
  useEffect(() => {
    let active: PinDrag | null = null;
    let swallowClick = false;
    const stop = (e: Event) => {
      e.preventDefault();
      e.stopPropagation();
    };
    const down = (e: PointerEvent) => {
      const c = now.current;
      const allowed = pinPressAllowed(
        e,
        {
          open: host.side.peek() !== null,
          live: c.inputs.live,
          tool: c.inputs.tool !== null,
          seesView: c.seesView,
          driving: c.inputs.driving,
        },
        { width: window.innerWidth, height: window.innerHeight },
      );
      if (!allowed) return;
      const at = c.stage.toTarget({ x: e.clientX, y: e.clientY });
      if (!at) return;
      stop(e);
      active = { pointerId: e.pointerId, start: { x: e.clientX, y: e.clientY }, at, distance: 0 };
      setDrag(active);
    };
    const move = (e: PointerEvent) => {
      if (!active || e.pointerId !== active.pointerId) return;
      stop(e);
      const distance = Math.hypot(e.clientX - active.start.x, e.clientY - active.start.y);
      active = { ...active, distance };
      setDrag(active);
    };
    const up = (e: PointerEvent) => {
      if (!active || e.pointerId !== active.pointerId) return;
      stop(e);
      const done = active;
      active = null;
      swallowClick = true;
      setDrag(null);
      const distance = Math.hypot(e.clientX - done.start.x, e.clientY - done.start.y);
      const gesture = pinOfGesture(distance, now.current.stage.pixelsPerUnit());
      setPins((p) => addPin(p, done.at, gesture.area ? gesture.radius : null));
    };
    const cancel = (e: PointerEvent) => {
      if (!active || e.pointerId !== active.pointerId) return;
      active = null;
      setDrag(null);
    };
    const mouse = (e: MouseEvent) => {
      if (active) stop(e);
      else if (e.type === "click" && swallowClick) {
        swallowClick = false;
        stop(e);
      }
    };
    const options = { capture: true };
    window.addEventListener("pointerdown", down, options);
    window.addEventListener("pointermove", move, options);
    window.addEventListener("pointerup", up, options);
    window.addEventListener("pointercancel", cancel, options);
    for (const type of ["mousedown", "mousemove", "mouseup", "click"])
      window.addEventListener(type, mouse as EventListener, options);
    return () => {
      window.removeEventListener("pointerdown", down, options);
      window.removeEventListener("pointermove", move, options);
      window.removeEventListener("pointerup", up, options);
      window.removeEventListener("pointercancel", cancel, options);
      for (const type of ["mousedown", "mousemove", "mouseup", "click"])
        window.removeEventListener(type, mouse as EventListener, options);
    };
  }, [host]);

  const handleShown = !open && inputs.connected && inputs.error === null;
  return (
    <>
      {!inputs.tool ? <PinMarks pins={pins} drag={drag} stage={stage} /> : null}
      {handleShown ? (
        <EdgeHandle
          link={link}
          name={name}
          face={cast || agentId}
          mood={mood}
          onOpen={() => void host.open()}
        />
      ) : null}
      {side === "inline" ? (
        <aside class="vantor-desktop-inline-panel" data-vantor-view="desktop-inline-panel">
          <AgentPanel
            agentId={agentId}
            link={link}
            name={name}
            cast={cast || null}
            view={view}
            capture={() => host.capture()}
            hostHold={host.holding.value}
            onClearPins={() => setPins([])}
            onClose={() => void host.close()}
          />
        </aside>
      ) : null}
    </>
  );
}

function PinMarks({
  pins,
  drag,
  stage,
}: {
  pins: readonly Pin[];
  drag: PinDrag | null;
  stage: DesktopStage;
}) {
  const unit = stage.pixelsPerUnit();
  return (
    <div class="vantor-desktop-pins" aria-hidden={pins.length ? undefined : "true"}>
      {pins.map((pin) => {
        const at = stage.fromTarget(pin);
        if (!at) return null;
        const radius = pin.r !== undefined ? pin.r * unit : 0;
        return (
          <span
            key={pin.n}
            class={radius > 0 ? "vantor-desktop-pin is-area" : "vantor-desktop-pin"}
            title={t("Pin {0}", { 0: pin.n })}
            data-pin={pin.n}
            style={{ left: `${at.x}px`, top: `${at.y}px`, "--pin-radius": `${radius}px` }}
          >
            {pin.n}
          </span>
        );
      })}
      {drag && drag.distance > PIN_DRAG_PX ? (
        <span
          class="vantor-desktop-pin-drag"
          style={{
            left: `${drag.start.x}px`,
            top: `${drag.start.y}px`,
            "--pin-radius": `${drag.distance}px`,
          }}
        />
      ) : null}
    </div>
  );
}

function EdgeHandle({
  link,
  name,
  face,
  mood,
  onOpen,
}: {
  link: PanelLink;
  name: string;
  face: string;
  mood: string;
  onOpen(): void;
}) {
  const state = link.state.value;
  const [peek, setPeek] = useState<string | null>(null);
  const seen = useRef<string | null | undefined>(undefined);
  const peekTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastAgent = state ? [...state.messages].reverse().find((m) => m.role === "agent") : undefined;
  // undefined until main's first state; null while the agent has said nothing.
  const lastKey = state ? (lastAgent?.key ?? null) : undefined;
  useEffect(() => {
    if (lastKey === undefined) return;
    const before = seen.current;
    seen.current = lastKey;
    // What was there when the handle first heard from main is no news.
    if (before === undefined || lastKey === null || lastKey === before || !lastAgent) return;
    setPeek(peekText(lastAgent.text));
    if (peekTimer.current !== null) clearTimeout(peekTimer.current);
    peekTimer.current = setTimeout(() => {
      peekTimer.current = null;
      setPeek(null);
    }, PEEK_MS);
  }, [lastKey]);
  useEffect(
    () => () => {
      if (peekTimer.current !== null) clearTimeout(peekTimer.current);
    },
    [],
  );
  const status = state && state.needs > 0 ? "needs" : state?.streaming ? "working" : "idle";
  return (
    <div class="vantor-desktop-edge" data-vantor-view="desktop-edge" data-state={status}>
      {peek !== null ? (
        <div class="vantor-desktop-peek" role="status">
          <strong>
            <bdi>{state?.name || name}</bdi>
          </strong>
          <span>{peek}</span>
        </div>
      ) : null}
      <button
        type="button"
        class={`vantor-desktop-edge-handle is-${status}`}
        title={t("Chat with {name} ({chord})", { name, chord: CHORD })}
        aria-label={t("Chat with {name}", { name })}
        onClick={onOpen}
      >
        <AgentFace id={face} name={name} mood={mood} size={26} />
        {status === "working" ? (
          <span class="vantor-desktop-edge-status">{state?.liveStatus || t("Working…")}</span>
        ) : null}
      </button>
    </div>
  );
}
