// One spoken conversation, drawn as a card with its substantive rows and a transcript on demand.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { t } from "../i18n";
import type { TalkCard } from "./talk";

// Which cards show their transcript, while the page lives.
const opened = new Set<string>();

export function talkDuration(seconds: number): string {
  const minutes = Math.round(seconds / 60);
  return seconds < 60 || minutes < 1 ? t("under 1 min") : t("{count} min", { count: minutes });
}

function clock(seconds: number): string {
  try {
    return new Date(seconds * 1000).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  } catch {
    return "";
  }
}

export function TalkCardView({
  id,
  card,
  agentName,
  drawRow,
}: {
  id: string;
  card: TalkCard;
  agentName: string;
  drawRow: (index: number) => ComponentChildren;
}) {
  const [open, setOpen] = useState(opened.has(id));
  const toggle = () => {
    if (open) opened.delete(id);
    else opened.add(id);
    setOpen(!open);
  };
  const who = (line: TalkCard["lines"][number]) =>
    line.who === "person" ? t("You") : line.who === "live" ? t("Live voice") : agentName;
  return (
    <section class="vantor-chat-talk">
      <header class="vantor-chat-talk-head">
        <strong>{t("Talk · {duration}", { duration: talkDuration(card.seconds) })}</strong>{" "}
        <time>{clock(card.startedAt)}</time>
        <p class="vantor-chat-talk-topic">
          {card.summaryFrom === "request" ? card.summary : t("Small talk")}
          {card.moreRequests > 0 ? ` ${t("+{count} more", { count: card.moreRequests })}` : ""}
        </p>
      </header>
      {card.shown.map((i) => (
        <div key={i}>{drawRow(i)}</div>
      ))}
      <button type="button" class="vantor-button vantor-button-ghost" aria-expanded={open} onClick={toggle}>
        {open ? t("Hide transcript") : t("Show transcript")}
      </button>
      {open ? (
        <ol class="vantor-chat-talk-lines" aria-label={t("Transcript of this Talk")}>
          {card.lines.map((line, n) => (
            <li key={n}>
              <strong>{who(line)}</strong>{" "}
              {line.heard !== undefined ? (
                <>
                  {line.heard} <em>{t("— cut off here")}</em>{" "}
                  <span class="vantor-chat-talk-unheard">
                    <span class="vantor-chat-sr">{t("Not heard:")}</span> {line.unheard}
                  </span>
                </>
              ) : (
                line.text
              )}
            </li>
          ))}
        </ol>
      ) : null}
    </section>
  );
}
