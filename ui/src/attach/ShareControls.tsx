// The panel's controls for what the agent may do with the window: see it, use it, and stop.
import { t } from "../i18n";
import type { WindowShare } from "./panel";

export function ShareControls({ share, name }: { share: WindowShare; name: string }) {
  if (!share.target) return null;
  const sharing = share.share === "shared";
  if (share.shared && !sharing) {
    return (
      <div class="vantor-share-sheet" role="group">
        <p>
          {t(
            "{name} will see this window each time you message them from here. They can’t see the rest of your screen or use the window.",
            { name },
          )}
        </p>
        <button
          type="button"
          class="vantor-button vantor-button-primary"
          disabled={share.share === "busy"}
          onClick={() => share.grantView()}
        >
          {t("Share")}
        </button>
        <button type="button" class="vantor-button" onClick={() => void share.detach()}>
          {t("Cancel")}
        </button>
      </div>
    );
  }
  return (
    <div class="vantor-share-controls" role="group">
      {sharing ? (
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          title={t("Stop sharing this window with {name}", { name })}
          onClick={() => share.stop()}
        >
          {t("{name} can see it · Stop", { name })}
        </button>
      ) : (
        <button
          type="button"
          class="vantor-button"
          disabled={share.share === "busy"}
          onClick={() => share.grantView()}
        >
          {t("Let {name} see this window", { name })}
        </button>
      )}
      {share.attached && !share.shared && sharing ? (
        share.control === "on" ? (
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            title={t("Stop {name} using this window", { name })}
            onClick={() => share.stop()}
          >
            {t("{name} can use it · Stop", { name })}
          </button>
        ) : (
          <button
            type="button"
            class="vantor-button"
            disabled={share.control === "busy"}
            onClick={() => share.grantControl()}
          >
            {t("Let {name} use this window", { name })}
          </button>
        )
      ) : null}
    </div>
  );
}
