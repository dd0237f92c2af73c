// The chat's header: who the agent is (with its info card), watching its screen, and the
// conversation menu.
import { useState } from "preact/hooks";
import { PRIVATE_AI, placePhrase } from "../agents/glance";
import type { RosterRow } from "../agents/rows";
import type { WorkbenchTool } from "../frame/paletteItems";
import { isApple } from "../frame/platform";
import type { FrameStore } from "../frame/store";
import { useDismiss } from "../frame/useDismiss";
import { t } from "../i18n";
import { useDeveloperTools } from "../core/uiPrefs";
import { openAgentSettings } from "./ChatStates";
import { autoPickNote, useAutoPick, type AutoPick } from "./autoPick";

function listed(store: FrameStore, agentId: string): boolean {
  return store.agents.value.some((a) => a.url === agentId);
}

function IdentityCard({
  store,
  row,
  agentId,
  pick,
  onClose,
}: {
  store: FrameStore;
  row: RosterRow;
  agentId: string;
  pick: AutoPick | null;
  onClose: () => void;
}) {
  const root = useDismiss<HTMLDivElement>(true, onClose);
  const name = row.name;
  const glance = row.glance;
  const place = placePhrase(glance);
  const facts: [string, string, string?][] = [];
  if (glance?.model) facts.push([t("Model"), glance.model, autoPickNote(pick) ?? undefined]);
  if (place) facts.push([t("Where it runs"), place]);
  if (row.status.sentence) facts.push([t("Status"), row.status.sentence]);
  return (
    <div ref={root} class="vantor-chat-identity" role="dialog" aria-label={t("About {name}", { name })}>
      <div class="vantor-chat-identity-top">
        <span class="vantor-chat-initial" aria-hidden="true">
          {name.slice(0, 1).toUpperCase()}
        </span>
        <strong>{name}</strong>
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          aria-label={t("Close")}
          onClick={onClose}
        >
          ×
        </button>
      </div>
      {facts.length ? (
        <dl>
          {facts.map(([label, value, note]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>
                {value}
                {note ? <span class="vantor-chat-identity-note">{note}</span> : null}
              </dd>
            </div>
          ))}
        </dl>
      ) : null}
      {glance?.privateAi ? <p class="vantor-chat-note">{t(PRIVATE_AI)}</p> : null}
      {listed(store, agentId) ? (
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          onClick={() => {
            onClose();
            openAgentSettings(store, row.item);
          }}
        >
          {t("Open settings")}
        </button>
      ) : null}
    </div>
  );
}

// The same card for an agent named elsewhere, a Room's transcript among them.
export function AgentInfoCard({
  store,
  row,
  onClose,
}: {
  store: FrameStore;
  row: RosterRow;
  onClose: () => void;
}) {
  const pick = useAutoPick(row.item.fleetName || row.name);
  return <IdentityCard store={store} row={row} agentId={row.item.id} pick={pick} onClose={onClose} />;
}

interface HeaderProps {
  store: FrameStore;
  row: RosterRow;
  agentId: string;
  onSearch: () => void;
}

function ConversationMenu({ store, row, agentId, onSearch }: HeaderProps) {
  const [open, setOpen] = useState(false);
  const root = useDismiss<HTMLDivElement>(open, () => setOpen(false));
  const dev = useDeveloperTools();
  const name = row.name;
  const computer = !row.needsComputer;
  const apple = isApple(store.platform.value);
  const startable = store.chat.topics.canStart(agentId);
  const tool = (which: WorkbenchTool) => () => {
    setOpen(false);
    store.openTool(which);
  };
  const tools: [WorkbenchTool, string][] = [];
  if (computer) tools.push(["screen", t("Screen")], ["files", t("Files")]);
  tools.push(["apps", t("Apps")], ["agenda", t("Agenda")]);
  return (
    <div class="vantor-chat-menu" ref={root}>
      <button
        type="button"
        class="vantor-button vantor-button-ghost"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={t("More for {name}", { name })}
        title={t("More for {name}", { name })}
        onClick={() => setOpen((v) => !v)}
      >
        ⋯
      </button>
      {open ? (
        <div class="vantor-chat-menu-list" role="menu">
          {listed(store, agentId) ? (
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                openAgentSettings(store, row.item);
              }}
            >
              {t("Settings")}
            </button>
          ) : null}
          {tools.map(([which, label]) => (
            <button key={which} type="button" role="menuitem" onClick={tool(which)}>
              {label}
            </button>
          ))}
          {dev.shown && computer ? (
            <div role="group" aria-label={t("Advanced")}>
              <p class="vantor-chat-menu-group">{t("Advanced")}</p>
              <button type="button" role="menuitem" onClick={tool("terminal")}>
                {t("Terminal")}
              </button>
            </div>
          ) : null}
          {computer ? (
            <button
              type="button"
              role="menuitem"
              disabled={!startable}
              onClick={() => {
                setOpen(false);
                void store.chat.startNewTopic(agentId);
              }}
            >
              {t("Start a new topic")}
            </button>
          ) : null}
          <button
            type="button"
            role="menuitem"
            aria-keyshortcuts={apple ? "Meta+F" : "Control+F"}
            onClick={() => {
              setOpen(false);
              onSearch();
            }}
          >
            {t("Search this chat")}
            <kbd class="vantor-chat-menu-keys">{apple ? "⌘F" : "Ctrl+F"}</kbd>
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function ChatHeader({ store, row, agentId, onSearch }: HeaderProps) {
  const [card, setCard] = useState(false);
  const name = row.name;
  const pick = useAutoPick(row.item.fleetName || name);
  const model = row.glance?.model ?? null;
  return (
    <header class="vantor-chat-header">
      {/* The name shows inside the identity button, which cannot hold a heading. */}
      <h1 class="vantor-sr-only">{t("Chat with {name}", { name })}</h1>
      <div class="vantor-chat-who">
        <button
          type="button"
          class="vantor-chat-identity-button"
          aria-expanded={card}
          onClick={() => setCard((v) => !v)}
        >
          <span class={`vantor-chat-initial is-${row.status.mood}`} aria-hidden="true">
            {name.slice(0, 1).toUpperCase()}
          </span>
          <span class="vantor-chat-who-text">
            <strong>{name}</strong>
            <span class="vantor-chat-status">{row.status.sentence}</span>
            {model ? (
              <span class="vantor-chat-model">{pick?.auto ? t("Auto: {model}", { model }) : model}</span>
            ) : null}
          </span>
        </button>
        {card ? (
          <IdentityCard
            store={store}
            row={row}
            agentId={agentId}
            pick={pick}
            onClose={() => setCard(false)}
          />
        ) : null}
      </div>
      {!row.needsComputer ? (
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          onClick={() => store.openTool("screen")}
        >
          {t("Watch {name}’s screen", { name })}
        </button>
      ) : null}
      <ConversationMenu store={store} row={row} agentId={agentId} onSearch={onSearch} />
    </header>
  );
}
