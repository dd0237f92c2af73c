// One transcript row: a person's bubble, an agent's reply, or a notice pill, with its actions.
import { RolePlans } from "../agenda/RolePlanCard";
import { Monitor, Paperclip } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { signal } from "@preact/signals";
import { useState } from "preact/hooks";
import { writeClipboardText } from "../core/bridge";
import { errorSentence } from "../errors/errorSentence";
import { formatDateTime, t } from "../i18n";
import type { ChatController } from "./controller";
import { AboutReply, StrongerOffer } from "./AboutReply";
import { ProviderErrorCard } from "./ProviderErrorCard";
import { RecalledRefs } from "./RecalledRefs";
import { ChatAppCards } from "../apps/AppCards";
import { ActivityChip, PanelCard } from "./TurnCards";
import { EngineLine } from "./engineLine";
import { ReplyFiles } from "./FilePreview";
import { ModelProposalCard } from "./ModelProposal";
import { HelpCard } from "./help/HelpCard";
import { Markdown } from "./markdown";
import { isCancelledState, type ChatEntry } from "./records";
import { isStoppedReply, partnerOf, quoteIntoDraft, reportKey, rowTone, setupCardRest } from "./rows";
import { RowApproval } from "../needs/ChatApprovals";
import { useModal } from "../frame/modal";

// Replies the person reported while the page lives.
export const reportedReplies = signal<ReadonlySet<string>>(new Set());

