// File transfer texts.
import { msg } from "../../i18n/descriptor";

export const FILES = {
  hover: msg("Drop to put it here on {agentName}’s computer"),
  hoverNoName: msg("Drop to put it here on the Agent’s computer"),
  outside: msg("Drop onto the desktop picture itself."),
  plan: msg(
    "Moving files to and from an Agent’s computer comes with paid plans. See Plan & spending in Settings.",
  ),
  viewOnly: msg("This screen is view only, so files can’t be dropped on it."),
  notControlling: msg("Take control of the desktop to drop files on it."),
  noPublisher: msg("The Agent’s desktop isn’t connected yet. Try again in a moment."),
  noItems: msg(
    "Vantor Chat couldn’t read those files. If they’re in Desktop, Documents or Downloads, allow Vantor Chat in System Settings → Privacy & Security → Files and Folders.",
  ),
  sendingFile: msg("Sending {file} to {agent}’s computer…"),
  sendingItems: msg(
    "{count, plural, one {Sending # item to {agent}’s computer…} other {Sending # items to {agent}’s computer…}}",
  ),
  noAnswer: msg("The Agent’s computer didn’t answer. Try again."),
  readFailed: msg("A file couldn’t be read, so the drop was cancelled."),
  droppedFileIn: msg("Dropped {file} in {target} on {agent}’s computer."),
  droppedItemsIn: msg(
    "{count, plural, one {Dropped # item in {target} on {agent}’s computer.} other {Dropped # items in {target} on {agent}’s computer.}}",
  ),
  droppedFile: msg("Dropped {file} on {agent}’s computer."),
  droppedItems: msg(
    "{count, plural, one {Dropped # item on {agent}’s computer.} other {Dropped # items on {agent}’s computer.}}",
  ),
  bringing: msg("Bringing the files over…"),
  notBrought: msg("Those files couldn’t be brought over from the Agent’s computer."),
  ready: msg("Files are ready — drag them out again while holding the mouse button."),
  dragFailed: msg("Couldn’t start dragging those files here."),
};

// Drop and refusal reasons of the publisher and of the manifest.
export const REASONS = {
  not_permitted: msg("Only the Agent’s own team can move files to their computer."),
  too_large: msg("That’s more than 2 GB — send fewer files at once."),
  too_many: msg("That’s more than 5,000 items — send fewer at once."),
  no_space: msg("The Agent’s computer doesn’t have room for those files."),
  busy: msg("Another drop is still arriving. Try again in a moment."),
  invalid_path: msg("Some of those names can’t be used on the Agent’s computer."),
  control_lost: msg("Someone else took control, so the drop stopped."),
  another_viewer: msg("Someone else is controlling this desktop, so the drop wasn’t sent."),
  stalled: msg("The transfer stopped arriving, so it was cancelled."),
  drop_refused: msg("That spot doesn’t accept files. The files weren’t moved."),
  no_drop_target: msg("Nothing there accepts files."),
};

export const OTHER_REASON = msg("The files couldn’t be dropped there.");
