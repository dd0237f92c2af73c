// What the agent recalled for a reply: remembered passages, and past conversations to open.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../core/bridge";
import { formatDate, t } from "../i18n";
import { isJsonObject } from "../errors/nativeErrors";
import { Markdown } from "./markdown";
import type { JsonRecord } from "./records";

const str = (v: unknown): string => (typeof v === "string" ? v.trim() : "");
const ms = (v: unknown): number | null =>
  typeof v === "number" && Number.isFinite(v) ? (v < 1e12 ? v * 1000 : v) : null;

// The answers are JSON texts; anything unreadable counts as missing.
function parsed(answer: unknown): unknown {
  if (typeof answer !== "string") return answer;
  try {
    return JSON.parse(answer);
  } catch {
    return null;
  }
}

interface Passage {
  kind: string;
  text: string;
  title: string;
  speaker: string;
  at: number;
}

export function readPassage(answer: unknown, passageId: string): Passage | null {
  const o = parsed(answer);
  if (
    !isJsonObject(o) ||
    o["id"] !== passageId ||
    typeof o["text"] !== "string" ||
    typeof o["kind"] !== "string"
  )
    return null;
  const at = o["event_at_ms"];
  if (typeof at !== "number" || !Number.isFinite(at)) return null;
  return { kind: o["kind"], text: o["text"], title: str(o["title"]), speaker: str(o["speaker"]), at };
}

function RememberedPassage({ agentId, item: r }: { agentId: string; item: JsonRecord }) {
  const episodeId = str(r["episode_id"]);
  const passageId = str(r["passage_id"]);
  const [state, setState] = useState<Passage | null | "loading">("loading");
  useEffect(() => {
    let alive = true;
    invoke("agent_episode", { agentId, episodeId, passageId }).then(
      (answer) => alive && setState(readPassage(answer, passageId)),
      () => alive && setState(null),
    );
    return () => {
      alive = false;
    };
  }, [agentId, episodeId, passageId]);
  if (state === "loading") return <li class="vantor-chat-note">{t("Loading remembered context…")}</li>;
  if (state === null)
    return <li class="vantor-chat-note">{t("This material is no longer available to you.")}</li>;
  const heading = state.title || state.kind.replace(/_/g, " ");
  return (
    <li>
      <p>
        <strong>{heading}</strong>{" "}
        <span class="vantor-chat-note">
          {[formatDate(state.at), state.speaker].filter(Boolean).join(" · ")}
        </span>
      </p>
      <blockquote>{state.text}</blockquote>
    </li>
  );
}

interface EpisodeMessage {
  role: string;
  text: string;
  sealed: boolean;
}

function PastConversation({
  agentId,
  agentName,
  item: r,
}: {
  agentId: string;
  agentName: string;
  item: JsonRecord;
}) {
  const episodeId = str(r["episode_id"]);
  const [open, setOpen] = useState(false);
  const [state, setState] = useState<EpisodeMessage[] | null | "loading" | "idle">("idle");
  const when = ms(r["ts"]);
  const load = () => {
    setOpen((v) => !v);
    if (state !== "idle") return;
    setState("loading");
    invoke("agent_episode", { agentId, episodeId }).then(
      (answer) => {
        const o = parsed(answer);
        const list = isJsonObject(o) && Array.isArray(o["messages"]) ? o["messages"] : null;
        setState(
          list === null
            ? null
            : list.filter(isJsonObject).map((m) => ({
                role: str(m["role"]),
                text: typeof m["text"] === "string" ? m["text"] : "",
                sealed: m["sealed"] === true,
              })),
        );
      },
      () => setState(null),
    );
  };
  return (
    <li>
      <button
        type="button"
        class="vantor-button vantor-button-link"
        aria-expanded={open}
        title={t("Open this past conversation")}
        onClick={load}
      >
        {str(r["title"]) || t("from our conversation")}
        {when !== null ? ` · ${formatDate(when, { month: "short", day: "numeric" })}` : ""}
      </button>
      {open ? (
        state === "loading" || state === "idle" ? (
          <p class="vantor-chat-note">{t("Loading…")}</p>
        ) : state === null ? (
          <p class="vantor-chat-note">{t("Couldn’t open this conversation.")}</p>
        ) : !state.length ? (
          <p class="vantor-chat-note">{t("No messages in this conversation.")}</p>
        ) : (
          <ul class="vantor-chat-episode">
            {state.map((m, i) => {
              const agentSide = m.role === "agent" || m.role === "assistant";
              return (
                <li key={i}>
                  <strong>{agentSide ? agentName : t("you:")}</strong>{" "}
                  {m.sealed ? t("🔒 hidden") : agentSide ? <Markdown text={m.text} /> : m.text}
                </li>
              );
            })}
          </ul>
        )
      ) : null}
    </li>
  );
}

export function RecalledRefs({
  refs,
  agentId,
  agentName,
}: {
  refs: readonly JsonRecord[];
  agentId: string;
  agentName: string;
}) {
  const passages = refs.filter((r) => str(r["passage_id"]) && str(r["episode_id"]));
  const episodes: JsonRecord[] = [];
  const seen = new Set<string>();
  for (const r of refs) {
    const id = str(r["episode_id"]);
    if (!id || str(r["passage_id"]) || seen.has(id)) continue;
    seen.add(id);
    episodes.push(r);
  }
  const [shown, setShown] = useState(false);
  if (!passages.length && !episodes.length) return null;
  return (
    <div class="vantor-chat-recalled">
      {passages.length ? (
        <details onToggle={(e) => setShown((e.currentTarget as HTMLDetailsElement).open)}>
          <summary>{t("Remembered context")}</summary>
          <p class="vantor-chat-note">
            {t(
              "Earlier material recalled for this conversation. It may not support a specific claim in the reply.",
            )}
          </p>
          <ul>
            {shown &&
              passages.map((r) => (
                <RememberedPassage key={str(r["passage_id"])} agentId={agentId} item={r} />
              ))}
          </ul>
        </details>
      ) : null}
      {episodes.length ? (
        <ul>
          {episodes.map((r) => (
            <PastConversation key={str(r["episode_id"])} agentId={agentId} agentName={agentName} item={r} />
          ))}
        </ul>
      ) : null}
    </div>
  );
}
