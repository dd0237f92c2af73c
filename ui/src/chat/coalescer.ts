// Streamed chunks arrive far faster than the screen needs them: they are collected per agent
// and handed on at most once every 50 ms.
export const CHUNK_FLUSH_MS = 50;

export interface ChunkBatch {
  text: string;
  // The latest task id the chunks named, if any.
  taskId: string | null;
  originMessageId: string;
}

export interface ChunkCoalescer {
  add(agentId: string, originMessageId: string, text: string, taskId: string | null): void;
  // Drops what is waiting for the agent (a replacement text or a new task supersedes it).
  discard(agentId: string): void;
  // Hands on what is waiting now.
  flush(agentId: string): void;
  dispose(): void;
}

export function createChunkCoalescer(
  apply: (agentId: string, batch: ChunkBatch) => void,
  ms: number = CHUNK_FLUSH_MS,
): ChunkCoalescer {
  const pending = new Map<
    string,
    { parts: string[]; taskId: string | null; origin: string; timer: ReturnType<typeof setTimeout> }
  >();

  const flush = (agentId: string) => {
    const entry = pending.get(agentId);
    if (!entry) return;
    clearTimeout(entry.timer);
    pending.delete(agentId);
    apply(agentId, { text: entry.parts.join(""), taskId: entry.taskId, originMessageId: entry.origin });
  };

  return {
    add(agentId, originMessageId, text, taskId) {
      const entry = pending.get(agentId);
      if (entry && entry.origin === originMessageId) {
        entry.parts.push(text);
        if (taskId) entry.taskId = taskId;
        return;
      }
      // Chunks of another turn never join the batch of the one before.
      if (entry) flush(agentId);
      pending.set(agentId, {
        parts: [text],
        taskId,
        origin: originMessageId,
        timer: setTimeout(() => flush(agentId), ms),
      });
    },
    discard(agentId) {
      const entry = pending.get(agentId);
      if (!entry) return;
      clearTimeout(entry.timer);
      pending.delete(agentId);
    },
    flush,
    dispose() {
      for (const entry of pending.values()) clearTimeout(entry.timer);
      pending.clear();
    },
  };
}
