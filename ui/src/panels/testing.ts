// Test helper: what main sends a panel of an agent that is doing nothing, with the fields a
// test cares about.
import type { PanelState } from "./state";

export function panelState(fields: Pick<PanelState, "agentId" | "name"> & Partial<PanelState>): PanelState {
  return {
    messages: [],
    streaming: false,
    liveText: "",
    liveStatus: "",
    queued: 0,
    needs: 0,
    seesView: false,
    ...fields,
  };
}
