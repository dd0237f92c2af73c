// "Talk with {name}" and the voice panel: what the voice is doing, what was said, and its controls.
import type { Signal } from "@preact/signals";
import { useEffect, useMemo, useState } from "preact/hooks";
import { msg, t } from "../../i18n";
import { spokenLanguage } from "../chooser";
import type { VoiceRequestContext } from "../requests";
import { conversationOwner } from "./active";
import { VoiceConversation, type ConversationOptions, type VoiceRun } from "./conversation";
import type { LoopPhase } from "./loop";
import "./voice.css";

const PHASES: Record<LoopPhase, ReturnType<typeof msg>> = {
  connecting: msg("Getting ready"),
  listening: msg("Listening"),
  hearing: msg("Listening"),
  transcribing: msg("Transcribing your words"),
  working: msg("Preparing a reply"),
  speaking: msg({
    id: "voice.phase.speaking",
    message: "Speaking",
    comment:
      "Voice conversation state while the Agent's reply is spoken aloud (not the spoken-language label).",
  }),
  paused: msg("Voice paused"),
};

function hintOf(loop: VoiceRun): string {
  switch (loop.phase.value) {
    case "speaking":
      return t("You can interrupt me anytime.");
    case "working":
      return t("Your Agent is working. You can keep talking or open the chat.");
    case "connecting":
    case "listening":
      return loop.you.value
        ? t("Your words and responses appear here.")
        : t("Speak naturally. I’ll take it from here.");
    default:
      return t("Your words and responses appear here.");
  }
}

export interface TalkControlProps {
  // One per chat or Room: a new owner ends the old conversation.
  owner: string;
  name: string;
  context: VoiceRequestContext | null;
  inRoom?: boolean;
  disabled?: boolean;
  target: Pick<ConversationOptions, "send" | "watch" | "speakerOf" | "sendLive" | "withdraw" | "contextId">;
  // Rooms: the Agent whose replies are spoken.
  listen?: { agents: readonly { id: string; display: string }[]; hear: Signal<string | null> };
  // Brings the person back to the conversation's text while the voice goes on.
  onOpenChat?: () => void;
  // Stand-ins for tests.
  deps?: Partial<ConversationOptions>;
}

export function TalkControl({
  owner,
  name,
  context,
  inRoom = false,
  disabled,
  target,
  listen,
  onOpenChat,
  deps,
}: TalkControlProps) {
  const conversation = useMemo(
    () =>
      new VoiceConversation({
        owner: conversationOwner(owner),
        context,
        inRoom,
        ...target,
        language: () => spokenLanguage().choices.peek()?.language ?? null,
        ...deps,
      }),
    [owner],
  );
  useEffect(() => () => conversation.end(), [conversation]);
  const state = conversation.state.value;
  if (state === "idle" || state === "choosing") {
    return (
      <button
        type="button"
        class="vantor-button vantor-button-ghost vantor-voice-talk"
        disabled={disabled || state === "choosing"}
        onClick={() => void conversation.start()}
      >
        {t("Talk with {name}", { name })}
      </button>
    );
  }
  return <VoicePanel conversation={conversation} listen={listen} onOpenChat={onOpenChat} />;
}

function ListenTo({ listen }: { listen: NonNullable<TalkControlProps["listen"]> }) {
  if (listen.agents.length < 2) return null;
  return (
    <label class="vantor-voice-listen">
      <span>{t("Listen to")}</span>
      <select
        class="vantor-field"
        aria-label={t("Agent to hear in this Room")}
        value={listen.hear.value ?? ""}
        onChange={(e) => (listen.hear.value = (e.currentTarget as HTMLSelectElement).value || null)}
      >
        {listen.agents.map((a) => (
          <option key={a.id} value={a.id}>
            {a.display || a.id}
          </option>
        ))}
      </select>
    </label>
  );
}

