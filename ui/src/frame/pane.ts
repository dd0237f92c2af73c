// What the main pane shows, in order of precedence (desktop layout, signed in). The needs
// panel lies over whatever this gives.
import type { Place } from "./store";

export type EmptyState = "connecting" | "starting" | "pick" | "none";

export type Pane =
  | { kind: "agenda" }
  | { kind: "apps" }
  | { kind: "now" }
  | { kind: "room"; roomId: string }
  | { kind: "chat"; agentId: string }
  | { kind: "empty"; state: EmptyState };

export interface PaneInput {
  place: Place;
  agents: number;
  connecting: boolean;
  workspaceStarting: boolean;
}

export function paneOf({ place, agents, connecting, workspaceStarting }: PaneInput): Pane {
  if (place.agenda) return { kind: "agenda" };
  if (place.apps) return { kind: "apps" };
  if (place.conversation === null && place.room === null && agents > 0 && !connecting) return { kind: "now" };
  if (place.room !== null) return { kind: "room", roomId: place.room };
  if (place.conversation !== null) return { kind: "chat", agentId: place.conversation };
  if (connecting) return { kind: "empty", state: "connecting" };
  if (agents === 0 && workspaceStarting) return { kind: "empty", state: "starting" };
  return { kind: "empty", state: agents > 0 ? "pick" : "none" };
}
