// A panel window: it registers with main as one of the agent's views and shows the shared
// agent panel. A popped-out window's own panel takes its orders from that window; the other
// hosts that place it beside something add their own side.
import { useCallback, useEffect, useMemo } from "preact/hooks";
import { currentWindow, windowLabel } from "../core/bridge";
import { useWindowShare, readPanelQuery } from "../attach/panel";
import { ShareControls } from "../attach/ShareControls";
import { AgentPanel } from "../panels/AgentPanel";
import { DesktopPanelWindow } from "../panels/desktop/DesktopPanelWindow";
import { desktopLabel } from "../panels/labels";
import { PanelLink } from "../panels/link";
import { anchorOf, queryValue, useAnchoredPanel, type Anchor } from "../panels/local/anchored";

export function PanelWindow({ agentId }: { agentId: string }) {
  // A panel whose host is this agent's popped-out window belongs to that window. The query never
  // changes for a window, so the branch a window takes stays the same across renders.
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
  const anchor = anchorOf(queryValue("anchor"));
  if (anchor) return <AnchoredPanelWindow agentId={agentId} anchor={anchor} />;
  return <PlainPanelWindow agentId={agentId} />;
}

function PlainPanelWindow({ agentId }: { agentId: string }) {
  const link = useMemo(() => new PanelLink(agentId, windowLabel()), [agentId]);
  useEffect(() => link.start(), [link]);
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

// This computer's panel, or one riding on a native window.
function AnchoredPanelWindow({ agentId, anchor }: { agentId: string; anchor: Anchor }) {
  const label = windowLabel();
  const link = useMemo(() => new PanelLink(agentId, label), [agentId, label]);
  useEffect(() => link.start(), [link]);
  const query = useMemo(() => readPanelQuery(window.location.search, anchor), [anchor]);
  const share = useWindowShare(agentId, label, query);
  useAnchoredPanel(agentId, label, anchor);
  const name = link.state.value?.name || query.name || agentId;
  const close = useCallback(() => {
    if (share.attached) share.tuckAway();
    else
      void currentWindow()
        .hide()
        .catch(() => {});
  }, [share.attached]);
  return (
    <AgentPanel
      agentId={agentId}
      link={link}
      name={query.name || undefined}
      cast={query.cast || null}
      view={share.view}
      capture={share.capture}
      chord={share.chord}
      onDetach={share.attached ? () => void share.detach() : undefined}
      suggest={share.suggest}
      notes={
        <>
          <ShareControls share={share} name={name} />
          {share.error ? (
            <p class="vantor-agent-panel-error" role="alert">
              {share.error}
            </p>
          ) : null}
        </>
      }
      onClose={close}
    />
  );
}
