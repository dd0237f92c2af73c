// The screen's own cards: the notice when the screen moved or needs a paid plan, and the
// recovery card while nothing shows.
import type { ConsolePages } from "../../account/consolePages";
import { ConsoleRecoveryCard } from "../../account/ConsoleRecoveryCard";
import { t } from "../../i18n";
import { recoveryCard, type ScreenRecovery } from "./recovery";
import type { ScreenNotice } from "./session";
import { NOTICE_CARD, RECOVERY } from "./texts";

export function NoticeCard({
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

export function RecoveryCard({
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
