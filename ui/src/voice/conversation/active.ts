// The voice conversations running in this page, kept apart from the conversation code so that
// signing out or a session's end can stop them without loading it.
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
