// An agent's chat: the transcript, the running turn and the composer below it.
import { Paperclip } from "lucide-preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { isResting, lifecycleOf } from "../agents/lifecycle";
import { ConsoleRecoveryCard } from "../account/ConsoleRecoveryCard";
import { invoke } from "../core/bridge";
import { useFrame, type FrameStore } from "../frame/store";
import { t } from "../i18n";
import { describeError, isJsonObject } from "../errors/nativeErrors";
import type { ChatController } from "./controller";
import type { Toasts } from "../frame/toasts";
import { errorSentence } from "../errors/errorSentence";
import { ChatHeader } from "./ChatHeader";
import { AllowanceNotice, useAllowance } from "./AllowanceNotice";
import { isBlocked, noticeOf } from "./allowance";
import type { RosterRow } from "../agents/rows";
import { AvailabilityBanner, chatPages, EmptyState, NoAiBlock, ReplyAnnouncer } from "./ChatStates";
import { Markdown } from "./markdown";
import { EngineLine } from "./engineLine";
import { ReplyFiles } from "./FilePreview";
import type { ChatThread, JsonRecord, QueuedMessage } from "./records";
import { drawnRows, rowKey } from "./rows";
import { SearchBar } from "./SearchBar";
import { ChatSearch, HIT_HIGHLIGHT_MS, type SearchResult } from "./search";
import { Transcript } from "./Transcript";
import { SetupCard, SetupControls } from "../setup/SetupCard";
import { ActivityChip, ProgressCard } from "./TurnCards";
import { HelpCard } from "./help/HelpCard";
import "./chat.css";
import { DictationControl } from "../voice/DictationControl";
import { TalkControl } from "../voice/conversation/VoicePanel";
import { chatTarget } from "../voice/conversation/targets";
import { conversationOwner, openedSince } from "../voice/conversation/active";
import { WaitingDock } from "../needs/ChatApprovals";
import { DriveBars } from "../drive/DriveBars";
import { ConversationRecorder } from "../recordings/RecorderPanel";
import { useModal } from "../frame/modal";

export const COMPOSER_MAX_PX = 200;

const chatTalkOwner = (agentId: string) => `chat:${agentId}`;

function nameOf(thread: ChatThread, fallback: string): string {
  const name = thread.card["name"];
  return typeof name === "string" && name.trim() ? name.trim() : fallback;
}

function LiveBody({
  name,
  text,
  voice,
  stopping,
  error,
  engine = null,
}: {
  name: string;
  text: string;
  voice: string;
  stopping: boolean;
  error: string;
  engine?: JsonRecord | null;
}) {
  const pausing = t("Pausing…");
  let presence = null;
  if (!text) {
    if (stopping) presence = <p class="vantor-chat-status">{pausing}</p>;
    else if (voice) presence = <p class="vantor-chat-status">{voice}</p>;
    else
      presence = (
        <span class="vantor-typing" role="img" aria-label={t("{name} is preparing a reply", { name })}>
          <span />
          <span />
          <span />
        </span>
      );
  }
  const failure = error ? errorSentence(error, null, name) : null;
  return (
    <>
      <div class="vantor-chat-author">
        <span class="vantor-chat-name">{name}</span>
      </div>
      {engine ? <EngineLine engine={engine} /> : null}
      {text ? <Markdown text={text} /> : presence}
      {text && stopping ? <p class="vantor-chat-status">{pausing}</p> : null}
      {failure ? (
        <>
          <p class="vantor-chat-text vantor-chat-error">{failure.sentence}</p>
          {failure.detail ? (
            <details class="vantor-chat-collapsed">
              <summary>{t("Details")}</summary>
              <div class="vantor-chat-raw">{failure.detail}</div>
            </details>
          ) : null}
        </>
      ) : null}
    </>
  );
}

function LiveTurn({
  thread,
  name,
  fleetName,
  toasts,
}: {
  thread: ChatThread;
  name: string;
  fleetName: string;
  toasts: Toasts;
}) {
  if (!thread.streaming) return null;
  return (
    <li class="vantor-chat-row is-agent is-live" aria-busy="true">
      <LiveBody
        name={name}
        text={thread.liveText}
        voice={thread.liveVoice}
        stopping={thread.stopping}
        error={thread.liveError}
        engine={thread.liveEngine}
      />
      {thread.liveFiles.length ? (
        <ReplyFiles agentId={thread.id} files={thread.liveFiles} toasts={toasts} />
      ) : null}
      {thread.liveProgress ? <ProgressCard progress={thread.liveProgress} /> : null}
      {thread.liveCapabilityHelp.map((card, i) => (
        <HelpCard
          key={`${String(card["capability_id"])}:${i}`}
          raw={card}
          agentId={thread.id}
          fleetName={fleetName}
          rowOrigin={thread.liveOriginMessageId ?? undefined}
        />
      ))}
      <ActivityChip steps={thread.liveSteps} consults={thread.liveConsults} live />
    </li>
  );
}

