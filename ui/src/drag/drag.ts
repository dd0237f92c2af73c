// Carrying an agent by its face: inside the window onto a Room, out of it onto the desktop or
// another application's window. Outside, the core's ghost window carries the face, or, where
// there is none, the core tracks the pointer and frames the window under it.
import { currentWindow, invoke, type Position } from "../core/bridge";
import { agentColour } from "../desktop/avatars";
import { HostAgent } from "../desktop/popOut";
import { t } from "../i18n";

export const DRAG_START_PX = 6;
export const SCROLL_ZONE_PX = 36;
export const SCROLL_STEP_PX = 8;
export const SCROLL_EVERY_MS = 16;
export const HOVER_AFTER_MS = 80;
export const CHIP_END_MS = 220;
export const SWALLOW_MAX_MS = 1_500;
const FRAME_FALLBACK_MS = 32;

export interface DragAgent {
  castId: string;
  name: string;
  mood: string | null;
  // The agent's service name; none for agents that cannot be dropped on Rooms.
  fleetName: string | null;
  share: boolean;
}

export type DragOutcome =
  | { kind: "target"; key: string }
  | { kind: "pop-out"; at: Position | null }
  | { kind: "this-computer"; at: Position | null; attach: number | null }
  | { kind: "share"; generation: number }
  | { kind: "none" };

export interface DragOptions {
  popOut: boolean;
  onTarget?(key: string): void;
  onPopOut?(at: Position | null): void;
  onThisComputer?(at: Position | null, attach: number | null): void;
  onShare?(generation: number): void;
  // This computer's agent, asked at most every 30 s.
  host?: HostAgent;
}

const hostAgent = new HostAgent();
let running = false;

export function dragRunning(): boolean {
  return running;
}

// Whether the agent is the one this computer's Host runs; a slow or failed lookup is no.
export async function isHostAgent(fleetName: string | null, host: HostAgent = hostAgent): Promise<boolean> {
  if (!fleetName) return false;
  const name = await host.name().catch(() => null);
  return name !== null && name.toLowerCase() === fleetName.toLowerCase();
}

function readDrop(raw: unknown): { target: string; generation: number | null } | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r["target"] !== "string") return null;
  return { target: r["target"], generation: typeof r["generation"] === "number" ? r["generation"] : null };
}

function dropElementAt(x: number, y: number): HTMLElement | null {
  const under = document.elementFromPoint(x, y);
  return (under?.closest("[data-agent-drop]") as HTMLElement | null) ?? null;
}

