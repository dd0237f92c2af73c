import { describe, expect, it } from "vitest";
import { shareErrorText } from "./errors";

describe("shareErrorText", () => {
  it.each([
    [
      "agent_input_recent",
      "This computer’s own Agent is using the screen. Try again in a moment.",
      "Demo is using the screen. Try again in a moment.",
    ],
    [
      "window_grants_unavailable",
      "Update Vantor Host to share windows on this computer.",
      "On Windows, Demo gets this window’s name, not a picture of it, for now.",
    ],
    [
      "window_closed",
      "That window closed. Drop Demo on it again to share it.",
      "That window closed. Click the window you mean, then try again.",
    ],
    [
      "managed_view_off",
      "Your company doesn’t allow sharing your windows.",
      "Your company doesn’t allow sharing your screen with Demo.",
    ],
  ])("%s reads differently in a shared panel", (code, sharedText, otherText) => {
    expect(shareErrorText(code, "Demo", true)).toBe(sharedText);
    expect(shareErrorText(code, "Demo", false)).toBe(otherText);
  });

  it.each([
    ["agent_off", "Turn Demo on in Vantor Host first."],
    ["locked", "Your screen is locked."],
    ["vantor_window", "Click the window you mean first."],
    [
      "chat_app_required",
      "Only the installed Vantor Chat can share a window. Update Vantor Chat and Vantor Host.",
    ],
    ["not_hardware", "Press the button with your mouse or trackpad to share the window."],
    ["sensitive", "Demo asks before seeing this window. Press the button if you want to share it."],
    ["reattach", "Press the button to let Demo see this window again."],
    ["denied", "You chose not to. Nothing was shared."],
    ["timeout", "No answer in time. Nothing was shared."],
    ["consent_busy", "Another question from Vantor Host is waiting for your answer."],
    ["too_fast", "Too many questions in a row. Wait a minute and try again."],
    ["declined_recently", "You said no twice, so Vantor Host won’t ask again for 10 minutes."],
    ["managed_control_off", "Your company doesn’t allow Demo to use your windows."],
    ["never_controlled", "Demo never uses this kind of window (passwords, settings, terminals)."],
    ["window_list_stale", "Vantor Host is busy showing your screen. Try again in a moment."],
    ["drop_expired", "That waited too long. Drop Demo on the window again to share it."],
  ])("%s reads the same everywhere", (code, text) => {
    expect(shareErrorText(code, "Demo", true)).toBe(text);
    expect(shareErrorText(new Error(code), "Demo", false)).toBe(text);
  });

  it.each(["Error: denied", "denied ", "constructor", "toString", "something new", ""])(
    "%j is anything else",
    (code) => {
      expect(shareErrorText(code, "Demo", false)).toBe("Couldn’t share that window. Try again.");
    },
  );
});
