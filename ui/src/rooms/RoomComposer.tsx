// The Room composer: the draft with mention suggestions, the send button and, for a paused Room,
// the line that says the Agents won't reply.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { signal, type ReadonlySignal } from "@preact/signals";
import { Paperclip } from "lucide-preact";
import { Trans, msg, t } from "../i18n";
import { DictationControl } from "../voice/DictationControl";
import { TalkControl } from "../voice/conversation/VoicePanel";
import { roomTarget } from "../voice/conversation/targets";
import { insertMention, mentionAt, mentionMatches, moveIndex, type MentionQuery } from "./mentions";
import type { RoomPoster } from "./poster";
import type { Known, RoomMember, RoomMessage } from "./records";
import type { RoomLiveState } from "./state";

function roleOf(member: RoomMember, live: RoomLiveState): string {
  if (member.kind === "agent")
    return live.speaker?.speakerId === member.id ? t("Agent · speaking") : t("Agent");
  return live.presence[member.id] === true ? t("Person · here") : t("Person");
}

export interface RoomComposerProps {
  poster: RoomPoster;
  // The Room's own title, empty when it has none.
  roomTitle: string;
  members: readonly RoomMember[];
  selfId: string | null;
  live: RoomLiveState;
  paused: boolean;
  admin: Known;
  onResume: () => void;
  // The transcript, for hearing the Agents' replies in a voice conversation.
  messages?: ReadonlySignal<readonly RoomMessage[]>;
}

export function RoomComposer({
  poster,
  roomTitle,
  members,
  selfId,
  live,
  paused,
  admin,
  onResume,
  messages,
}: RoomComposerProps) {
  const field = useRef<HTMLTextAreaElement>(null);
  // The Agent a voice conversation hears; the Room's first Agent until the person picks one.
  const hear = useMemo(() => signal<string | null>(null), [poster.roomId]);
  const firstAgent = members.find((m) => m.kind === "agent")?.id ?? null;
  useEffect(() => {
    if (hear.peek() === null && firstAgent !== null) hear.value = firstAgent;
  }, [hear, firstAgent]);
  const [query, setQuery] = useState<MentionQuery | null>(null);
  const [index, setIndex] = useState(0);
  const draft = poster.draft.value;
  const suggestions = query ? mentionMatches(query.query, members, selfId) : [];
  const open = query !== null && suggestions.length > 0;

  const look = (el: HTMLTextAreaElement) => {
    const next = mentionAt(el.value, el.selectionStart ?? el.value.length, members);
    setQuery(next);
    if (next?.start !== query?.start || next === null) setIndex(0);
  };

  const pick = (member: RoomMember) => {
    if (!query) return;
    const { draft: next, caret } = insertMention(poster.draft.peek(), query, member);
    poster.edit(next);
    setQuery(null);
    requestAnimationFrame(() => {
      const el = field.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(caret, caret);
    });
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.isComposing) return;
    if (open) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        setIndex((i) => moveIndex(i, e.key === "ArrowDown" ? 1 : -1, suggestions.length));
        return;
      }
      if (e.key === "Enter" || e.key === "Tab") {
        e.preventDefault();
        const member = suggestions[Math.min(index, suggestions.length - 1)];
        if (member) pick(member);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setQuery(null);
        return;
      }
    }
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      setQuery(null);
      void poster.send();
    }
  };

  return (
    <div class="vantor-room-composer">
      {paused ? (
        <p class="vantor-room-paused">
          {t("Paused. Agents won’t reply, but you can still post.")}
          {admin !== false ? (
            <button type="button" class="vantor-button vantor-button-link" onClick={onResume}>
              {t("Resume")}
            </button>
          ) : null}
        </p>
      ) : null}
      {poster.waking.value ? (
        <p class="vantor-room-waking" role="status">
          {t("Waking the Agents in this Room…")}
        </p>
      ) : null}
      {poster.error.value ? (
        <p class="vantor-room-error" role="alert">
          {poster.error.value}
        </p>
      ) : null}
      {open ? (
        <div class="vantor-room-mentions">
          <p class="vantor-room-mentions-title" id="vantor-room-mentions-title">
            {roomTitle ? (
              <Trans
                message={msg("Mention in <0>{roomTitle}</0>")}
                values={{ roomTitle }}
                components={[<strong />]}
              />
            ) : (
              t("Mention in this Room")
            )}
          </p>
          <ul role="listbox" aria-labelledby="vantor-room-mentions-title">
            {suggestions.map((m, i) => (
              <li
                key={m.id}
                role="option"
                aria-selected={i === index}
                class={i === index ? "vantor-room-mention is-active" : "vantor-room-mention"}
                onMouseDown={(e) => {
                  e.preventDefault();
                  pick(m);
                }}
              >
                <span class="vantor-room-mention-name">{m.display || m.id}</span>
                <span class="vantor-room-mention-role">{roleOf(m, live)}</span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      <TalkControl
        owner={`room:${poster.roomId}`}
        name={roomTitle || members.find((m) => m.kind === "agent")?.display || t("Your Agent")}
        context={{ room: poster.roomId }}
        inRoom
        target={roomTarget(poster, messages ? { messages, members, hear } : undefined)}
        listen={{ agents: members.filter((m) => m.kind === "agent"), hear }}
        onOpenChat={() => field.current?.focus()}
      />
      <DictationControl
        owner={`room:${poster.roomId}`}
        context={{ room: poster.roomId }}
        draft={draft}
        setDraft={(text) => (poster.draft.value = text)}
        disabled={poster.posting.value}
      />
      <div class="vantor-room-compose-row">
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          disabled
          aria-label={t("Attach files (not available in Rooms yet)")}
          title={t("Attachments come to Rooms soon")}
        >
          <Paperclip size="1.1em" aria-hidden="true" />
        </button>
        <textarea
          ref={field}
          class="vantor-room-input"
          rows={1}
          value={draft}
          placeholder={roomTitle ? t("Message {roomTitle}", { roomTitle }) : t("Message the Room")}
          aria-label={roomTitle ? t("Message {roomTitle}", { roomTitle }) : t("Message the Room")}
          onInput={(e) => {
            const el = e.currentTarget as HTMLTextAreaElement;
            poster.edit(el.value);
            look(el);
          }}
          onKeyDown={onKeyDown}
          onKeyUp={(e) => {
            if (e.key === "ArrowLeft" || e.key === "ArrowRight" || e.key === "Home" || e.key === "End")
              look(e.currentTarget as HTMLTextAreaElement);
          }}
          onBlur={() => setQuery(null)}
        />
        <button
          type="button"
          class="vantor-button vantor-button-primary"
          disabled={!draft.trim() || poster.posting.value}
          onClick={() => void poster.send()}
        >
          {t("Send to the Room")}
        </button>
      </div>
    </div>
  );
}