export function startAgentDrag(press: PointerEvent, agent: DragAgent, options: DragOptions): void {
  if (press.button !== 0 || press.ctrlKey || press.pointerType === "touch" || running) return;
  const source = press.currentTarget as HTMLElement | null;
  if (!source) return;
  const pointerId = press.pointerId;
  const origin = { x: press.clientX, y: press.clientY };
  let started = false;
  let ended = false;
  let chip: HTMLElement | null = null;
  let marked: HTMLElement | null = null;
  let scrollTimer: ReturnType<typeof setInterval> | null = null;
  let frame: number | null = null;
  let frameTimer: ReturnType<typeof setTimeout> | null = null;
  let pendingMove: { x: number; y: number } | null = null;
  let last = { x: origin.x, y: origin.y, screenX: press.screenX, screenY: press.screenY };
  let mode: "ghost" | "hover" | null | "pending" = "pending";
  let away = false;
  let ghostShown = false;
  let tracking = false;
  let hoverTimer: ReturnType<typeof setTimeout> | null = null;
  let scale = window.devicePixelRatio || 1;
  let hostMatch: Promise<boolean> | null = null;
  const body = document.body;

  const inside = (x: number, y: number) =>
    x >= 0 && y >= 0 && x < window.innerWidth && y < window.innerHeight;

  const swallow = (e: Event) => {
    e.preventDefault();
    e.stopPropagation();
  };
  const stopSwallowing = () => window.removeEventListener("click", swallow, true);

  const ghostEnd = (outcome: "burst" | null) => {
    void invoke("agent_ghost_end", { outcome }).catch(() => {});
  };

  const mark = (x: number, y: number) => {
    const next = agent.fleetName && inside(x, y) ? dropElementAt(x, y) : null;
    if (next === marked) return;
    marked?.classList.remove("is-drop-target");
    next?.classList.add("is-drop-target");
    marked = next;
  };

  const autoScroll = (x: number, y: number) => {
    const list = document.querySelector<HTMLElement>("[data-agent-drag-scroll]");
    let step = 0;
    if (list) {
      const r = list.getBoundingClientRect();
      if (x >= r.left && x <= r.right) {
        if (y >= r.top && y < r.top + SCROLL_ZONE_PX) step = -SCROLL_STEP_PX;
        else if (y <= r.bottom && y > r.bottom - SCROLL_ZONE_PX) step = SCROLL_STEP_PX;
      }
    }
    if (scrollTimer !== null) clearInterval(scrollTimer);
    scrollTimer = null;
    if (!list || step === 0) return;
    scrollTimer = setInterval(() => {
      list.scrollTop += step;
      mark(last.x, last.y);
    }, SCROLL_EVERY_MS);
  };

  const hover = () => {
    if (hoverTimer !== null) return;
    hoverTimer = setTimeout(() => {
      hoverTimer = null;
      if (ended || mode !== "hover") return;
      const text = {
        attach: agent.share
          ? t("Share with {name}", { name: agent.name })
          : t("Attach to {app}", { app: "" }),
        screen: t("Chat with {name} here", { name: agent.name }),
        colour: agentColour(agent.castId),
      };
      void invoke("agent_drag_hover", { text }).catch(() => {});
    }, HOVER_AFTER_MS);
  };

  const outside = () => {
    if (mode === "ghost") {
      if (!away) {
        away = true;
        chip?.classList.add("is-away");
        ghostShown = true;
        void invoke("agent_ghost_show", { agent: { ...agent } }).catch(() => {
          ghostShown = false;
          if (mode === "ghost") mode = null;
        });
      }
      pendingMove = { x: last.screenX, y: last.screenY };
      if (frame === null) {
        const send = () => {
          if (frame !== null) cancelAnimationFrame(frame);
          if (frameTimer !== null) clearTimeout(frameTimer);
          if (frameTimer !== null) clearTimeout(frameTimer);
          frame = null;
          frameTimer = null;
          const at = pendingMove;
          pendingMove = null;
          if (at && ghostShown && !ended) void invoke("agent_ghost_move", at).catch(() => {});
        };
        frame = requestAnimationFrame(send);
        // A page whose window is not drawing gets no frames; the ghost still follows.
        frameTimer = setTimeout(send, FRAME_FALLBACK_MS);
      }
    } else if (mode === "hover") {
      if (!away) {
        away = true;
        chip?.classList.add("is-away");
      }
      if (!tracking) {
        tracking = true;
        void invoke("agent_drag_track", { agent: { ...agent } }).catch(() => {
          if (mode === "hover") mode = null;
        });
      }
      hover();
    }
  };

  const backInside = () => {
    if (!away) return;
    away = false;
    chip?.classList.remove("is-away");
    if (ghostShown) {
      ghostShown = false;
      ghostEnd(null);
    }
  };

  const begin = () => {
    started = true;
    running = true;
    const face = (source.querySelector("[data-drag-avatar]") as HTMLElement | null) ?? source;
    const rect = face.getBoundingClientRect();
    chip = face.cloneNode(true) as HTMLElement;
    chip.classList.add("vantor-drag-chip");
    Object.assign(chip.style, {
      position: "fixed",
      left: "0px",
      top: "0px",
      width: `${rect.width}px`,
      height: `${rect.height}px`,
      pointerEvents: "none",
      zIndex: "10000",
    });
    chip.dataset["faceX"] = String(rect.left + rect.width / 2);
    chip.dataset["faceY"] = String(rect.top + rect.height / 2);
    body.appendChild(chip);
    body.classList.add("agent-dragging");
    if (agent.fleetName) body.classList.add("agent-dragging-team");
    try {
      source.setPointerCapture(pointerId);
    } catch {
      // a pointer that is already gone
    }
    window.addEventListener("click", swallow, true);
    if (options.popOut && agent.fleetName) hostMatch = isHostAgent(agent.fleetName, options.host);
    void currentWindow()
      .scaleFactor()
      .then((s) => (scale = s > 0 ? s : scale))
      .catch(() => {});
    void invoke("agent_ghost_supported").then(
      (answer) => (mode = answer === true ? "ghost" : "hover"),
      () => (mode = "hover"),
    );
  };

  const placeChip = (x: number, y: number) => {
    if (!chip) return;
    const w = chip.offsetWidth || parseFloat(chip.style.width) || 0;
    const h = chip.offsetHeight || parseFloat(chip.style.height) || 0;
    chip.style.transform = `translate(${x - w / 2}px, ${y - h / 2}px)`;
  };

  const onMove = (e: PointerEvent) => {
    if (e.pointerId !== pointerId || ended) return;
    last = { x: e.clientX, y: e.clientY, screenX: e.screenX, screenY: e.screenY };
    if (!started) {
      if (Math.hypot(e.clientX - origin.x, e.clientY - origin.y) < DRAG_START_PX) return;
      begin();
    }
    placeChip(e.clientX, e.clientY);
    if (inside(e.clientX, e.clientY)) {
      backInside();
      mark(e.clientX, e.clientY);
      autoScroll(e.clientX, e.clientY);
    } else {
      mark(e.clientX, e.clientY);
      autoScroll(-1, -1);
      outside();
    }
  };

  const finish = (outcome: DragOutcome, byRelease: boolean, burst: boolean) => {
    if (ended) return;
    ended = true;
    removeListeners();
    if (scrollTimer !== null) clearInterval(scrollTimer);
    if (frame !== null) cancelAnimationFrame(frame);
    if (frameTimer !== null) clearTimeout(frameTimer);
    if (hoverTimer !== null) clearTimeout(hoverTimer);
    marked?.classList.remove("is-drop-target");
    body.classList.remove("agent-dragging", "agent-dragging-team");
    // A ghost still out there, or tracking that began, is told the drag is over.
    if (!burst && (ghostShown || tracking)) ghostEnd(null);
    try {
      source.releasePointerCapture(pointerId);
    } catch {
      // released already
    }
    if (byRelease) setTimeout(stopSwallowing, 0);
    else {
      const timer = setTimeout(stopSwallowing, SWALLOW_MAX_MS);
      const next = () => {
        window.removeEventListener("pointerup", next, true);
        clearTimeout(timer);
        setTimeout(stopSwallowing, 0);
      };
      window.addEventListener("pointerup", next, true);
    }
    running = false;
    const piece = chip;
    const done = () => {
      switch (outcome.kind) {
        case "target":
          options.onTarget?.(outcome.key);
          break;
        case "pop-out":
          options.onPopOut?.(outcome.at);
          break;
        case "this-computer":
          options.onThisComputer?.(outcome.at, outcome.attach);
          break;
        case "share":
          options.onShare?.(outcome.generation);
          break;
        case "none":
          break;
      }
    };
    if (!piece) return done();
    if (outcome.kind === "target") {
      piece.classList.add("is-dropped");
      setTimeout(() => {
        piece.remove();
        done();
      }, CHIP_END_MS);
    } else if (outcome.kind === "none") {
      piece.classList.add("is-settling");
      placeChip(Number(piece.dataset["faceX"]), Number(piece.dataset["faceY"]));
      setTimeout(() => piece.remove(), CHIP_END_MS);
    } else {
      piece.remove();
      done();
    }
  };

  const release = async (e: PointerEvent) => {
    const x = e.clientX;
    const y = e.clientY;
    const drop = agent.fleetName && inside(x, y) ? dropElementAt(x, y) : null;
    const key = drop?.getAttribute("data-agent-drop");
    if (key) return finish({ kind: "target", key }, true, false);
    if (inside(x, y) || !options.popOut) return finish({ kind: "none" }, true, false);
    const at = ghostShown ? { x: Math.round(e.screenX * scale), y: Math.round(e.screenY * scale) } : null;
    const asked = ghostShown || tracking;
    const answer = asked ? await invoke("agent_drag_drop").then(readDrop, () => null) : null;
    if (answer?.target === "none") return finish({ kind: "none" }, true, false);
    if (answer?.target === "share" && answer.generation !== null) {
      ghostEnd("burst");
      return finish({ kind: "share", generation: answer.generation }, true, true);
    }
    const here =
      answer && answer.target !== "unknown"
        ? answer.target === "window" || answer.target === "screen"
        : await (hostMatch ?? Promise.resolve(false));
    if (asked) ghostEnd("burst");
    if (here) {
      const attach = answer?.target === "window" ? answer.generation : null;
      return finish({ kind: "this-computer", at, attach }, true, asked);
    }
    return finish({ kind: "pop-out", at }, true, asked);
  };

  const onUp = (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    if (!started) {
      removeListeners();
      return;
    }
    removeListeners();
    void release(e);
  };
  const onCancel = (e: PointerEvent) => {
    if (e.pointerId !== pointerId) return;
    if (!started) return removeListeners();
    finish({ kind: "none" }, false, false);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || !started) return;
    e.preventDefault();
    finish({ kind: "none" }, false, false);
  };

  let listening = true;
  const removeListeners = () => {
    if (!listening) return;
    listening = false;
    window.removeEventListener("pointermove", onMove, true);
    window.removeEventListener("pointerup", onUp, true);
    window.removeEventListener("pointercancel", onCancel, true);
    window.removeEventListener("keydown", onKey, true);
  };
  window.addEventListener("pointermove", onMove, true);
  window.addEventListener("pointerup", onUp, true);
  window.addEventListener("pointercancel", onCancel, true);
  window.addEventListener("keydown", onKey, true);
}
