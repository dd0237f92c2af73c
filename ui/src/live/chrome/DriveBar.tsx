// The pane's line above the screen: driving or watching, fit, give back, take over and pointing.
import { t, Trans } from "../../i18n";
import { BAR, DRIVE } from "./driveTexts";

export interface DriveBarProps {
  agentName: string;
  driving: boolean;
  lost: boolean;
  confirmed: boolean;
  allowed: boolean;
  fitted: boolean;
  // A window is selected, so fitting means something.
  canFit: boolean;
  chord: string;
  pointing: boolean;
  // Null: the owner takes no notes.
  onPoint: (() => void) | null;
  onFit: () => void;
  onTakeOver: () => void;
  onGiveBack: () => void;
}

export function DriveBar(p: DriveBarProps) {
  const name = <bdi />;
  let line;
  if (p.driving) {
    line = (
      <Trans
        message={BAR.driving}
        values={{ drivingLine: t(p.confirmed ? BAR.waits : BAR.canAct, { name: p.agentName }) }}
        components={[<b />]}
      />
    );
  } else if (p.pointing) {
    line = <Trans message={BAR.pointing} values={{ agentName: p.agentName }} components={[<b />, name]} />;
  } else if (p.lost) {
    line = <Trans message={BAR.lost} components={[<b />]} />;
  } else {
    line = <Trans message={BAR.watching} values={{ agentName: p.agentName }} components={[name]} />;
  }
  return (
    <div class="vantor-drive-bar" data-vantor-view="drive-bar" data-driving={p.driving ? "1" : ""}>
      <span class="vantor-drive-line">{line}</span>
      {p.driving ? (
        <>
          {p.canFit ? (
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              title={t(BAR.fitTitle)}
              disabled={p.fitted}
              onClick={p.onFit}
            >
              {t(p.fitted ? BAR.fitted : BAR.fit)}
            </button>
          ) : null}
          <button
            type="button"
            class="vantor-button"
            title={t(BAR.giveBackTitle, { chord: p.chord })}
            onClick={p.onGiveBack}
          >
            {t(BAR.giveBack)} <kbd>{p.chord}</kbd>
          </button>
        </>
      ) : (
        <>
          {p.onPoint ? (
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              aria-pressed={p.pointing}
              title={t(BAR.pointTitle, { agentName: p.agentName })}
              onClick={p.onPoint}
            >
              {t(p.pointing ? BAR.donePointing : BAR.point)}
            </button>
          ) : null}
          <button
            type="button"
            class="vantor-button"
            disabled={!p.allowed}
            title={p.allowed ? t(BAR.takeTitle, { agentName: p.agentName }) : t(DRIVE.watchOnly)}
            onClick={p.onTakeOver}
          >
            {t(p.lost ? DRIVE.takeAgain : DRIVE.takeOver)}
          </button>
        </>
      )}
    </div>
  );
}

export interface Spot {
  nx: number;
  ny: number;
  window: number;
  windowTitle: string;
  app: string;
}

// The note's spot as whole percentages, for the chat message.
export function spotAbout(spot: Spot): {
  kind: "spot";
  across: string;
  down: string;
  windowTitle: string | null;
} {
  return {
    kind: "spot",
    across: `${Math.round(spot.nx * 100)}%`,
    down: `${Math.round(spot.ny * 100)}%`,
    windowTitle: spot.windowTitle || null,
  };
}

export function noteFormAt(clickX: number, clickY: number): { left: number; top: number } {
  return { left: Math.max(8, clickX - 150), top: clickY + 18 };
}
