// A panel window: it registers with main as one of the agent's views and shows the shared
// agent panel. A popped-out window's own panel takes its orders from that window; the other
// hosts that place it beside something add their own side.
import { useCallback, useEffect, useMemo } from "preact/hooks";
import { currentWindow, windowLabel } from "../core/bridge";
import { AgentPanel } from "../panels/AgentPanel";
import { DesktopPanelWindow } from "../panels/desktop/DesktopPanelWindow";
import { desktopLabel } from "../panels/labels";
import { PanelLink } from "../panels/link";
import { anchorOf, queryValue, useAnchoredPanel } from "../panels/local/anchored";

export function PanelWindow({ agentId }: { agentId: string }) {
  // A panel whose host is this agent's popped-out window belongs to that window.
  const host = queryValue("host");
  if (host !== null && host === desktopLabel(agentId))
    return (
      <DesktopPanelWindow
        agentId={agentId}
        host={host}
        name={queryValue("name") || undefined}
        cast={queryValue("cast") || null}
      />
    );
  return <PlainPanelWindow agentId={agentId} />;
}

function PlainPanelWindow({ agentId }: { agentId: string }) {
  const label = windowLabel();
  const link = useMemo(() => new PanelLink(agentId, label), [agentId, label]);
  useEffect(() => link.start(), [link]);
  const anchor = useMemo(() => anchorOf(queryValue("anchor")), []);
  useAnchoredPanel(agentId, label, anchor);
  // A plain panel hides rather than closes, so the next open is quick and keeps its place.
  const close = useCallback(() => {
    void currentWindow()
      .hide()
      .catch(() => {});
  }, []);
  return (
    <AgentPanel
      agentId={agentId}
      link={link}
      name={queryValue("name") ?? undefined}
      cast={queryValue("cast")}
      onClose={close}
    />
  );
}
