// The core's two windows of a drag outside the client: the ghost that carries the face, and the
// frame around the window under the pointer.
import { useEffect, useState } from "preact/hooks";
import { invoke, useBridgeEvent } from "../core/bridge";
import { AgentFace, agentColour } from "../desktop/avatars";
import { t } from "../i18n";
import "./drag.css";

export interface GhostAgent {
  castId: string;
  name: string;
  mood: string | null;
}

export interface GhostTarget {
  kind: string;
  app: string | null;
}

// Angles (degrees) of the ten sparks of a burst.
export const SPARK_ANGLES = [-160, -138, -118, -100, -84, -66, -46, -24, 200, 340] as const;

export function sparks(): Array<{ angle: number; distance: number; delayMs: number }> {
  return SPARK_ANGLES.map((angle, index) => ({
    angle,
    distance: 50 + (index % 3) * 15,
    delayMs: (index % 4) * 30,
  }));
}

function readAgent(raw: unknown): GhostAgent | null {
  if (typeof raw !== "object" || raw === null) return null;
  const a = raw as Record<string, unknown>;
  if (typeof a["name"] !== "string") return null;
  return {
    castId: typeof a["castId"] === "string" ? a["castId"] : "",
    name: a["name"],
    mood: typeof a["mood"] === "string" ? a["mood"] : null,
  };
}

export function ghostCaption(target: GhostTarget | null, name: string): string | null {
  switch (target?.kind) {
    case "window":
      return target.app ? t("Attach to {app}", { app: target.app }) : t("Attach to this window");
    case "share":
      return t("Share with {name}", { name });
    case "screen":
      return t("Chat with {name} here", { name });
    case "remote":
      return t("Open {name}’s desktop", { name });
    default:
      return null;
  }
}

export function highlightCaption(kind: string, label: string | null, name: string): string {
  if (kind === "window") return label ? t("Attach to {app}", { app: label }) : t("Attach to this window");
  if (kind === "share") return t("Share with {name}", { name });
  return t("Chat with {name} here", { name });
}

function useCarried(): [GhostAgent | null, (a: GhostAgent | null) => void, () => void] {
  const [agent, setAgent] = useState<GhostAgent | null>(null);
  const ask = () =>
    void invoke("agent_ghost_agent").then(
      (answer) => setAgent(readAgent(answer)),
      () => {},
    );
  useEffect(ask, []);
  return [agent, setAgent, ask];
}

export function AgentGhost() {
  const [agent, setAgent] = useCarried();
  const [target, setTarget] = useState<GhostTarget | null>(null);
  const [bursts, setBursts] = useState(0);
  useBridgeEvent<Record<string, unknown>>("agent-ghost", (e) => {
    if (e.source !== null) return;
    const p = e.payload ?? {};
    if (p["phase"] === "carry") {
      setAgent(readAgent(p["agent"]));
      setTarget(null);
      setBursts(0);
    } else if (p["phase"] === "target") {
      setTarget({
        kind: typeof p["kind"] === "string" ? p["kind"] : "",
        app: typeof p["app"] === "string" && p["app"] ? p["app"] : null,
      });
    } else if (p["phase"] === "burst") setBursts((n) => n + 1);
  });
  // The window is there before anything is carried: an empty view, so nothing shows.
  if (!agent) return <div data-vantor-view="agent-ghost" />;
  const caption = bursts === 0 ? ghostCaption(target, agent.name) : null;
  return (
    <div class={`vantor-ghost${bursts > 0 ? " is-burst" : ""}`} data-vantor-view="agent-ghost">
      <div key={bursts} class="vantor-ghost-stage">
        <span class="vantor-ghost-ring" />
        <span class="vantor-ghost-ring is-second" />
        <span class="vantor-ghost-face">
          <AgentFace id={agent.castId} name={agent.name} mood={agent.mood ?? "calm"} size={60} />
        </span>
        {bursts > 0
          ? sparks().map((s) => (
              <span
                key={s.angle}
                class="vantor-ghost-spark"
                style={{
                  "--angle": `${s.angle}deg`,
                  "--distance": `${s.distance}px`,
                  animationDelay: `${s.delayMs}ms`,
                  background: agentColour(agent.castId),
                }}
              />
            ))
          : null}
      </div>
      {caption ? <p class="vantor-ghost-caption">{caption}</p> : null}
    </div>
  );
}

export function AgentHighlight() {
  const [agent, , ask] = useCarried();
  const [shown, setShown] = useState<{ kind: string; label: string | null } | null>(null);
  useBridgeEvent<Record<string, unknown> | null>("agent-highlight", (e) => {
    if (e.source !== null) return;
    const p = e.payload;
    if (!p) {
      setShown(null);
      return;
    }
    ask();
    setShown({
      kind: typeof p["kind"] === "string" ? p["kind"] : "",
      label: typeof p["label"] === "string" && p["label"] ? p["label"] : null,
    });
  });
  if (!shown) return <div data-vantor-view="agent-highlight" />;
  const name = agent?.name || t("Your Agent");
  const colour = agentColour(agent?.castId ?? null);
  const screen = shown.kind !== "window" && shown.kind !== "share";
  return (
    <div
      class={`vantor-highlight${screen ? " is-screen" : ""}`}
      style={{ "--agent-colour": colour }}
      data-vantor-view="agent-highlight"
    >
      <p class="vantor-highlight-caption">{highlightCaption(shown.kind, shown.label, name)}</p>
    </div>
  );
}