function ReportDialog({ entry, ctx, onClose }: { entry: ChatEntry; ctx: RowContext; onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const send = async () => {
    setBusy(true);
    setFailed(false);
    try {
      await ctx.chat.reportReply(ctx.agentId, entry);
    } catch {
      setBusy(false);
      setFailed(true);
      return;
    }
    reportedReplies.value = new Set([...reportedReplies.peek(), reportKey(ctx.agentId, entry)]);
    ctx.chat.toasts.show({ text: t("Thanks — reported.") });
    onClose();
  };
  const modal = useModal<HTMLDivElement>(true, { close: onClose });
  return (
    <div class="vantor-dialog-backdrop">
      <div
        class="vantor-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={t("Report a problem with this reply")}
        ref={modal}
      >
        <p>
          {t(
            "This tells the team this reply didn't work for you, with technical details such as which app you used and whether the reply failed. The reply and your conversation stay private.",
          )}
        </p>
        {failed ? (
          <p class="vantor-chat-error" role="alert">
            {t("Couldn't send report.")}
          </p>
        ) : null}
        <div class="vantor-dialog-actions">
          <button type="button" onClick={onClose}>
            {t("Cancel")}
          </button>
          <button type="button" class="primary" disabled={busy} onClick={() => void send()}>
            {t("Send report")}
          </button>
        </div>
      </div>
    </div>
  );
}

export interface RowContext {
  agentId: string;
  agentName: string;
  // The name the service knows the agent by.
  fleetName: string;
  chat: ChatController;
  setupRunning: boolean;
  // A console page and what the person would call it.
  openPage: (path: string, label: string) => void;
  // A window id when a card names one of the agent's windows.
  openTool: (tab: "screen" | "apps" | "files", windowId?: number | null) => void;
}

function Collapsed({
  summary,
  children,
  mono,
}: {
  summary: string;
  children: ComponentChildren;
  mono?: boolean;
}) {
  return (
    <details class="vantor-chat-collapsed">
      <summary>{summary}</summary>
      <div class={mono ? "vantor-chat-raw" : "vantor-chat-text"}>{children}</div>
    </details>
  );
}

function PartnerBadge({ partner }: { partner: string }) {
  const label = partner ? t("{partner}’s computer", { partner }) : t("A partner’s computer");
  const why = partner
    ? t(
        "The model for this reply ran on {partner}’s computer. {partner} shared it with your workspace and can see this conversation’s prompts and answers.",
        { partner },
      )
    : t(
        "The model for this reply ran on a partner workspace’s computer. That workspace shared it with you and can see this conversation’s prompts and answers.",
      );
  return (
    <span class="vantor-chat-partner" title={why}>
      {label}
      <span class="vantor-chat-sr">{why}</span>
    </span>
  );
}

function AgentBody({ entry, ctx }: { entry: ChatEntry; ctx: RowContext }) {
  if (entry.error && !entry.providerError) {
    const { sentence, detail } = errorSentence(entry.text, entry.errorCode, ctx.agentName);
    return (
      <>
        <p class="vantor-chat-text">{sentence}</p>
        {detail ? (
          <Collapsed summary={t("Details")} mono>
            {detail}
          </Collapsed>
        ) : null}
      </>
    );
  }
  if (isStoppedReply(entry)) {
    return (
      <Collapsed summary={t("This reply was stopped")} mono>
        {entry.text}
      </Collapsed>
    );
  }
  return <Markdown text={entry.text} />;
}

function UserBody({ entry }: { entry: ChatEntry }) {
  const setup = setupCardRest(entry);
  if (setup !== null) return <Collapsed summary={t("Setup continued")}>{setup}</Collapsed>;
  return (
    <>
      <p class="vantor-chat-text">{entry.text}</p>
      {entry.spoken ? <span class="vantor-chat-spoken">{t("Said aloud")}</span> : null}
    </>
  );
}

function StoppedNote({ ctx }: { ctx: RowContext }) {
  return (
    <p class="vantor-chat-note">
      {t("Response stopped.")} {t("Progress so far is kept;")}{" "}
      {ctx.setupRunning ? t("press Continue setup when you’re ready.") : t("send a message to continue.")}
    </p>
  );
}

// Both offers of a second answer, under the reply and inside "About this reply", ask the same way.
const askStronger = (ctx: RowContext) => (messageId: string) =>
  ctx.chat.askSecondAnswer(ctx.agentId, messageId);

function Actions({ entry, ctx, retry }: { entry: ChatEntry; ctx: RowContext; retry: boolean }) {
  const user = entry.role === "user";
  const [about, setAbout] = useState(false);
  const [report, setReport] = useState(false);
  const reported = !user && reportedReplies.value.has(reportKey(ctx.agentId, entry));
  return (
    <>
      {about ? (
        <AboutReply
          entry={entry}
          agentName={ctx.fleetName}
          onClose={() => setAbout(false)}
          onAsk={askStronger(ctx)}
        />
      ) : null}
      {report ? <ReportDialog entry={entry} ctx={ctx} onClose={() => setReport(false)} /> : null}
      <div class="vantor-chat-actions">
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          title={t("Copy")}
          aria-label={t("Copy message")}
          onClick={() => void writeClipboardText(entry.text).catch(() => undefined)}
        >
          {t("Copy")}
        </button>
        {!user && reported ? (
          <span class="vantor-chat-reported">
            <span aria-hidden="true">⚑</span> {t("Reported — thank you")}
          </span>
        ) : null}
        {!user && !reported ? (
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            title={t("Report a problem")}
            aria-label={t("Report a problem with this reply")}
            onClick={() => setReport(true)}
          >
            <span aria-hidden="true">⚐</span> {t("Report a problem")}
          </button>
        ) : null}
        {!user && (entry.engine || entry.receipt) ? (
          <button type="button" class="vantor-button vantor-button-ghost" onClick={() => setAbout(true)}>
            {t("About this reply")}
          </button>
        ) : null}
        {user && retry ? (
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            title={t("Retry")}
            aria-label={t("Retry this message")}
            onClick={() => ctx.chat.resend(ctx.agentId, entry.text)}
          >
            {t("Retry")}
          </button>
        ) : null}
        {user ? (
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            title={t("Edit / reuse")}
            aria-label={t("Edit or reuse this message")}
            onClick={() => {
              const draft = ctx.chat.thread(ctx.agentId)?.draft ?? "";
              ctx.chat.setDraft(ctx.agentId, quoteIntoDraft(draft, entry.text));
            }}
          >
            {t("Edit / reuse")}
          </button>
        ) : null}
      </div>
    </>
  );
}

// The newest reply may be answered again by a stronger model when it was reported or came
// from the lower-cost lane, and nothing is running.
function offersStronger(entry: ChatEntry, ctx: RowContext): boolean {
  const thread = ctx.chat.thread(ctx.agentId);
  if (!thread || thread.streaming || thread.mirror || entry.error) return false;
  if (!entry.receipt?.["turn_id"] && !entry.originMessageId) return false;
  return entry.lowerCost === true || reportedReplies.value.has(reportKey(ctx.agentId, entry));
}

export function ChatRow({
  entry,
  ctx,
  retry,
  asked = null,
  newest = false,
}: {
  entry: ChatEntry;
  ctx: RowContext;
  retry: boolean;
  asked?: string | null;
  newest?: boolean;
}) {
  const when = formatDateTime(entry.ts * 1000);
  if (entry.notice) {
    return (
      <div class="vantor-chat-row is-notice" role="note">
        <span class="vantor-chat-pill">
          <span aria-hidden="true">{entry.secretNotice ? "🔒" : <Monitor size="1em" />}</span> {entry.text}
        </span>
      </div>
    );
  }
  if (entry.role === "user") {
    return (
      <div
        class="vantor-chat-row is-user"
        aria-label={t("You, {when}", { when })}
        data-origin={entry.originMessageId}
      >
        <UserBody entry={entry} />
        {entry.attachments?.length ? (
          <ul class="vantor-chat-files">
            {entry.attachments.map((name, i) => (
              <li key={`${name}-${i}`} class="vantor-chat-chip">
                <Paperclip size="1em" aria-hidden="true" /> {name}
              </li>
            ))}
          </ul>
        ) : null}
        <Actions entry={entry} ctx={ctx} retry={retry} />
      </div>
    );
  }
  const tone = rowTone(entry);
  const partner = partnerOf(entry);
  return (
    <div
      class={`vantor-chat-row is-agent${tone === "plain" ? "" : ` is-${tone}`}`}
      aria-label={t("{agentName}, {when}", { agentName: ctx.agentName, when })}
      data-origin={entry.originMessageId}
    >
      <div class="vantor-chat-author">
        <span class="vantor-chat-name">{ctx.agentName}</span>
        {partner !== null ? <PartnerBadge partner={partner} /> : null}
      </div>
      {entry.engine ? <EngineLine engine={entry.engine} /> : null}
      {entry.secondAnswer ? <p class="vantor-chat-second">{t("Second answer")}</p> : null}
      <AgentBody entry={entry} ctx={ctx} />
      <RowApproval entry={entry} agentId={ctx.agentId} fleetName={ctx.fleetName} agentName={ctx.agentName} />
      {newest && offersStronger(entry, ctx) ? (
        <StrongerOffer entry={entry} agentName={ctx.fleetName} onAsk={askStronger(ctx)} />
      ) : null}
      {entry.originMessageId && ctx.chat.offersDontContinue(ctx.agentId, entry) ? (
        <button
          type="button"
          class="vantor-button vantor-button-link"
          onClick={() => ctx.chat.dontContinue(ctx.agentId, entry.originMessageId as string)}
        >
          {t("Don’t continue")}
        </button>
      ) : null}
      {isCancelledState(entry.state) ? <StoppedNote ctx={ctx} /> : null}
      {entry.files?.length ? (
        <ReplyFiles agentId={ctx.agentId} files={entry.files} toasts={ctx.chat.toasts} />
      ) : null}
      <RolePlans plans={entry.rolePlans ?? []} agent={ctx.fleetName} agentName={ctx.agentName} />
      {entry.appCards?.length ? <ChatAppCards cards={entry.appCards} agentId={ctx.agentId} /> : null}
      {(entry.panelCards ?? []).map((card, i) => (
        <PanelCard
          key={i}
          card={card}
          onOpen={(tab) =>
            ctx.openTool(tab, typeof card["window_id"] === "number" ? card["window_id"] : null)
          }
        />
      ))}
      {(entry.modelActions ?? []).map((card) => (
        <ModelProposalCard
          key={String(card["proposal_id"])}
          proposalId={String(card["proposal_id"])}
          surface="direct"
        />
      ))}
      {(entry.capabilityHelp ?? []).map((card, i) => (
        <HelpCard
          key={`${String(card["capability_id"])}:${i}`}
          raw={card}
          agentId={ctx.agentId}
          fleetName={ctx.fleetName}
          rowOrigin={entry.originMessageId}
          latest={newest}
        />
      ))}
      {entry.refs?.length ? (
        <RecalledRefs refs={entry.refs} agentId={ctx.agentId} agentName={ctx.agentName} />
      ) : null}
      <ActivityChip steps={entry.steps ?? []} consults={entry.consults ?? []} live={false} />
      {entry.providerError ? (
        <ProviderErrorCard
          info={entry.providerError}
          onOpenPage={ctx.openPage}
          onRetry={asked !== null ? () => ctx.chat.resend(ctx.agentId, asked) : null}
        />
      ) : null}
      <Actions entry={entry} ctx={ctx} retry={false} />
    </div>
  );
}
