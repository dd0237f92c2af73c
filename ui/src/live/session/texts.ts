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
