// Where the main window is: the open conversation and what shows beside or instead of it.
import type { WorkbenchTool } from "./paletteItems";

export interface Place {
  conversation: string | null;
  // The open agent's computer tool shown beside its chat.
  tool: WorkbenchTool | null;
  room: string | null;
  agenda: boolean;
  apps: boolean;
  // The needs-you deck over the pane: its form, and the item it leads with.
  needs: NeedsPlace | null;
}

export type DeckForm = "full" | "panel";

export interface NeedsPlace {
  form: DeckForm;
  first: string | null;
}

export const NO_PLACE: Place = {
  conversation: null,
  tool: null,
  room: null,
  agenda: false,
  apps: false,
  needs: null,
};
