// The voice conversations running in this page, kept apart from the conversation code so that
// signing out or a session's end can stop them without loading it.
import { signal } from "@preact/signals";

interface Running {
  end(): void;
}

const running = new Set<Running>();

export function noteRunning(conversation: Running): void {
  running.add(conversation);
}

export function noteEnded(conversation: Running): void {
  running.delete(conversation);
}

export function endVoiceConversations(): void {
  for (const c of [...running]) c.end();
}

// The owner a chat's or a Room's conversation goes by.
export function conversationOwner(owner: string): string {
  return `conversation:${owner}`;
}

// When each open conversation began, in seconds, by owner: a chat keeps its newest Talk open
// while one is.
const opened = signal<ReadonlyMap<string, number>>(new Map());

export function noteOpened(owner: string, atSeconds: number): void {
  if (opened.peek().has(owner)) return;
  opened.value = new Map(opened.peek()).set(owner, atSeconds);
}

export function noteClosed(owner: string): void {
  if (!opened.peek().has(owner)) return;
  const next = new Map(opened.peek());
  next.delete(owner);
  opened.value = next;
}

export function openedSince(owner: string): number | null {
  return opened.value.get(owner) ?? null;
}
