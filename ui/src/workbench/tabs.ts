// The tabs over an agent's computer, which one shows, the pane's title and state word, and the
// full-screen keys.
import type { AgentStatus } from "../agents/availability";
import type { WorkspaceTool } from "../desktop/workspaceGeometry";
import type { WorkbenchTool } from "../frame/paletteItems";
import { t } from "../i18n";

export const DEFAULT_TAB: WorkbenchTool = "files";

const ORDER: readonly WorkbenchTool[] = ["screen", "files", "apps", "agenda", "work", "terminal"];

export function screenTabLabel(viewOnlyReason: string | undefined): string {
  return viewOnlyReason === undefined ? t("Screen") : t("Screen · watch only");
}

export function tabLabel(tool: WorkbenchTool, viewOnlyReason?: string): string {
  switch (tool) {
    case "screen":
      return screenTabLabel(viewOnlyReason);
    case "files":
      return t("Files");
    case "apps":
      return t("Apps");
    case "agenda":
      return t("Agenda");
    case "work":
      return t("Work");
    case "terminal":
      return t("Terminal");
  }
}

// In order; the terminal only while developer tools are shown.
export function workbenchTabs(developerTools: boolean): WorkbenchTool[] {
  return ORDER.filter((tool) => tool !== "terminal" || developerTools);
}

// The tab the pane shows for the place's tool: a terminal without developer tools shows the
// screen, as switching them off does.
export function currentTab(tool: WorkbenchTool | null, developerTools: boolean): WorkbenchTool {
  if (tool === null) return DEFAULT_TAB;
  if (tool === "terminal" && !developerTools) return "screen";
  return tool;
}

// The tab's name where it leaves the page (stored placement, presence).
export function workspaceTool(tool: WorkbenchTool): WorkspaceTool {
  if (tool === "screen") return "desktop";
  if (tool === "agenda") return "scheduled";
  return tool;
}

export function paneTitle(tool: WorkbenchTool, cardName: string): string {
  return tool === "agenda"
    ? t("{cardName}’s agenda", { cardName })
    : t("{cardName}’s computer", { cardName });
}

export function stateWord(status: AgentStatus): string {
  switch (status.state) {
    case "working":
      return t("In use");
    case "offline":
      return t("Off");
    case "asleep":
      return t("Asleep");
    default:
      return t("Ready");
  }
}

type KeyLike = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

// What a key does to the pane: F11 or Ctrl+Command+F toggle full screen on the screen tab or
// while full; Escape leaves it.
export function fullScreenKey(
  event: KeyLike,
  state: { tab: WorkbenchTool; full: boolean },
): "toggle" | "leave" | null {
  const f11 = event.key === "F11" && !event.ctrlKey && !event.metaKey && !event.altKey;
  const chord =
    event.ctrlKey &&
    event.metaKey &&
    !event.altKey &&
    (event.code === "KeyF" || event.key.toLowerCase() === "f");
  if ((f11 || chord) && (state.tab === "screen" || state.full)) return "toggle";
  if (event.key === "Escape" && state.full) return "leave";
  return null;
}

export function fullScreenShortcut(apple: boolean): string {
  return apple ? "⌃⌘F" : "F11";
}
