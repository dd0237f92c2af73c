// The route to a computer's screen: the local route where the core offers one, else the live
// media viewer. The local route is never offered on this platform, so no local viewer ships;
// an answer still falls back to the live viewer.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../core/bridge";
import { t } from "../../i18n";
import type { LiveTarget } from "../session/session";
import { useInteractionReport } from "./interactions";
import { LiveViewer, type LiveViewerProps } from "./LiveViewer";
import { VIEWER } from "./texts";
import type { RemoteViewer } from "./viewer";

export interface RouteInput {
  agentId?: string | null;
  localAgentName?: string | null;
  hostId?: string | null;
  initialWindow?: number | null;
  setup?: boolean;
  follow?: boolean;
}

// "/a/{name}" gives the agent's name; an id of letters, digits, ".", "_" and "-" is the name.
export function agentNameOf(input: RouteInput): string | null {
  if (input.localAgentName) return input.localAgentName;
  const id = input.agentId ?? "";
  const tail = /\/a\/([^/]+)\/?$/.exec(id);
  if (tail) return decodeURIComponent(tail[1]!);
  return /^[A-Za-z0-9._-]+$/.test(id) ? id : null;
}

export type RouteChoice = "none" | "asking" | "live";

export function liveAtOnce(input: RouteInput): boolean {
  return (input.initialWindow ?? null) !== null || input.setup === true || input.follow === true;
}

export function useRouteChoice(input: RouteInput): RouteChoice {
  const hostId = input.hostId ?? null;
  const agentName = agentNameOf(input);
  const atOnce = liveAtOnce(input);
  const [choice, setChoice] = useState<RouteChoice>(() =>
    !hostId && !agentName ? "none" : atOnce ? "live" : "asking",
  );
  useEffect(() => {
    if (!hostId && !agentName) return setChoice("none");
    if (atOnce) return setChoice("live");
    setChoice("asking");
    let current = true;
    // Without a local viewer an answer leads to the live viewer too.
    invoke("local_desktop_route", { hostId, agentName })
      .catch(() => null)
      .then(() => current && setChoice("live"));
    return () => {
      current = false;
    };
  }, [hostId, agentName, atOnce]);
  return choice;
}

// The live viewer has come to rest: showing the screen, or saying why it does not (no live view
// here, a failure, a stall, a disconnect, a notice, or an encryption refusal).
export function viewerSettled(viewer: RemoteViewer | null): boolean {
  const s = viewer?.session;
  if (!s) return false;
  return s.live.value || s.stalled.value || s.notice.value !== null || s.refused.value !== null;
}

export function RemoteDesktopView({
  hostId,
  agentId,
  name,
  ...rest
}: { hostId?: string | null; agentId?: string | null; name?: string } & RouteInput &
  Partial<Omit<LiveViewerProps, "target" | "name">>) {
  const choice = useRouteChoice({ hostId, agentId, ...rest });
  const [viewer, setViewer] = useState<RemoteViewer | null>(null);
  const target: LiveTarget | null = hostId
    ? { kind: "host", id: hostId }
    : agentId
      ? { kind: "agent", id: agentId }
      : null;
  const report = useInteractionReport(target);
  return (
    <div
      class="vantor-remote-desktop"
      data-vantor-view="remote-desktop"
      data-vantor-id={hostId ?? agentId ?? ""}
    >
      {choice === "asking" ? (
        <p class="vantor-route-status" role="status">
          {t(VIEWER.opening)}
        </p>
      ) : choice === "live" && !viewerSettled(viewer) ? (
        <p class="vantor-route-status" role="status" data-vantor-view="route-status">
          {t(VIEWER.connecting)}
        </p>
      ) : null}
      {choice === "live" && target ? (
        <LiveViewer
          key={`${target.kind}:${target.id}`}
          target={target}
          name={name ?? ""}
          initialWindow={rest.initialWindow}
          follow={rest.follow}
          {...rest}
          onViewer={(v) => {
            setViewer(v);
            rest.onViewer?.(v);
          }}
          onInteraction={(interaction) => {
            report(interaction);
            rest.onInteraction?.(interaction);
          }}
        />
      ) : null}
    </div>
  );
}
