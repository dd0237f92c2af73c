// The pane model for a component: one per agent, re-rendering on every change, told about the
// tool shown and the window's resizes.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { viewport } from "../desktop/workspaceGeometry";
import { WorkspacePane, type PaneState } from "./pane";

export function useWorkspacePane(
  agentId: string,
  tool: string,
  setupHoldsScreen: boolean,
  mainArea: () => { left: number; right: number } | null,
): { pane: WorkspacePane; state: PaneState } {
  // Read when asked, so the model always sees this render's facts.
  const facts = useRef({ setupHoldsScreen, mainArea });
  facts.current = { setupHoldsScreen, mainArea };
  const pane = useMemo(
    () =>
      new WorkspacePane(agentId, tool, {
        viewport,
        mainArea: () => facts.current.mainArea(),
        setupHoldsScreen: () => facts.current.setupHoldsScreen,
      }),
    // The tool given here only picks the default rectangle when nothing is stored.
    [agentId],
  );
  const [state, setState] = useState(pane.state);
  useEffect(() => {
    setState(pane.state);
    return pane.subscribe(setState);
  }, [pane]);
  useEffect(() => pane.toolChanged(tool), [pane, tool]);
  useEffect(() => {
    const onResize = () => pane.viewportChanged();
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [pane]);
  return { pane, state };
}
