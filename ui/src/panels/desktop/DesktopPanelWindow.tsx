// The panel window beside a popped-out agent window: the shared agent panel, opened, closed and
// told about the view by that window.
import { useEffect, useMemo } from "preact/hooks";
import { windowLabel } from "../../core/bridge";
import { AgentPanel } from "../AgentPanel";
import { PanelLink } from "../link";
import { DesktopPanelSide } from "./panelSide";
import "./desktopPanel.css";

export function DesktopPanelWindow({
  agentId,
  host,
  name,
  cast,
}: {
  agentId: string;
  host: string;
  name?: string;
  cast?: string | null;
}) {
  const link = useMemo(() => new PanelLink(agentId, windowLabel()), [agentId]);
  const side = useMemo(() => new DesktopPanelSide(windowLabel(), host), [host]);
  useEffect(() => link.start(), [link]);
  useEffect(() => side.start(), [side]);
  return (
    <div
      class="vantor-desktop-panel"
      data-vantor-view="desktop-panel"
      data-side={side.side.value ?? ""}
      data-open={side.open.value ? "1" : ""}
    >
      <AgentPanel
        agentId={agentId}
        link={link}
        name={name}
        cast={cast}
        view={side.view.value}
        capture={() => side.capture()}
        hostHold={side.held.value}
        opened={side.opened.value}
        onClearPins={() => side.clearPins()}
        onClose={() => side.close()}
      />
    </div>
  );
}
