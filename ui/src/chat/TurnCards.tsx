// The cards of a turn's work: its progress, and the chip of its steps and consultations.
import { useEffect, useState } from "preact/hooks";
import { formatNumber, formatUpdated, t } from "../i18n";
import { Markdown } from "./markdown";
import type { Consult, JsonRecord } from "./records";

export const TOOL_MARK = "⚙";
export const NOTE_MARK = "💬";
export const PROGRESS_TICK_MS = 5_000;
export const CONSULT_TICK_MS = 1_000;

// Ticks a clock every `ms` while `on`, so elapsed times stay current.
function useNow(ms: number, on: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms, on]);
  return on ? now : Date.now();
}

// Milliseconds from seconds, milliseconds or an RFC 3339 text.
function timeOf(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value < 1e12 ? value * 1000 : value;
  if (typeof value === "string") {
    const ms = Date.parse(value);
    return Number.isFinite(ms) ? ms : null;
  }
  return null;
}

const textOf = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

function workstreamText(value: unknown): string {
  if (typeof value === "string") return value.trim();
  if (value && typeof value === "object") {
    const o = value as Record<string, unknown>;
    return textOf(o["title"]) || textOf(o["summary"]) || textOf(o["name"]);
  }
  return "";
}

export function ProgressCard({ progress }: { progress: JsonRecord }) {
  const now = useNow(PROGRESS_TICK_MS, true);
  const summary = textOf(progress["summary"]);
  const next = textOf(progress["next_action"]);
  const at = timeOf(progress["created_at"]);
  const streams = Array.isArray(progress["workstreams"])
    ? progress["workstreams"].map(workstreamText).filter(Boolean)
    : [];
  return (
    <section class="vantor-chat-progress">
      {summary ? <p>{summary}</p> : null}
      {next && next !== summary ? <p>{t("Next: {action}", { action: next })}</p> : null}
      {at !== null ? <p class="vantor-chat-note">{formatUpdated(at, now)}</p> : null}
      {streams.length ? (
        <>
          <p class="vantor-chat-note">{t("Work in progress")}</p>
          <ul>
            {streams.map((s, i) => (
              <li key={`${i}-${s}`}>{s}</li>
            ))}
          </ul>
        </>
      ) : null}
    </section>
  );
}

// The chip's words, or null when there is nothing to show.
export function activitySummary(steps: readonly string[], consults: number, live: boolean): string | null {
  const tools = steps.filter((s) => s.startsWith(TOOL_MARK)).length;
  const notes = steps.filter((s) => s.startsWith(NOTE_MARK)).length;
  if (!steps.length && !consults) return null;
  if (!live && !tools && !notes && !consults) return null;
  const parts: string[] = [];
  if (tools) parts.push(t("{count, plural, one {# step} other {# steps}}", { count: tools }));
  if (consults)
    parts.push(t("{count, plural, one {# consultation} other {# consultations}}", { count: consults }));
  if (!parts.length) {
    if (live) return t("Working");
    return t("{count, plural, one {# step} other {# steps}}", { count: notes });
  }
  const summary = parts.join(" · ");
  return live ? t("Working · {summary}", { summary }) : summary;
}

function seconds(ms: number): string {
  return `${formatNumber(Math.max(0, Math.round(ms / 1000)))}s`;
}

function ConsultPanel({ consult, live }: { consult: Consult; live: boolean }) {
  const running = live && !consult.done;
  const now = useNow(CONSULT_TICK_MS, running);
  const unfinished = !live && !consult.done;
  const { from, to } = consult;
  const title = consult.done
    ? t("{from} checked with {to}", { from, to })
    : running
      ? t("{from} is checking with {to}", { from, to })
      : t("{from} asked {to}", { from, to });
  const startedMs = consult.startedAt < 1e12 ? consult.startedAt * 1000 : consult.startedAt;
  const endedMs =
    consult.endedAt === undefined ? null : consult.endedAt < 1e12 ? consult.endedAt * 1000 : consult.endedAt;
  const elapsed = consult.done
    ? t("consulted · {seconds}", { seconds: seconds((endedMs ?? now) - startedMs) })
    : running
      ? t("consulting… {seconds}", { seconds: seconds(now - startedMs) })
      : t("Result not confirmed");
  return (
    <section class="vantor-chat-consult">
      <p>
        <span class="vantor-chat-initial" aria-hidden="true">
          {to.slice(0, 1).toUpperCase()}
        </span>{" "}
        <strong>{title}</strong> <span class="vantor-chat-note">{elapsed}</span>
      </p>
      {unfinished ? (
        <p class="vantor-chat-note">
          {t(
            "This conversation ended before the other Agent’s final result arrived. Check the tracked work before asking them to repeat it.",
          )}
        </p>
      ) : null}
      {consult.question ? <Markdown text={consult.question} /> : null}
      {consult.reply ? (
        <Markdown text={consult.reply} />
      ) : (
        <p class="vantor-chat-status">{consult.voice || "…"}</p>
      )}
    </section>
  );
}

export function ActivityChip({
  steps,
  consults,
  live,
}: {
  steps: readonly string[];
  consults: readonly Consult[];
  live: boolean;
}) {
  const summary = activitySummary(steps, consults.length, live);
  if (summary === null) return null;
  return (
    <details class="vantor-chat-activity">
      <summary>{summary}</summary>
      {steps.length ? (
        <>
          <p class="vantor-chat-note">{t("Reported steps")}</p>
          <ol>
            {steps.map((s, i) => (
              <li key={`${i}-${s}`}>{s}</li>
            ))}
          </ol>
        </>
      ) : null}
      {consults.map((c) => (
        <ConsultPanel key={c.id} consult={c} live={live} />
      ))}
    </details>
  );
}

export type PanelTarget = "screen" | "apps" | "files";

// A shared view of the agent's computer: its screen, an app or files.
export function PanelCard({ card, onOpen }: { card: JsonRecord; onOpen: (tab: PanelTarget) => void }) {
  const action = card["action"] === "app" ? "app" : card["action"] === "file" ? "file" : "desktop";
  const title =
    textOf(card["window_title"]) ||
    (action === "app" ? t("Shared app") : action === "file" ? t("Shared files") : t("Look over my shoulder"));
  const note =
    textOf(card["note"]) ||
    (action === "desktop"
      ? t("Open the shared view. Taking control is a separate action.")
      : t("Shared with you in this conversation."));
  const [label, tab]: [string, PanelTarget] =
    action === "app"
      ? [t("Open app"), "apps"]
      : action === "file"
        ? [t("View files"), "files"]
        : [t("View screen"), "screen"];
  return (
    <section class="vantor-chat-panel">
      <strong>{title}</strong>
      <p class="vantor-chat-note">{note}</p>
      <button type="button" class="vantor-button vantor-button-secondary" onClick={() => onOpen(tab)}>
        {label}
      </button>
    </section>
  );
}
