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

export const BAR = {
  driving: msg("<0>You’re driving</0> · {drivingLine}"),
  waits: msg("{name}’s mouse and keys wait for you"),
  canAct: msg("{name} can still act"),
  fit: msg("Fit window to this pane"),
  fitted: msg("Fitted"),
  fitTitle: msg("Resize the window you're using to the shape of this pane; it goes back when you give back"),
  giveBack: msg("Give back"),
  giveBackTitle: msg("Give it back ({chord})"),
  watching: msg("Watching <0>{agentName}</0>’s computer · nothing you do reaches it"),
  lost: msg("<0>Someone else took control.</0> Take over again when you’re ready."),
  pointing: msg("<0>Pointing</0> · click anywhere to leave <1>{agentName}</1> a note"),
  point: msg("Point"),
  donePointing: msg("Done pointing"),
  pointTitle: msg("Click a spot on the screen and tell {agentName} what to do there"),
  takeTitle: msg("Use {agentName}'s computer yourself; {agentName}'s mouse and keys wait"),
  overlay: msg("Click the spot you mean on {agentName}'s screen"),
  hint: msg("Click the spot you mean"),
  field: msg("Tell {agentName} what to do here"),
  send: msg("Send"),
};