const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

// A turn of this chat running on another device.
function MirrorTurn({ thread, name, onStop }: { thread: ChatThread; name: string; onStop: () => void }) {
  const mirror = thread.mirror;
  if (!mirror) return null;
  const stopping = mirror.status === t("stopping…");
  const taskId = mirror.taskId ?? thread.mirrorTaskId;
  return (
    <li class="vantor-chat-row is-agent is-live is-mirror" aria-busy="true">
      <LiveBody
        name={name}
        text={textOf(mirror["text"])}
        voice={textOf(mirror["voice"])}
        stopping={stopping}
        error=""
      />
      {stopping ? <p class="vantor-chat-status">{mirror.status}</p> : null}
      {isJsonObject(mirror["progress"]) ? <ProgressCard progress={mirror["progress"]} /> : null}
      <ActivityChip
        steps={
          Array.isArray(mirror["steps"])
            ? mirror["steps"].filter((s): s is string => typeof s === "string")
            : []
        }
        consults={[]}
        live
      />
      {taskId && !stopping ? (
        <button
          type="button"
          class="vantor-button vantor-button-secondary vantor-chat-stop"
          title={t("Stop")}
          aria-label={t("Stop {name}’s reply", { name })}
          onClick={onStop}
        >
          ■
        </button>
      ) : null}
    </li>
  );
}

function queueLabel(item: QueuedMessage): { mark: string; label: string } {
  switch (item.status) {
    case "unconfirmed":
      return { mark: "⚠", label: t("Delivery not confirmed") };
    case "sending":
      return { mark: "→", label: t("Sending") };
    case "pending_disposition":
      return { mark: "", label: t("Checking delivery") };
    default:
      return { mark: "", label: t("Waiting to send") };
  }
}

