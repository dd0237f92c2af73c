// Where the main window is: the open conversation and what shows beside or instead of it.
import type { WorkbenchTool } from "./paletteItems";

export interface Place {
  conversation: string | null;
  // The open agent's computer tool shown beside its chat.
  tool: WorkbenchTool | null;
  room: string | null;
  agenda: boolean;
  apps: boolean;
  needs: boolean;
}

export const NO_PLACE: Place = {
  conversation: null,
  tool: null,
  room: null,
  agenda: false,
  apps: false,
  needs: false,
};
