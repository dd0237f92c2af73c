// The live screen's own texts.
import { msg } from "../../i18n/descriptor";

export const STATUS = {
  connecting: msg("connecting…"),
  waiting: msg("waiting for desktop…"),
  decoding: msg("decoding desktop…"),
  live: msg("live · {liveCodec}"),
  reconnecting: msg("reconnecting…"),
  fallingBack: msg("falling back to H.264…"),
  unavailable: msg("screen unavailable"),
  disconnected: msg("disconnected"),
  repairing: msg("{reason}; repairing…"),
};

export const NOTICE = {
  anotherWindow: msg("This screen is now open in another window."),
  byPerson: msg("{name} opened a live screen."),
  bySomeone: msg("Someone in your workspace opened a live screen."),
  oneScreen: msg(
    "Free plans show one screen at a time. Paid plans open several at once and let teammates watch together.",
  ),
  allInUse: msg("Your plan’s live screens were all in use, so the one opened longest ago closed."),
  elsewhere: msg("This screen opened somewhere else."),
  paid: msg("This comes with a paid plan."),
};

export const NOTICE_CARD = {
  moved: msg("The screen moved"),
  paidPlans: msg("Available on paid plans"),
  openHere: msg("Open here again"),
  seePlans: msg("See plans"),
  plans: msg("Plans"),
  tryAgain: msg("Try again"),
};

export const RECOVERY = {
  card: msg("Desktop connection"),
  titles: {
    confirming: msg("Restart the Agent’s computer?"),
    restarting: msg("Restarting the computer…"),
    stalled: msg("The screen hasn’t connected"),
    connecting: msg("Connecting to the screen…"),
  },
  texts: {
    confirming: msg(
      "This interrupts the Agent’s current work. Unsaved changes may be lost. The screen will reconnect when the computer is ready.",
    ),
    restarting: msg(
      "The Host is restoring the screen connection. This viewer will reconnect when it is ready.",
    ),
    failed: msg(
      "The restart did not finish or could not be confirmed. Open Vantor Host to check the Agent’s computer.",
    ),
    stalled: msg("The Agent’s video hasn’t arrived. Try reconnecting this viewer."),
    connecting: msg("Preparing a live view of the Agent’s computer."),
    checkFailed: msg("The screen check couldn’t connect. Try reconnecting the screen."),
    confirmFailed: msg(
      "The restart couldn’t be confirmed. Check the screen again before trying anything else.",
    ),
  },
  reconnect: msg("Reconnect screen"),
  restore: msg("Restore screen…"),
  cancel: msg("Cancel"),
  restartComputer: msg("Restart computer"),
  requesting: msg("Requesting restart…"),
};
