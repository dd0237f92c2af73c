// Shown by a screen whose console page opened neither in the sheet nor in the browser.
import { t, useLocale } from "../i18n";
import type { ConsolePages } from "./consolePages";
import "./account.css";

export function ConsoleRecoveryCard({ pages }: { pages: ConsolePages }) {
  const { ui } = useLocale();
  const failed = pages.failed.value;
  if (!failed) return null;
  const page = failed.label.toLocaleLowerCase(ui);
  return (
    <section class="vantor-console-recovery" role="alert">
      <h3>{t("Couldn’t open {page}", { page })}</h3>
      <p>{t("This page couldn’t open. Your conversation is still here.")}</p>
      <div class="vantor-console-recovery-actions">
        <button type="button" class="vantor-button vantor-button-primary" onClick={() => pages.retry()}>
          {t("Try again")}
        </button>
        <button type="button" class="vantor-button vantor-button-secondary" onClick={() => pages.dismiss()}>
          {t("Dismiss")}
        </button>
      </div>
    </section>
  );
}
