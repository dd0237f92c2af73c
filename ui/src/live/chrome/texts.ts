// The shared desktop chrome's texts.
import { msg } from "../../i18n/descriptor";

export const CHROME = {
  pill: msg("Agent computer controls"),
  gripWindow: msg("Drag to move · or hold ⌥ and drag anywhere"),
  gripPane: msg("Drag to move · drag to either side to dock"),
  wholeScreen: msg("Whole screen"),
  windowN: msg("Window {id}"),
  other: msg("Other"),
  appCount: msg("{app} ({count})"),
  desktopWindow: msg("Desktop window"),
  pickerTools: msg("Show the whole screen, one app window, or another tool"),
  picker: msg("Show the whole screen or one app window"),
  allWindows: msg("All windows ({count})"),
  allWindowsTitle: msg("Choose any open app window"),
  more: msg("More"),
};
