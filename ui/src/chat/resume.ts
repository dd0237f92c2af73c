// Resuming interrupted turns and asking for a second answer: the candidate of each agent, the
// tests a resume must pass, the service's list of resumable turns and the 15 s round.
import { invoke } from "../core/bridge";
import { isJsonObject } from "../errors/nativeErrors";
import {
  interrupted,
  type ChatCore,
  type ResumeCandidate,
  type ResumeOutcome,
  type TurnRequest,
} from "./chatCore";
import type { HeldQueue } from "./heldQueue";
import {
  cardHasExtension,
  cardStreams,
  TURN_RESUME_EXTENSION,
  type ChatEntry,
  type ChatThread,
} from "./records";

export const RESUME_WINDOW_MS = 30 * 60_000;
export const RESUMABLE_SPACING_MS = 30_000;
export const RESUME_ROUND_MS = 15_000;

export class ResumeTurns {
  // By agent: the turn that may be resumed.
  readonly candidates = new Map<string, ResumeCandidate>();
  // Origins already resumed (or found resumable) once.
  readonly resumed = new Set<string>();

  constructor(
    private readonly core: ChatCore,
    private readonly queue: HeldQueue,
    private readonly send: (request: TurnRequest) => Promise<ResumeOutcome | null>,
  ) {}

  candidate(agentId: string): ResumeCandidate | null {
    return this.candidates.get(agentId) ?? null;
  }

  async attemptResume(agentId: string): Promise<void> {
    const found = this.candidates.get(agentId);
    const thread = this.core.thread(agentId);
    if (!found || !thread || this.resuming.has(agentId)) return;
    const passes = found.opening
      ? this.openingTest(thread, found.origin, found.since)
      : this.interruptionTest(thread, found);
    if (!cardStreams(thread.card) || !cardHasExtension(thread.card, TURN_RESUME_EXTENSION) || !passes) {
      this.candidates.delete(agentId);
      return;
    }
    // A turn under way comes first; the next round tries again.
    if (thread.streaming || thread.mirror || this.core.currentOrigin.has(agentId)) return;
    this.resumed.add(found.origin);
    this.resuming.add(agentId);
    let outcome: ResumeOutcome | null = null;
    try {
      outcome = await this.send({ agentId, text: "", originMessageId: found.origin, resumeOf: found.origin });
    } finally {
      this.resuming.delete(agentId);
    }
    if (outcome !== "retry" && this.candidates.get(agentId)?.origin === found.origin)
      this.candidates.delete(agentId);
  }

  // Agents whose resume is being sent.
  private readonly resuming = new Set<string>();

  // By agent: when the service was last asked (milliseconds).
  private readonly resumableAskedAt = new Map<string, number>();

  private openingTest(thread: ChatThread, origin: string, sentAt: number): boolean {
    if (this.core.now() - sentAt * 1000 >= RESUME_WINDOW_MS) return false;
    const users = thread.messages.filter((m) => m.role === "user" && !m.notice);
    const own = users.find((m) => m.originMessageId === origin);
    if (own) {
      if (users[users.length - 1] !== own) return false;
    } else if (users.some((m) => m.ts > sentAt)) {
      return false;
    }
    return !thread.messages.some(
      (m) => m.role === "agent" && m.originMessageId === origin && !interrupted(m),
    );
  }

  // Asks the service which turns of the open chat can be resumed, at most every 30 s per agent.
  async checkResumable(agentId: string): Promise<void> {
    const thread = this.core.thread(agentId);
    if (!thread || !thread.contextId || !cardHasExtension(thread.card, TURN_RESUME_EXTENSION)) return;
    const at = this.core.now();
    const last = this.resumableAskedAt.get(agentId);
    if (last !== undefined && at - last < RESUMABLE_SPACING_MS) return;
    this.resumableAskedAt.set(agentId, at);
    const scope = this.core.scope();
    let answer: unknown;
    try {
      answer = await invoke("chat_resumable", { agent: this.core.fleetNameOf(agentId) });
    } catch {
      return;
    }
    if (scope !== this.core.scope() || !isJsonObject(answer)) return;
    const stopped = Array.isArray(answer["stopped"])
      ? answer["stopped"].filter((id): id is string => typeof id === "string")
      : [];
    for (const id of stopped) this.markStopped(agentId, id);
    if (stopped.length) this.queue.scheduleDrain(agentId);
    const current = this.core.thread(agentId);
    if (!current) return;
    const turns = Array.isArray(answer["turns"]) ? answer["turns"].filter(isJsonObject) : [];
    for (const turn of turns) {
      const id = turn["message_id"];
      const sentAt = turn["sent_at"];
      if (turn["context_id"] !== current.contextId || typeof id !== "string" || !id) continue;
      if (
        this.resumed.has(id) ||
        this.core.stopped.has(id) ||
        typeof sentAt !== "number" ||
        !Number.isFinite(sentAt)
      )
        continue;
      const since = sentAt > 1e12 ? sentAt / 1000 : sentAt;
      if (!this.openingTest(current, id, since)) continue;
      this.resumed.add(id);
      this.candidates.set(agentId, { origin: id, since, opening: true });
      await this.attemptResume(agentId);
      return;
    }
  }

