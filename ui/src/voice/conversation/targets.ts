// Where a conversation's words go and where its replies come from: an agent's chat, or a Room.
import { effect, untracked, type ReadonlySignal } from "@preact/signals";
import type { ChatController } from "../../chat/controller";
import type { ChatEntry, ChatThread } from "../../chat/records";
import type { RoomPoster } from "../../rooms/poster";
import type { RoomMember, RoomMessage } from "../../rooms/records";
import type { ReplyText } from "../chunker";
import type { LiveVoiceContext } from "../live/session";
import type { ConversationLoop, VoiceContext } from "./loop";

// A reply and its streamed form share the id of the message they answer, so the chunker
// carries on from where the stream left off instead of starting again.
function replyId(entry: ChatEntry, index: number): string {
  return entry.originMessageId ? `turn:${entry.originMessageId}` : (entry.id ?? `entry:${index}`);
}

export function chatReplies(
  thread: ChatThread | null,
  since: number,
): { replies: ReplyText[]; working: boolean; progress: string | null } {
  if (!thread) return { replies: [], working: false, progress: null };
  const replies: ReplyText[] = [];
  thread.messages.forEach((entry, i) => {
    if (entry.role !== "agent" || entry.ts * 1000 < since || entry.error) return;
    replies.push({ id: replyId(entry, i), text: entry.text, final: true, startedAt: entry.ts * 1000 });
  });
  const working = thread.streaming || thread.mirror !== null;
  if (thread.streaming && thread.liveText) {
    const id = thread.liveOriginMessageId ? `turn:${thread.liveOriginMessageId}` : "live";
    if (!replies.some((r) => r.id === id)) replies.push({ id, text: thread.liveText, final: false });
  }
  const p = thread.liveProgress?.["text"];
  return { replies, working, progress: typeof p === "string" && p.trim() ? p : null };
}

export function chatTarget(chat: ChatController, agentId: string, now: () => number = Date.now) {
  // Queue items of live turns, by the service's message id, for session.withdraw.
  const queued = new Map<string, () => void>();
  return {
    send: (text: string, context: VoiceContext) => chat.sendSpoken(agentId, text, context),
    sendLive: (
      text: string,
      context: LiveVoiceContext,
      originId: string | null,
      onFront?: (front: Record<string, unknown>) => void,
    ) =>
      chat.sendSpoken(agentId, text, context, {
        ...(originId ? { messageId: originId } : {}),
        ...(onFront ? { onFront } : {}),
        onQueued: (withdraw) => {
          if (originId) queued.set(originId, withdraw);
        },
      }),
    withdraw: (messageId: string) => {
      queued.get(messageId)?.();
      queued.delete(messageId);
    },
    contextId: () => chat.thread(agentId)?.contextId ?? null,
    watch: (loop: Pick<ConversationLoop, "replies">) => {
      const since = now();
      return effect(() => {
        const { replies, working, progress } = chatReplies(chat.thread(agentId), since);
        untracked(() => loop.replies(replies, working, progress));
      });
    },
  };
}

// The agent to hear in a Room: its replies are spoken, the others stay in the transcript.
export function roomReplies(
  messages: readonly RoomMessage[],
  since: number,
  hear: string | null,
): ReplyText[] {
  const out: ReplyText[] = [];
  for (const m of messages) {
    if (m.role !== "agent" || typeof m.text !== "string" || m.id === undefined || m.id === null) continue;
    if (typeof m.ts !== "number" || m.ts * 1000 < since) continue;
    const from = m.from_id ?? m.from_agent ?? null;
    if (hear !== null && from !== hear && m.from_agent !== hear) continue;
    out.push({ id: `room:${m.id}`, text: m.text, final: true, startedAt: m.ts * 1000 });
  }
  return out;
}

// A Room post carries only the Room and the text: it has no place for a voice context.
export function roomTarget(
  poster: RoomPoster,
  room?: {
    messages: ReadonlySignal<readonly RoomMessage[]>;
    members: readonly RoomMember[];
    hear: ReadonlySignal<string | null>;
  },
  now: () => number = Date.now,
) {
  const send = (text: string) => poster.postSpoken(text);
  if (!room) return { send };
  const speakers = new Map<string, string>();
  return {
    send,
    watch: (loop: Pick<ConversationLoop, "replies">) => {
      const since = now();
      return effect(() => {
        const messages = room.messages.value;
        const replies = roomReplies(messages, since, room.hear.value);
        for (const m of messages) {
          const from = m.from_id ?? m.from_agent;
          const member = room.members.find((x) => x.id === from || x.display === m.from_agent);
          if (m.id !== undefined && m.id !== null)
            speakers.set(`room:${m.id}`, member?.display || m.from_agent || "");
        }
        untracked(() => loop.replies(replies, false));
      });
    },
    speakerOf: (replyId: string) => speakers.get(replyId) || null,
  };
}
