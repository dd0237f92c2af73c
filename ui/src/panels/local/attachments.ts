// Main's list of the native windows its agents ride on, by window id.
import { signal } from "@preact/signals";
import { attachedPanelLabel, badgeLabel } from "../labels";

export interface Attachment {
  agentId: string;
  windowId: number;
  panel: string;
  badge: string;
  shared: boolean;
}

export class AttachmentMap {
  readonly entries = signal<ReadonlyMap<number, Attachment>>(new Map());

  add(agentId: string, windowId: number, shared = false): Attachment {
    const entry = {
      agentId,
      windowId,
      panel: attachedPanelLabel(agentId, windowId),
      badge: badgeLabel(agentId, windowId),
      shared,
    };
    const next = new Map(this.entries.peek());
    next.set(windowId, entry);
    this.entries.value = next;
    return entry;
  }

  remove(windowId: number, agentId?: string): void {
    const entry = this.entries.peek().get(windowId);
    if (!entry || (agentId !== undefined && entry.agentId !== agentId)) return;
    const next = new Map(this.entries.peek());
    next.delete(windowId);
    this.entries.value = next;
  }

  get(windowId: number): Attachment | null {
    return this.entries.peek().get(windowId) ?? null;
  }

  ofAgent(agentId: string): Attachment[] {
    return [...this.entries.peek().values()].filter((a) => a.agentId === agentId);
  }
}
