// "Your brief" on the home screen.
import { useState } from "preact/hooks";
import { formatTime, t } from "../i18n";
import { useFrame } from "../frame/store";
import { useAgendaRead } from "./AgendaView";
import { briefEmpty, briefOf, briefWindow } from "./briefing";
import { BRIEF_POLL_MS } from "./read";
import { titleOf } from "./words";
import "./agenda.css";

// The window is fixed when the page opens, so that the cached answer keeps its key.
export function Brief() {
  const store = useFrame();
  const [nowMs] = useState(() => Date.now());
  const win = briefWindow(nowMs);
  const { answer } = useAgendaRead(
    {
      agent: null,
      from: new Date(win.fromMs).toISOString(),
      to: new Date(win.toMs).toISOString(),
      openRuns: true,
    },
    BRIEF_POLL_MS,
  );
  if (!answer) return null;
  const brief = briefOf(answer.items, Date.now());
  if (briefEmpty(brief)) return null;
  const list = (rows: Array<{ key: string; text: string }>) => (
    <ul>
      {rows.map((r) => (
        <li key={r.key}>{r.text}</li>
      ))}
    </ul>
  );
  return (
    <section class="vantor-brief" aria-label={t("Your brief")}>
      <h2>{t("Your brief")}</h2>
      {brief.done.length > 0 && <h3>{t("Done")}</h3>}
      {brief.done.length > 0 &&
        list(brief.done.map((r) => ({ key: r.key, text: r.fold ? `${r.title} · ${r.fold}` : r.title })))}
      {brief.unfinished.length > 0 && (
        <>
          <h3>{t("Didn’t finish")}</h3>
          {list(brief.unfinished.map((r) => ({ key: r.key, text: r.title })))}
        </>
      )}
      {brief.today.length > 0 && <h3>{t("Coming up")}</h3>}
      {brief.today.length > 0 &&
        list(brief.today.map((i) => ({ key: i.id, text: `${formatTime(i.atMs as number)} ${titleOf(i)}` })))}
      {brief.ideas.length > 0 && (
        <>
          <h3>{t("Ideas")}</h3>
          {list(brief.ideas.map((i) => ({ key: i.id, text: titleOf(i) })))}
        </>
      )}
      {brief.roleChanges.length > 0 && (
        <>
          <h3>{t("What’s new in your Agents’ Roles")}</h3>
          {list(brief.roleChanges.map((i) => ({ key: i.id, text: titleOf(i) })))}
        </>
      )}
      <button type="button" class="vantor-link" onClick={() => store.openAgenda()}>
        {t("Open the Agenda")}
      </button>
    </section>
  );
}
