// Remote input and clipboard texts.
import { msg } from "../../i18n/descriptor";

export const CLIP = {
  pasteLimit: msg("Paste up to {pasteLimit} of text at a time."),
  pasteDenied: msg("Clipboard access was denied. Focus the desktop and use your paste shortcut."),
  pasteTitle: msg("Paste text from your clipboard (up to {pasteLimit})"),
  pasteLabel: msg("Paste text from your clipboard"),
  copy: msg("Copy from Agent"),
  copySelected: msg("Copy selected text"),
  takeOverFirst: msg("Take over first, then copy."),
  clickFirst: msg("Click the desktop to take control, then copy."),
  copied: msg(
    "{count, plural, one {Copied from Agent · # character} other {Copied from Agent · # characters}}",
  ),
  offer: msg("{count, plural, one {Copy # character from Agent} other {Copy # characters from Agent}}"),
  empty: msg("The Agent’s clipboard is empty."),
  fromViewer: msg("The Agent’s clipboard still holds what you pasted there, so there’s nothing new to copy."),
  invalid: msg("That clipboard text isn’t plain readable text, so it wasn’t copied."),
  unavailable: msg("The Agent’s clipboard isn’t available right now. Try again in a moment."),
  notText: msg("The Agent’s clipboard doesn’t hold text."),
  tooLarge: msg("That’s more than {n} KB of text, so it stays on the Agent’s computer."),
  secret: msg("That looks like a password, so it stays on the Agent’s computer."),
  denied: msg("The Agent’s computer didn’t allow reading its clipboard."),
  macPaste: msg(
    "To copy from this Mac, allow Vantor in System Settings → Privacy & Security → Paste from Other Apps.",
  ),
  busy: msg("The clipboard is busy. Try again in a moment."),
  timeout: msg("The Agent’s computer didn’t answer. Try again."),
  noControl: msg("Take control of the desktop first."),
  deniedLocal: msg("This browser didn’t allow copying. Try the Copy button again."),
  other: msg("Copying from the Agent isn’t available on this computer yet."),
  sync: msg("Sync clipboard"),
  syncOn: msg("Sync clipboard is on: what you copy on the Agent’s computer comes here while you control it"),
  showKeyboard: msg("Show keyboard"),
  hideKeyboard: msg("Hide keyboard"),
};
