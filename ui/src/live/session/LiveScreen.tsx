// The live screen inside the popped-out window's stage: the picture, the status line, the
// encryption's state, the notice card when the screen moved or needs a paid plan, and the
// recovery card while nothing shows.
import { useEffect, useRef, useState } from "preact/hooks";
import { ConsolePages } from "../../account/consolePages";
import { ConsoleRecoveryCard } from "../../account/ConsoleRecoveryCard";
import { t } from "../../i18n";
import { liveCaps } from "../caps";
import { E2eeStatus } from "../e2ee/E2eeViews";
import { ScreenRecovery, recoveryCard } from "./recovery";
import type { RoomFactory } from "./room";
import { LiveSession, type LiveSessionOptions, type ScreenNotice } from "./session";
import { NOTICE_CARD, RECOVERY } from "./texts";
import "./live.css";

// The media client library is a chunk of its own, fetched when a screen first connects.
async function loadRooms(): Promise<RoomFactory> {
  return (await import("./livekitRoom")).createMediaRoom;
}

// The direct path is a chunk of its own too, fetched only where it can be tried.
const loadDirectPath = () => import("../direct/path").then((m) => m.createDirectPath());

export function LiveScreen({
  agentId,
  follow,
  onLive,
  options,
}: {
  agentId: string;
  follow: boolean;
  onLive?: (live: boolean) => void;
  options?: Partial<LiveSessionOptions>;
}) {
  const [session] = useState(
    () =>
      new LiveSession({
        target: { kind: "agent", id: agentId },
        caps: liveCaps,
        rooms: loadRooms,
        directPath: loadDirectPath,
        ...options,
      }),
  );
  const [recovery] = useState(() => new ScreenRecovery(session.opts.target, () => session.restart()));
  const [pages] = useState(() => new ConsolePages());
  useEffect(() => {
    void session.start();
    return () => {
      recovery.dispose();
      void session.dispose();
    };
  }, [session]);
  useEffect(() => session.follow(follow), [session, follow]);
  const live = session.live.value;
  const stalled = session.stalled.value;
  const attempt = session.attempts.value;
  useEffect(() => onLive?.(live), [live]);
  useEffect(() => recovery.reset(), [attempt]);
  useEffect(() => recovery.setStalled(stalled), [stalled, attempt]);

  const picture = useRef<HTMLDivElement>(null);
  const view = session.view.value;
  useEffect(() => {
    const box = picture.current;
    const element = view?.element;
    if (!box || !element) return;
    element.classList.add("vantor-live-video");
    box.replaceChildren(element);
    void element.play?.()?.catch(() => {});
    return () => element.remove();
  }, [view]);

  const notice = session.notice.value;
  return (
    <div class="vantor-live-screen" data-vantor-view="live-screen" data-stalled={stalled ? "1" : ""}>
      <div class="vantor-live-picture" ref={picture} />
      <p class="vantor-live-status" role="status">
        {session.status.value}
      </p>
      <E2eeStatus state={session.encryption.value} onTrust={() => session.trust()} />
      {notice ? (
        <NoticeCard notice={notice} pages={pages} onRestart={() => session.restart()} />
      ) : (!live || stalled) && !session.noLiveView.value && !session.refused.value ? (
        <RecoveryCard recovery={recovery} stalled={stalled} onReconnect={() => session.restart()} />
      ) : null}
    </div>
  );
}

function NoticeCard({
  notice,
  pages,
  onRestart,
}: {
  notice: ScreenNotice;
  pages: ConsolePages;
  onRestart: () => void;
}) {
  const replaced = notice.kind === "replaced";
  return (
    <section class="vantor-live-card vantor-live-notice" role="alert">
      <h3>{t(replaced ? NOTICE_CARD.moved : NOTICE_CARD.paidPlans)}</h3>
      <p>{notice.message}</p>
      <div class="vantor-live-actions">
        {replaced ? (
          <button type="button" class="vantor-button vantor-button-primary" onClick={onRestart}>
            {t(NOTICE_CARD.openHere)}
          </button>
        ) : null}
        {notice.upgradeAvailable ? (
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            onClick={() => void pages.open({ path: "/settings?section=plan", label: t(NOTICE_CARD.plans) })}
          >
            {t(NOTICE_CARD.seePlans)}
          </button>
        ) : null}
        {replaced ? null : (
          <button type="button" class="vantor-button vantor-button-primary" onClick={onRestart}>
            {t(NOTICE_CARD.tryAgain)}
          </button>
        )}
      </div>
      <ConsoleRecoveryCard pages={pages} />
    </section>
  );
}

function RecoveryCard({
  recovery,
  stalled,
  onReconnect,
}: {
  recovery: ScreenRecovery;
  stalled: boolean;
  onReconnect: () => void;
}) {
  const v = recovery.view.value;
  const card = recoveryCard(v, stalled);
  const text = card.text === "message" ? (v.answer?.message ?? "") : t(RECOVERY.texts[card.text]);
  return (
    <section class="vantor-live-card vantor-live-recovery" aria-label={t(RECOVERY.card)}>
      <h3>{t(RECOVERY.titles[card.title])}</h3>
      <p>{text}</p>
      <div class="vantor-live-actions">
        {v.confirming ? (
          <>
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              onClick={() => recovery.cancel()}
            >
              {t(RECOVERY.cancel)}
            </button>
            <button
              type="button"
              class="vantor-button vantor-button-primary"
              disabled={v.requesting}
              onClick={() => void recovery.confirm()}
            >
              {t(v.requesting ? RECOVERY.requesting : RECOVERY.restartComputer)}
            </button>
          </>
        ) : (
          <>
            <button type="button" class="vantor-button vantor-button-primary" onClick={onReconnect}>
              {t(RECOVERY.reconnect)}
            </button>
            {recovery.canOffer() ? (
              <button
                type="button"
                class="vantor-button vantor-button-secondary"
                onClick={() => recovery.ask()}
              >
                {t(RECOVERY.restore)}
              </button>
            ) : null}
          </>
        )}
      </div>
    </section>
  );
}
