// Jumping the pane out: the agent's own desktop window opens on what the pane shows, and the
// pane makes way for it once that window is there.
import type { PopOutOptions } from "../desktop/popOut";
import type { WorkbenchTool } from "../frame/paletteItems";
import type { FrameStore } from "../frame/store";
import { workspaceTool } from "../workbench/tabs";

export interface PaneShowing {
  tab: WorkbenchTool;
  // The screen's chosen window and the agent's own app open in the Apps tab, where there are.
  window: number | null;
  app: string | null;
}

// The desktop window shows its screen when no view is named.
export function jumpOutOptions(showing: PaneShowing): PopOutOptions {
  return {
    view: showing.tab === "screen" ? "" : workspaceTool(showing.tab),
    window: showing.window,
    app: showing.app,
  };
}

// True once the window opened and the pane closed.
export async function jumpOut(store: FrameStore, agentId: string, showing: PaneShowing): Promise<boolean> {
  const row = store.agentRoster.rowOf(agentId);
  if (!row) return false;
  const label = await store.desktop.popOut(row.item, {
    castId: row.castId,
    mood: row.status.mood,
    status: row.status.sentence,
    ...jumpOutOptions(showing),
  });
  if (label === null) return false;
  // The person may have moved on to another chat meanwhile: only this agent's pane goes.
  const place = store.place.peek();
  if (place.conversation === agentId && place.tool !== null) store.place.value = { ...place, tool: null };
  return true;
}
