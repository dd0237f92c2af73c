// The update flow's controls in the "More" menu and in Preferences.
import type { UpdateFlow } from "./flow";
import { t } from "../i18n";

export function MoreMenuUpdates({ flow }: { flow: UpdateFlow }) {
  const busy = flow.busy.value;
  const status = flow.status.value;
  return (
    <>
      <button type="button" role="menuitem" class="vantor-menu-item" onClick={() => void flow.check(false)}>
        {busy ? (status ?? t("Check for updates")) : t("Check for updates")}
      </button>
      {!busy && status ? (
        <p class="vantor-menu-line" data-vantor-update-status="">
          {status}
        </p>
      ) : null}
    </>
  );
}

export function AboutUpdates({ flow }: { flow: UpdateFlow }) {
  const busy = flow.busy.value;
  const status = flow.status.value;
  return (
    <div class="vantor-prefs-row">
      <span data-vantor-update-status="">{status ?? ""}</span>
      <button
        type="button"
        class="vantor-button vantor-button-secondary"
        disabled={busy}
        onClick={() => void flow.check(false)}
      >
        {busy ? t("Checking…") : t("Check for updates")}
      </button>
    </div>
  );
}