function QueueChips({ thread, chat }: { thread: ChatThread; chat: ChatController }) {
  if (!thread.queue.length) return null;
  return (
    <ul class="vantor-chat-queue">
      {thread.queue.map((item) => {
        const { mark, label } = queueLabel(item);
        return (
          <li
            key={item.id}
            class={`vantor-chat-chip is-${item.status}`}
            title={item.reason ? `${item.reason}\n${item.text}` : item.text}
          >
            {item.status === "pending_disposition" ? (
              <span class="vantor-chat-pulse" aria-hidden="true" />
            ) : null}
            {mark ? <span aria-hidden="true">{mark}</span> : null}
            <span>{label}</span>
            <button
              type="button"
              class="vantor-button vantor-button-ghost"
              aria-label={t("Remove queued message: {text}", { text: item.text })}
              onClick={() => chat.removeQueued(thread.id, item.id)}
            >
              ×
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

function AttachmentChips({
  thread,
  chat,
  pending,
}: {
  thread: ChatThread;
  chat: ChatController;
  pending: boolean;
}) {
  if (!thread.attachments.length) return null;
  return (
    <ul class="vantor-chat-attachments">
      {thread.attachments.map((path, i) => (
        <li key={`${path}-${i}`} class="vantor-chat-chip">
          <span>{fileName(path)}</span>
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            disabled={pending}
            aria-label={t("Remove attachment {0}", { 0: fileName(path) })}
            onClick={() =>
              chat.patch(thread.id, (th) => ({ attachments: th.attachments.filter((_, j) => j !== i) }))
            }
          >
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

// The value typed here lives only in this dialog's state and goes when the dialog closes.
export function SecretDialog({
  agentName,
  onStore,
  onClose,
}: {
  agentName: string;
  onStore: (label: string, value: string) => Promise<string | null>;
  onClose: () => void;
}) {
  const [label, setLabel] = useState("");
  const [value, setValue] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const close = () => {
    setValue("");
    setLabel("");
    onClose();
  };
  const store = async () => {
    setBusy(true);
    setError(null);
    const failure = await onStore(label, value);
    setBusy(false);
    if (failure === null) close();
    else setError(failure);
  };
  const modal = useModal<HTMLDivElement>(true, { close });
  return (
    <div class="vantor-dialog-backdrop">
      <div
        class="vantor-dialog vantor-chat-secret"
        role="dialog"
        aria-modal="true"
        aria-labelledby="vantor-secret-title"
        ref={modal}
      >
        <h2 id="vantor-secret-title">{t("Store a secret with {agentName}", { agentName })}</h2>
        <p>
          {t(
            "Sent directly to {agentName}’s vault — the value never appears in the chat, its history, or the transcript. The conversation only shows a reference line with the label.",
            { agentName },
          )}
        </p>
        <label>
          {t("Label")}
          <input
            class="vantor-field"
            type="text"
            value={label}
            placeholder={t("e.g. home server password")}
            onInput={(e) => setLabel((e.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <label>
          {t("Secret")}
          <input
            class="vantor-field"
            type="password"
            autoComplete="off"
            spellcheck={false}
            value={value}
            placeholder={t("the value to store")}
            onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)}
          />
        </label>
        {error ? (
          <p class="vantor-chat-error" role="alert">
            {error}
          </p>
        ) : null}
        <div class="vantor-dialog-actions">
          <button type="button" onClick={close}>
            {t("Cancel")}
          </button>
          <button
            type="button"
            class="primary"
            disabled={busy || !label.trim() || !value}
            onClick={() => void store()}
          >
            {t("Store in vault")}
          </button>
        </div>
      </div>
    </div>
  );
}

function placeholderOf(store: FrameStore, agentId: string, thread: ChatThread, name: string): string {
  const row = store.agentRoster.rowOf(agentId);
  const lifecycle = lifecycleOf(row?.item.agent);
  if (lifecycle && isResting(lifecycle)) return t("{name} is resting. Choose a computer to chat", { name });
  if (row?.needsComputer) return t("{name} needs a computer before you can chat", { name });
  if (row?.noAI)
    return row.item.agent["canChooseAi"] === true
      ? t("Choose how it thinks to chat")
      : t("{name} has no AI yet", { name });
  if (thread.streaming) return t("Add a message");
  return t("Message {name}", { name });
}

export function Composer({ agentId, thread }: { agentId: string; thread: ChatThread }) {
  const store = useFrame();
  const chat = store.chat;
  const area = useRef<HTMLTextAreaElement | null>(null);
  const [secret, setSecret] = useState(false);
  const row = store.agentRoster.rowOf(agentId);
  const name = nameOf(thread, row?.name ?? t("Your Agent"));
  const pending = chat.submitting.value.has(agentId);
  const setupBusy = store.setupUnderWay.value;
  const unable = row?.needsComputer === true || row?.noAI === true;
  const streaming = thread.streaming;
  const hasSomething = thread.draft.trim() !== "" || thread.attachments.length > 0;

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, COMPOSER_MAX_PX)}px`;
  }, [thread.draft]);

  useEffect(() => {
    if (!store.platform.peek().mobile) area.current?.focus();
  }, [agentId]);

  const attach = () => {
    invoke("pick_attachments").then(
      (paths) => {
        const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
        if (list.length) chat.patch(agentId, (th) => ({ attachments: [...th.attachments, ...list] }));
      },
      (error) => chat.toasts.show({ text: describeError(error) }),
    );
  };

  return (
    <div class="vantor-composer">
      <SetupControls store={store} agentId={agentId} />
      {store.drivingScreen.value ? (
        <p class="vantor-composer-note">
          {t("You’re driving {name}’s computer. Give it back when you’re done so {name} can carry on.", {
            name,
          })}{" "}
          <button
            type="button"
            class="vantor-button vantor-button-link"
            onClick={() => (store.drivingScreen.value = false)}
          >
            {t("Give back")}
          </button>
        </p>
      ) : null}
      <QueueChips thread={thread} chat={chat} />
      <AttachmentChips thread={thread} chat={chat} pending={pending} />
      {unable ? null : (
        <TalkControl
          owner={chatTalkOwner(agentId)}
          name={name}
          context={row?.item.fleetName ? { agent: row.item.fleetName } : null}
          target={chatTarget(chat, agentId)}
          disabled={setupBusy}
          onOpenChat={() => area.current?.focus()}
        />
      )}
      {unable ? null : (
        <DictationControl
          owner={`chat:${agentId}`}
          context={row?.item.fleetName ? { agent: row.item.fleetName } : null}
          draft={thread.draft}
          setDraft={(text) => chat.setDraft(agentId, text)}
          disabled={pending || setupBusy}
        />
      )}
      <div class="vantor-composer-box">
        <textarea
          ref={area}
          class="vantor-field vantor-composer-text"
          rows={1}
          value={thread.draft}
          placeholder={placeholderOf(store, agentId, thread, name)}
          aria-label={t("Message {name}", { name })}
          readOnly={pending || setupBusy}
          disabled={unable}
          onInput={(e) => chat.setDraft(agentId, (e.currentTarget as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.shiftKey) return;
            // An input method is still composing: Enter belongs to it.
            if (e.isComposing || e.keyCode === 229) return;
            e.preventDefault();
            void chat.submit(agentId);
          }}
        />
        <div class="vantor-composer-actions">
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            disabled={streaming || unable}
            title={streaming ? t("Attach files once {name} finishes", { name }) : t("Attach files")}
            aria-label={t("Attach files")}
            onClick={attach}
          >
            <Paperclip size="1.125em" aria-hidden="true" />
          </button>
          <ConversationRecorder
            agent={row?.item.fleetName || null}
            contextId={thread.contextId ?? null}
            disabled={unable || setupBusy}
            openRoom={(roomId) => store.openRoom(roomId)}
          />
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            disabled={unable}
            onClick={() => setSecret(true)}
          >
            {t("Store a secret")}
          </button>
          {streaming ? (
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              title={thread.stopping ? t("Stopping") : t("Stop")}
              aria-label={
                thread.stopping ? t("Stopping {name}’s reply", { name }) : t("Stop {name}’s reply", { name })
              }
              disabled={thread.stopping || setupBusy}
              onClick={() => chat.stop(agentId)}
            >
              ■
            </button>
          ) : null}
          <button
            type="button"
            class="vantor-button vantor-button-primary"
            title={streaming ? t("Send (queue or interrupt)") : t("Send")}
            aria-label={streaming ? t("Send, queue, or interrupt") : t("Send message to {name}", { name })}
            disabled={pending || unable || !hasSomething}
            onClick={() => void chat.submit(agentId)}
          >
            ↑
          </button>
        </div>
      </div>
      {secret ? (
        <SecretDialog
          agentName={name}
          onStore={(label, value) => chat.storeSecret(agentId, label, value)}
          onClose={() => setSecret(false)}
        />
      ) : null}
    </div>
  );
}

// Ctrl+F (⌘F) opens the search while no dialog covers the chat.
function isFindKey(e: KeyboardEvent): boolean {
  return (
    (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && (e.key.toLowerCase() === "f" || e.code === "KeyF")
  );
}

const dialogOpen = () => document.querySelector('[role="dialog"], [aria-modal="true"]') !== null;

function useChatSearch(agentId: string, name: () => string) {
  const [search, setSearch] = useState<ChatSearch | null>(null);
  const close = () =>
    setSearch((s) => {
      s?.dispose();
      return null;
    });
  const open = () => setSearch((s) => s ?? new ChatSearch(agentId, name));
  useEffect(() => close, [agentId]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isFindKey(e) || dialogOpen()) return;
      e.preventDefault();
      open();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [agentId]);
  return { search, open, close };
}

// The allowance notice over the availability banner; its reads redraw only these two.
function AllowanceAndBanner({
  store,
  row,
  name,
  hasRows,
}: {
  store: FrameStore;
  row: RosterRow;
  name: string;
  hasRows: boolean;
}) {
  const agentName = row.item.fleetName || row.name;
  const [allowance, setAllowance] = useAllowance(agentName);
  const pages = chatPages(store, row.item.id);
  return (
    <>
      <AllowanceNotice
        name={name}
        agentName={agentName}
        allowance={allowance}
        onReset={setAllowance}
        openPage={(path) => void pages.open({ path, label: t("Change limit") })}
      />
      <AvailabilityBanner
        store={store}
        row={row}
        hasRows={hasRows}
        allowanceBlocked={isBlocked(noticeOf(allowance))}
      />
    </>
  );
}

export function ChatView({ agentId }: { agentId: string }) {
  const store = useFrame();
  const thread = store.agentRoster.threadOf(agentId) as ChatThread | null;
  const dropped = store.attachments.value[agentId];
  const nameNow = useRef("");
  const { search, open: openSearch, close: closeSearch } = useChatSearch(agentId, () => nameNow.current);
  // The row a search hit opened, highlighted for a while.
  const [hit, setHit] = useState<{ key: string; serial: number } | null>(null);
  useEffect(() => {
    if (!hit) return;
    const timer = setTimeout(() => setHit(null), HIT_HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [hit?.serial]);
  useEffect(() => setHit(null), [agentId]);
  const openHit = (result: SearchResult) => {
    void store.chat.openSearchHit(agentId, result).then((entry) => {
      if (entry) setHit((h) => ({ key: rowKey(entry), serial: (h?.serial ?? 0) + 1 }));
    });
  };

  useEffect(() => {
    store.chat.restoreDraft(agentId);
    void store.chat.checkResumable(agentId);
  }, [agentId, thread !== null, thread?.contextId]);

  // Files dropped on the window join the composer's attachments.
  useEffect(() => {
    if (!dropped?.length || !thread) return;
    store.chat.patch(agentId, (th) => ({ attachments: [...th.attachments, ...dropped] }));
    const { [agentId]: _taken, ...rest } = store.attachments.peek();
    store.attachments.value = rest;
  }, [dropped, thread !== null]);

  const messages = thread?.messages ?? [];
  const tail = thread?.historyTail ?? [];
  const streamingOrigin = thread?.streaming ? thread.liveOriginMessageId : null;
  const visible = useMemo(() => (tail.length ? [...messages, ...tail] : messages), [messages, tail]);
  const rows = useMemo(() => drawnRows(visible, streamingOrigin), [visible, streamingOrigin]);
  // What rows read of the thread beyond their own entry; the live text is not part of it.
  const revision = useMemo(() => ({}), [visible, thread?.streaming, thread?.mirror, thread?.card]);

  if (!thread) return null;
  const row = store.agentRoster.rowOf(agentId);
  const name = nameOf(thread, row?.name ?? t("Your Agent"));
  nameNow.current = name;
  const hasRows = thread.messages.length > 0;
  const replying = thread.streaming || thread.mirror !== null;
  const pages = chatPages(store, agentId);
  return (
    <div class="vantor-chat">
      {row ? <ChatHeader store={store} row={row} agentId={agentId} onSearch={openSearch} /> : null}
      {search ? <SearchBar search={search} agentName={name} onOpen={openHit} onClose={closeSearch} /> : null}
      {row ? <AllowanceAndBanner store={store} row={row} name={name} hasRows={hasRows} /> : null}
      <ReplyAnnouncer name={name} replying={replying} />
      <ConsoleRecoveryCard pages={pages} />
      {row?.noAI ? (
        <NoAiBlock store={store} row={row} />
      ) : row && !hasRows && !replying ? (
        <EmptyState store={store} row={row} />
      ) : null}
      <Transcript
        rows={rows}
        revision={revision}
        focus={hit}
        liveTalkSince={openedSince(conversationOwner(chatTalkOwner(agentId)))}
        history={{
          olderExists: thread.timelineHasMore || thread.historyIndexing,
          topicEarlier: thread.topicEarlier,
          onEarlier: () => store.chat.showEarlier(agentId),
          loadingOlder: thread.loadingOlder,
          hasNewer: thread.historyHasNewer,
          error: thread.historyError,
          tailStart: rows.length - tail.length,
          onOlder: () => void store.chat.loadHistory(agentId, "older"),
          onNewer: () => void store.chat.loadHistory(agentId, "newer"),
          onJump: () => void store.chat.loadHistory(agentId, "latest"),
          onRetry: () => store.chat.retryHistory(agentId),
        }}
        ctx={{
          agentId,
          agentName: name,
          fleetName: row?.item.fleetName || name,
          chat: store.chat,
          setupRunning: store.setupUnderWay.value,
          openPage: (path, label) => void pages.open({ path, label }),
          openTool: (tab, windowId) => {
            if (tab === "screen" && row && store.desktop.openCard(row.item, windowId ?? null)) return;
            store.openTool(tab);
          },
        }}
        footer={
          <>
            <LiveTurn
              thread={thread}
              name={name}
              fleetName={row?.item.fleetName || name}
              toasts={store.chat.toasts}
            />
            <MirrorTurn thread={thread} name={name} onStop={() => store.chat.stop(agentId)} />
            <SetupCard store={store} agentId={agentId} />
          </>
        }
      />
      <WaitingDock
        agentId={agentId}
        fleetName={row?.item.fleetName || name}
        agentName={row?.name ?? ""}
        messages={thread.messages}
      />
      <DriveBars store={store} agentId={agentId} />
      <Composer agentId={agentId} thread={thread} />
    </div>
  );
}
