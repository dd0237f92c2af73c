// Shown when the service refuses this version: nothing else can be used until the app restarts.
import "./update.css";
import { useEffect, useId, useRef } from "preact/hooks";
import { openUrl } from "../core/bridge";
import type { FrameStore } from "../frame/store";
import { t } from "../i18n";
import { DOWNLOAD_PAGE_URL } from "./flow";
import { useModal } from "../frame/modal";

export function UpdateNeeded({ store }: { store: FrameStore }) {
  const button = useRef<HTMLButtonElement | null>(null);
  const title = useId();
  const text = useId();
  const platform = store.platform.value;
  const store_ = platform.mobile || platform.storeUpdates;
  const busy = store.updates.busy.value;
  useEffect(() => button.current?.focus(), []);
  // Nothing closes it: the app has to restart.
  const modal = useModal<HTMLDivElement>(true);
  // Disabling the button while busy drops the focus; it goes back once the run ends.
  useEffect(() => {
    if (!busy) button.current?.focus();
  }, [busy]);
  return (
    <div
      class="vantor-update-needed"
      ref={modal}
      role="alertdialog"
      aria-modal="true"
      aria-labelledby={title}
      aria-describedby={text}
      data-drag-region=""
      data-vantor-view="update-needed"
    >
      <div class="vantor-update-needed-card">
        <h1 id={title} class="vantor-display">
          {t("Update needed")}
        </h1>
        <p id={text}>
          {t("This version of Vantor Chat is no longer supported. Update it to keep using Vantor.")}
        </p>
        {store_ ? (
          <button
            type="button"
            ref={button}
            class="vantor-button vantor-button-primary"
            onClick={() => openUrl(DOWNLOAD_PAGE_URL).catch(() => {})}
          >
            {t("Get the update")}
          </button>
        ) : (
          <button
            type="button"
            ref={button}
            class="vantor-button vantor-button-primary"
            disabled={busy}
            onClick={() => void store.updates.check(false)}
          >
            {busy ? (store.updates.status.value ?? t("Update now")) : t("Update now")}
          </button>
        )}
      </div>
    </div>
  );
}
