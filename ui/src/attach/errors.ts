// What a panel says when sharing or attaching a window fails: the core's error text read as a
// code, matched whole; a shared panel reads four codes its own way.
import { errorText } from "../errors/readers";
import { t } from "../i18n";

type Sentence = (name: string) => string;

const SHARED: Readonly<Record<string, Sentence>> = {
  agent_input_recent: () => t("This computer’s own Agent is using the screen. Try again in a moment."),
  window_grants_unavailable: () => t("Update Vantor Host to share windows on this computer."),
  window_closed: (name) => t("That window closed. Drop {name} on it again to share it.", { name }),
  managed_view_off: () => t("Your company doesn’t allow sharing your windows."),
};

const OTHER: Readonly<Record<string, Sentence>> = {
  agent_input_recent: (name) => t("{name} is using the screen. Try again in a moment.", { name }),
  window_grants_unavailable: (name) =>
    t("On Windows, {name} gets this window’s name, not a picture of it, for now.", { name }),
  window_closed: () => t("That window closed. Click the window you mean, then try again."),
  managed_view_off: (name) => t("Your company doesn’t allow sharing your screen with {name}.", { name }),
};

const BOTH: Readonly<Record<string, Sentence>> = {
  agent_off: (name) => t("Turn {name} on in Vantor Host first.", { name }),
  locked: () => t("Your screen is locked."),
  vantor_window: () => t("Click the window you mean first."),
  chat_app_required: () =>
    t("Only the installed Vantor Chat can share a window. Update Vantor Chat and Vantor Host."),
  not_hardware: () => t("Press the button with your mouse or trackpad to share the window."),
  sensitive: (name) =>
    t("{name} asks before seeing this window. Press the button if you want to share it.", { name }),
  reattach: (name) => t("Press the button to let {name} see this window again.", { name }),
  denied: () => t("You chose not to. Nothing was shared."),
  timeout: () => t("No answer in time. Nothing was shared."),
  consent_busy: () => t("Another question from Vantor Host is waiting for your answer."),
  too_fast: () => t("Too many questions in a row. Wait a minute and try again."),
  declined_recently: () => t("You said no twice, so Vantor Host won’t ask again for 10 minutes."),
  managed_control_off: (name) => t("Your company doesn’t allow {name} to use your windows.", { name }),
  never_controlled: (name) =>
    t("{name} never uses this kind of window (passwords, settings, terminals).", { name }),
  window_list_stale: () => t("Vantor Host is busy showing your screen. Try again in a moment."),
  drop_expired: (name) => t("That waited too long. Drop {name} on the window again to share it.", { name }),
};

const own = (table: Readonly<Record<string, Sentence>>, code: string) =>
  Object.prototype.hasOwnProperty.call(table, code) ? table[code] : undefined;

// `error`: the command's failure, or a code as the query's reason gives it.
export function shareErrorText(error: unknown, name: string, shared: boolean): string {
  const code = typeof error === "string" ? error : errorText(error);
  const sentence = own(shared ? SHARED : OTHER, code) ?? own(BOTH, code);
  return sentence ? sentence(name) : t("Couldn’t share that window. Try again.");
}

// The command's failure as the code it names.
export function errorCode(error: unknown): string {
  return typeof error === "string" ? error : errorText(error);
}
