// Window labels of an agent's views, and which of them may speak for the agent.

// Characters a window label cannot hold become "_".
export function labelPart(agentId: string): string {
  return agentId.replace(/[^A-Za-z0-9_-]/g, "_");
}

export function desktopLabel(agentId: string): string {
  return `desktop-${labelPart(agentId)}`;
}

// The desktop panel takes its window's label without the "desktop-" prefix.
export function desktopPanelLabel(desktopWindowLabel: string): string {
  return `panel-${desktopWindowLabel.replace(/^desktop-/, "")}`;
}

export function localPanelLabel(agentId: string): string {
  return `panel-local-${labelPart(agentId)}`;
}

export function attachedPanelLabel(agentId: string, windowId: number | string): string {
  return `panel-attached-${labelPart(agentId)}-${windowId}`;
}

export function badgeLabel(agentId: string, windowId: number | string): string {
  return `badge-${labelPart(agentId)}-${windowId}`;
}

function escaped(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Whether a window with this label is one of the agent's own views. The label of an event's
// sender comes from the shell, so it is the one thing a page cannot forge.
export function isViewLabelOf(agentId: string, label: string | null | undefined): boolean {
  if (typeof label !== "string" || !agentId) return false;
  const part = labelPart(agentId);
  if (label === desktopLabel(agentId) || label === `panel-${part}` || label === localPanelLabel(agentId))
    return true;
  return new RegExp(`^(?:panel-attached|badge)-${escaped(part)}-\\d+$`).test(label);
}