function VoicePanel({
  conversation,
  listen,
  onOpenChat,
}: {
  conversation: VoiceConversation;
  listen: TalkControlProps["listen"];
  onOpenChat: TalkControlProps["onOpenChat"];
}) {
  const [captions, setCaptions] = useState(true);
  const [expanded, setExpanded] = useState(true);
  const loop = conversation.loop.value;
  const failure = conversation.failure.value;
  const phase = loop?.phase.value ?? "paused";
  const paused = phase === "paused";
  const error = failure ?? loop?.error.value ?? null;
  const muted = loop?.muted.value ?? false;
  const word = muted && !paused ? t("Microphone muted") : t(PHASES[phase]);
  const end = (
    <button type="button" class="vantor-button vantor-button-ghost" onClick={() => conversation.end()}>
      {t("End voice conversation. Ongoing Agent work continues.")}
    </button>
  );
  const openChat = (
    <button
      type="button"
      class="vantor-button vantor-button-ghost"
      onClick={() => {
        setExpanded(false);
        onOpenChat?.();
      }}
    >
      {t("Open chat")}
    </button>
  );
  if (!expanded) {
    return (
      <div class="vantor-voice-panel is-compact" role="region" aria-label={t("Voice conversation")}>
        <span class="vantor-voice-phase" role="status">
          {word}
        </span>
        <button type="button" class="vantor-button vantor-button-ghost" onClick={() => setExpanded(true)}>
          {t("Expand voice conversation")}
        </button>
        {end}
      </div>
    );
  }
  return (
    <div
      class="vantor-voice-panel"
      role="region"
      aria-label={t("Voice conversation")}
      onKeyDown={(e) => {
        if (e.key === "Escape") setExpanded(false);
      }}
    >
      <div class="vantor-voice-head">
        <span
          class="vantor-voice-orb"
          aria-hidden="true"
          style={{ transform: `scale(${1 + (loop?.level.value ?? 0) * 0.6})` }}
        />
        <span class="vantor-voice-phase" role="status">
          {word}
        </span>
        {conversation.privateVoice.value ? (
          <span
            class="vantor-voice-private"
            title={t("Your workspace keeps voice private, so it listens, then answers.")}
          >
            {t("Private voice")}
          </span>
        ) : null}
      </div>
      {paused ? (
        <div class="vantor-voice-paused">
          <p class="vantor-voice-error">{error ?? t("Voice couldn’t start")}</p>
          <p>{t("Your conversation is still in the chat.")}</p>
          <button type="button" class="vantor-button" onClick={() => void conversation.start()}>
            {failure ? t("Try again") : t("Resume voice")}
          </button>
          {openChat}
          {end}
        </div>
      ) : loop ? (
        <>
          {loop.you.value ? (
            <p class="vantor-voice-you">{t("You: {text}", { text: loop.you.value })}</p>
          ) : null}
          {captions && loop.caption.value ? <p class="vantor-voice-caption">{loop.caption.value}</p> : null}
          {loop.notice.value ? (
            <p class="vantor-voice-notice" role="status">
              {loop.notice.value}
            </p>
          ) : null}
          <p class="vantor-voice-hint">{hintOf(loop)}</p>
          {listen ? <ListenTo listen={listen} /> : null}
          <div class="vantor-voice-controls">
            <button
              type="button"
              class="vantor-button vantor-button-ghost"
              aria-pressed={muted}
              onClick={() => loop.setMuted(!muted)}
            >
              {muted ? t("Unmute microphone") : t("Mute microphone")}
            </button>
            <button
              type="button"
              class="vantor-button vantor-button-ghost"
              disabled={phase !== "speaking"}
              onClick={() => loop.stopTalking()}
            >
              {t("Stop speaking; keep Agent working")}
            </button>
            <button
              type="button"
              class="vantor-button vantor-button-ghost"
              aria-pressed={captions}
              onClick={() => setCaptions(!captions)}
            >
              {t("Toggle captions")}
            </button>
            {openChat}
            {end}
          </div>
        </>
      ) : null}
    </div>
  );
}
