// Topics: a fresh conversation context for an agent's chat, with a short while to take it back.
import { t } from "../i18n";
import { seconds, type ChatCore } from "./chatCore";
import type { ChatHistory } from "./history";
import { mergeRows } from "./historyRows";
import { LIVE_RESET, type ChatEntry, type ChatThread } from "./records";

export const TOPIC_UNDO_MS = 10_000;

// What the chat looked like before the new topic, for Undo.
interface BeforeTopic {
  storedContext: string | null;
  topicStart: number | null;
  aside: { rows: ChatEntry[]; more: boolean } | null;
  thread: Pick<
    ChatThread,
    | "contextId"
    | "messages"
    | "historyTail"
    | "topicEarlier"
    | "historyOlderCursor"
    | "historyNewerCursor"
    | "historyHasNewer"
    | "timelineCursor"
    | "timelineHasMore"
    | "historyDirection"
  >;
  queued: ReadonlySet<string>;
  sends: number;
}

const answering = (thread: ChatThread) => thread.streaming || thread.mirror !== null;

export class ChatTopics {
  private readonly starting = new Set<string>();

  constructor(
    private readonly core: ChatCore,
    private readonly history: ChatHistory,
    private readonly submitting: () => ReadonlySet<string>,
  ) {}

  private sends(agentId: string): number {
    return this.core.sendsStarted.get(agentId) ?? 0;
  }

  private stillAnswering(agentId: string): string {
    return t("{name} is still answering, so a new topic wasn’t started.", {
      name: this.core.nameOf(agentId),
    });
  }

  // Whether "Start a new topic" can be chosen now.
  canStart(agentId: string): boolean {
    const thread = this.core.thread(agentId);
    return (
      thread !== null && !thread.streaming && !this.submitting().has(agentId) && !this.starting.has(agentId)
    );
  }

  async start(agentId: string): Promise<void> {
    const thread = this.core.thread(agentId);
    if (!thread || this.starting.has(agentId) || this.submitting().has(agentId)) return;
    if (answering(thread)) {
      this.core.toasts.show({ text: this.stillAnswering(agentId) });
      return;
    }
    const storedContext = this.history.storedContext(agentId);
    const topicStart = this.history.topicStart(agentId);
    const aside = this.history.asideOf(agentId);
    const sends = this.sends(agentId);
    this.starting.add(agentId);
    let answer: unknown;
    try {
      answer = await this.history.setContext(agentId, null, "new_chat");
    } catch (error) {
      this.core.toasts.showError(t("Couldn’t start a new topic."), error);
      return;
    } finally {
      this.starting.delete(agentId);
    }
    const now = this.core.thread(agentId);
    if (!now) return;
    const sent = this.sends(agentId) !== sends;
    if (sent || answering(now)) {
      this.history.settleContext(agentId, now.contextId ?? storedContext, "restore");
      this.core.toasts.show({
        text: sent
          ? t("Your message went into this topic, so a new one wasn’t started.")
          : this.stillAnswering(agentId),
      });
      return;
    }

    const before: BeforeTopic = {
      storedContext,
      topicStart,
      aside: aside ? { rows: [...aside.rows], more: aside.more } : null,
      thread: {
        contextId: now.contextId,
        messages: now.messages,
        historyTail: now.historyTail,
        topicEarlier: now.topicEarlier,
        historyOlderCursor: now.historyOlderCursor,
        historyNewerCursor: now.historyNewerCursor,
        historyHasNewer: now.historyHasNewer,
        timelineCursor: now.timelineCursor,
        timelineHasMore: now.timelineHasMore,
        historyDirection: now.historyDirection,
      },
      queued: new Set(now.queue.map((q) => q.id)),
      sends: this.sends(agentId),
    };
    const contextId = typeof answer === "string" && answer ? answer : null;
    this.history.raiseGeneration(agentId);
    this.history.storeContext(agentId, contextId);
    this.history.writeTopicStart(agentId, seconds(this.core.now()));
    // What the old topic showed stays behind "Show earlier messages".
    this.history.setAsideRows(agentId, {
      rows: mergeRows(aside?.rows ?? [], [...now.messages, ...now.historyTail]),
      more: now.timelineHasMore || (aside?.more ?? false),
    });
    this.core.patch(agentId, () => ({
      ...LIVE_RESET,
      messages: [],
      historyTail: [],
      attachments: [],
      mirror: null,
      mirrorTaskId: null,
      contextId,
      topicEarlier: true,
      historyOlderCursor: null,
      historyNewerCursor: null,
      historyHasNewer: false,
      timelineCursor: null,
      timelineHasMore: false,
      historyError: null,
      historyRetryDirection: null,
      historyDirection: "newer",
    }));
    this.history.afterChange(agentId);
    this.core.toasts.show({
      text: t("Started a new topic"),
      durationMs: TOPIC_UNDO_MS,
      action: { label: t("Undo"), run: () => this.undo(agentId, before) },
    });
  }

  private undo(agentId: string, before: BeforeTopic): void {
    const thread = this.core.thread(agentId);
    if (!thread) return;
    const used =
      thread.messages.some((m) => m.role === "user") ||
      thread.queue.some((q) => !before.queued.has(q.id)) ||
      thread.streaming ||
      this.sends(agentId) !== before.sends;
    if (used) {
      this.core.toasts.show({ text: t("A message was already sent in the new topic, so it stays.") });
      return;
    }
    this.history.raiseGeneration(agentId);
    this.history.storeContext(agentId, before.storedContext);
    this.history.writeTopicStart(agentId, before.topicStart);
    this.history.setAsideRows(agentId, before.aside);
    this.core.patch(agentId, (th) => {
      const tail = mergeRows(before.thread.historyTail, th.historyTail);
      const inTail = new Set(tail.map((m) => m.id).filter((id) => id !== undefined));
      const rows = mergeRows(before.thread.messages, th.messages).filter((m) => !m.id || !inTail.has(m.id));
      return { ...before.thread, messages: rows.sort((a, b) => a.ts - b.ts), historyTail: tail };
    });
    this.history.afterChange(agentId);
    this.history.settleContext(agentId, before.thread.contextId ?? before.storedContext, "restore");
    void this.history.reReadLatest(agentId);
  }
}
