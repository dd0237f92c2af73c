// Watch or take over: the popped-out window's pair of buttons.
import { t } from "../../i18n";
import { DRIVE } from "./driveTexts";

export function DriveToggle({
  name,
  driving,
  lost,
  allowed,
  giveBackTitle,
  onTakeOver,
  onGiveBack,
}: {
  name: string;
  driving: boolean;
  lost: boolean;
  allowed: boolean;
  giveBackTitle: string;
  onTakeOver: () => void;
  onGiveBack: () => void;
}) {
  const takeTitle = lost ? t(DRIVE.lostTitle) : allowed ? t(DRIVE.takeTitle, { name }) : t(DRIVE.watchOnly);
  return (
    <div
      class="vantor-drive-toggle"
      role="group"
      aria-label={t(DRIVE.group, { name })}
      data-vantor-view="drive-toggle"
    >
      <button
        type="button"
        aria-pressed={!driving}
        title={driving ? giveBackTitle : t(DRIVE.watchTitle, { name })}
        onClick={() => driving && onGiveBack()}
      >
        {t(DRIVE.watch)}
      </button>
      <button
        type="button"
        aria-pressed={driving}
        disabled={!driving && !allowed}
        title={takeTitle}
        onClick={() => !driving && onTakeOver()}
      >
        {t(lost ? DRIVE.takeAgain : DRIVE.takeOver)}
      </button>
    </div>
  );
}
