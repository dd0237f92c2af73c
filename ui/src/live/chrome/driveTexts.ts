// The hand-over's texts.
import { msg } from "../../i18n/descriptor";

export const DRIVE = {
  group: msg("Watch or take over {name}’s screen"),
  watch: msg("Watch"),
  watchTitle: msg("Watching · nothing you do reaches {name}’s computer"),
  takeOver: msg("Take over"),
  takeAgain: msg("Take over again"),
  lostTitle: msg("Someone else took control · take over again"),
  takeTitle: msg("Use {name}’s computer yourself; {name}’s mouse and keys wait"),
  watchOnly: msg("This view can watch but not control"),
  giveBackConfirmed: msg("{agentName}’s mouse and keys wait for you · give back ({chord})"),
  giveBackPending: msg("{agentName} can still act · give back ({chord})"),
};
