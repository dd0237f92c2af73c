// The held queue: messages kept back while the agent rests or a turn runs, drained one at a time
// once the thread is idle, and checked against the history before a resend.
import { baseCode, seconds, type ChatCore, type TurnRequest } from "./chatCore";
import { MOVING_CODES, RESTING_CODES, type ChatEntry, type QueuedMessage } from "./records";

export const HELD_RULE_MS = 30 * 60_000;
export const QUEUE_MAX_AGE_S = 2 * 60 * 60;
export const VERIFY_RETRY_MS = 30_000;

export class HeldQueue {
  // Every timer the queue set, so that stopping the chat clears them.
  private readonly drainTimers = new Set<ReturnType<typeof setTimeout>>();
  // Agents whose drain is already due in this microtask.
  private readonly drainScheduled = new Set<string>();
  // Queue item ids being checked against the history.
  private readonly handling = new Set<string>();

  constructor(
    private readonly core: ChatCore,
    private readonly send: (request: TurnRequest) => Promise<unknown>,
  ) {}

  // The last user message's reply failed with a resting code less than 30 minutes ago.
  heldRuleApplies(agentId: string): boolean {
    const thread = this.core.thread(agentId);
    if (!thread) return false;
    const rows = thread.messages;
    let lastUser = -1;
    for (let i = rows.length - 1; i >= 0; i--) {
      if (rows[i]?.role === "user" && !rows[i]?.notice) {
        lastUser = i;
        break;
      }
    }
    if (lastUser < 0) return false;
    const user = rows[lastUser] as ChatEntry;
    if (user.originMessageId && this.core.stopped.has(user.originMessageId)) return false;
    for (let i = rows.length - 1; i > lastUser; i--) {
      const reply = rows[i] as ChatEntry;
      if (reply.role !== "agent") continue;
      if (!RESTING_CODES.has(baseCode(reply.errorCode))) return false;
      return this.core.now() - reply.ts * 1000 < HELD_RULE_MS;
    }
    return false;
  }

  later(run: () => void, ms: number): void {
    const timer = setTimeout(() => {
      this.drainTimers.delete(timer);
      run();
    }, ms);
    this.drainTimers.add(timer);
  }

  scheduleDrain(agentId: string): void {
    if (this.drainScheduled.has(agentId)) return;
    this.drainScheduled.add(agentId);
    queueMicrotask(() => {
      this.drainScheduled.delete(agentId);
      this.drain(agentId);
    });
  }

  private paused(): boolean {
    return this.core.store.drivingScreen.peek() && this.core.store.setupUnderWay.peek();
  }

  drain(agentId: string): void {
    const thread = this.core.thread(agentId);
    if (!thread || thread.historyEvicted || thread.streaming || thread.mirror || this.paused()) return;
    // Held because the agent rests: the queue waits until the rule lapses.
    if (this.heldRuleApplies(agentId)) {
      this.drainWhenHeldRuleLapses(agentId);
      return;
    }
    const now = this.core.now();
    const item = thread.queue.find(
      (q) =>
        (q.status === "queued" || (q.status === "unconfirmed" && q.voiceContext == null)) &&
        !this.handling.has(q.id),
    );
    if (!item) return;
    if (item.verify && item.verifyAfter > now) return;
    if (item.verify) {
      void this.verify(agentId, item);
      return;
    }
    const cutoff = this.core.eraseCutoff.get(agentId);
    if (cutoff !== undefined && item.submittedAt < cutoff) {
      this.core.dropRecord(agentId, item.id);
      this.core.dropQueueItem(agentId, item.id);
      return;
    }
    if (item.voiceContext == null && seconds(now) - item.submittedAt >= QUEUE_MAX_AGE_S) {
      this.core.dropRecord(agentId, item.id);
      this.core.patch(agentId, (th) => ({
        queue: th.queue.filter((q) => q.id !== item.id),
        draft: th.draft ? `${th.draft}\n${item.text}` : item.text,
      }));
      return;
    }
    this.core.dropRecord(agentId, item.id);
    this.core.dropQueueItem(agentId, item.id);
    void this.send({
      agentId,
      text: item.text,
      originMessageId: item.id,
      voiceContext: item.voiceContext ?? undefined,
      view: item.view ?? undefined,
      firstSubmittedAt: this.core.firstSubmitted.get(item.id) ?? item.submittedAt,
    });
  }

  // By agent: the timer that drains once the held rule lapses.
  private readonly heldTimer = new Map<string, ReturnType<typeof setTimeout>>();

  private drainWhenHeldRuleLapses(agentId: string): void {
    if (this.heldTimer.has(agentId)) return;
    const thread = this.core.thread(agentId);
    const reply = thread ? [...thread.messages].reverse().find((m) => m.role === "agent") : undefined;
    if (!reply) return;
    const wait = Math.max(0, reply.ts * 1000 + HELD_RULE_MS - this.core.now()) + 10;
    const timer = setTimeout(() => {
      this.heldTimer.delete(agentId);
      this.drainTimers.delete(timer);
      this.drain(agentId);
    }, wait);
    this.heldTimer.set(agentId, timer);
    this.drainTimers.add(timer);
  }

  private async verify(agentId: string, item: QueuedMessage): Promise<void> {
    this.handling.add(item.id);
    let page: readonly ChatEntry[] | null = null;
    let failed = false;
    try {
      page = this.core.options.latestHistory ? await this.core.options.latestHistory(agentId) : [];
    } catch {
      failed = true;
    } finally {
      this.handling.delete(item.id);
    }
    if (!this.core.thread(agentId)?.queue.some((q) => q.id === item.id)) return;
    if (failed) {
      this.core.changeQueueItem(agentId, item.id, { verifyAfter: this.core.now() + VERIFY_RETRY_MS });
      this.later(() => this.drain(agentId), VERIFY_RETRY_MS + 10);
      return;
    }
    const own = this.core.thread(agentId)?.messages ?? [];
    if (delivered(page ?? [], item.id) || delivered(own, item.id)) {
      this.core.dropRecord(agentId, item.id);
      this.core.dropQueueItem(agentId, item.id);
    } else {
      this.core.changeQueueItem(agentId, item.id, { verify: false });
    }
    this.scheduleDrain(agentId);
  }

  dispose(): void {
    for (const timer of this.drainTimers) clearTimeout(timer);
    this.drainTimers.clear();
  }
}

// The message's user row exists, and it has no reply or one that did not fail with a moving code.
export function delivered(rows: readonly ChatEntry[], id: string): boolean {
  const user = rows.some((m) => m.role === "user" && (m.originMessageId === id || m.id === id));
  if (!user) return false;
  const replies = rows.filter((m) => m.role === "agent" && m.originMessageId === id);
  return !replies.length || replies.some((m) => !MOVING_CODES.has(baseCode(m.errorCode)));
}