  // "Don’t continue" under an interrupted reply.
  offersDontContinue(agentId: string, entry: ChatEntry): boolean {
    const thread = this.core.thread(agentId);
    const origin = entry.originMessageId;
    if (!thread || entry.role !== "agent" || !origin || !interrupted(entry) || this.core.stopped.has(origin))
      return false;
    if (
      this.core.now() - entry.ts * 1000 >= RESUME_WINDOW_MS ||
      !cardHasExtension(thread.card, TURN_RESUME_EXTENSION)
    )
      return false;
    for (let i = thread.messages.length - 1; i >= 0; i--) {
      const m = thread.messages[i] as ChatEntry;
      if (m.role === "user" && !m.notice) return m.originMessageId === origin;
    }
    return false;
  }

  dontContinue(agentId: string, origin: string): void {
    const thread = this.core.thread(agentId);
    this.markStopped(agentId, origin);
    const contextId = thread?.contextId;
    if (contextId)
      invoke("stop_chat_turn", { agent: this.core.fleetNameOf(agentId), contextId, messageId: origin }).catch(
        () => {},
      );
    // The offer goes with the mark; a re-render drops it.
    this.core.patch(agentId, (th) => ({ messages: [...th.messages] }));
  }

  // Every 15 s: resume what can be resumed, ask the service when a queue waits, re-read history.
  async resumeRound(): Promise<void> {
    if (this.roundRunning) return;
    this.roundRunning = true;
    try {
      for (const agentId of this.core.store.threads.peek()) {
        const thread = this.core.thread(agentId);
        if (!thread || thread.streaming) continue;
        const recent = thread.messages.some(
          (m) => m.role === "agent" && interrupted(m) && this.core.now() - m.ts * 1000 < RESUME_WINDOW_MS,
        );
        if (!this.candidates.has(agentId) && !recent) continue;
        await this.attemptResume(agentId);
        if (thread.queue.length) await this.checkResumable(agentId);
        if (this.core.options.latestHistory) await this.core.options.latestHistory(agentId).catch(() => null);
      }
    } finally {
      this.roundRunning = false;
    }
  }

  // Whether a round is under way.
  private roundRunning = false;

  private interruptionTest(thread: ChatThread, found: ResumeCandidate): boolean {
    if (this.core.now() - found.since * 1000 >= RESUME_WINDOW_MS) return false;
    const lastUser = [...thread.messages].reverse().find((m) => m.role === "user" && !m.notice);
    if (lastUser?.originMessageId !== found.origin) return false;
    const replies = thread.messages.filter((m) => m.role === "agent" && m.originMessageId === found.origin);
    return replies.some(interrupted) && replies.every(interrupted);
  }

  markStopped(agentId: string, origin: string): void {
    this.core.stopped.add(origin);
    if (this.candidates.get(agentId)?.origin === origin) this.candidates.delete(agentId);
  }

  // "Try a stronger AI" under a reply.
  askSecondAnswer(agentId: string, messageId: string): void {
    const thread = this.core.thread(agentId);
    if (
      !thread ||
      !cardStreams(thread.card) ||
      thread.streaming ||
      thread.mirror ||
      this.core.currentOrigin.has(agentId) ||
      !thread.contextId
    )
      return;
    void this.send({ agentId, text: "", strongerAnswerOf: messageId });
  }
}
