// What the core answers about running in the background, opening at login and the two global
// shortcuts. Members that are missing or of another type read as off.
import { isJsonObject } from "../errors/nativeErrors";
import { t } from "../i18n";

export interface BackgroundSettings {
  keepRunning: boolean;
  shortcut: boolean;
  loginAsked: boolean;
  available: boolean;
  loginSupported: boolean;
  login: boolean;
  shortcutSupported: boolean;
  shortcutKeys: string;
}

// The switches the Preferences dialog changes; the core refuses any other key.
export type BackgroundKey = "login" | "keepRunning" | "shortcut";

const FLAGS = [
  "keepRunning",
  "shortcut",
  "loginAsked",
  "available",
  "loginSupported",
  "login",
  "shortcutSupported",
] as const;

export function readBackgroundSettings(value: unknown): BackgroundSettings | null {
  if (!isJsonObject(value)) return null;
  const settings = { shortcutKeys: "" } as BackgroundSettings;
  for (const flag of FLAGS) settings[flag] = value[flag] === true;
  if (typeof value["shortcutKeys"] === "string") settings.shortcutKeys = value["shortcutKeys"];
  return settings;
}

export const AGENT_HOTKEY_CHOICES = [
  "Alt+Shift+Space",
  "Control+Alt+Space",
  "Control+Shift+Space",
  "off",
] as const;

export type AgentHotkeyChoice = (typeof AGENT_HOTKEY_CHOICES)[number];

export function readAgentHotkeyChoice(value: unknown): AgentHotkeyChoice | null {
  if (!isJsonObject(value)) return null;
  const choice = value["choice"];
  return AGENT_HOTKEY_CHOICES.find((c) => c === choice) ?? null;
}

export function agentHotkeyText(choice: AgentHotkeyChoice): string {
  return choice === "off" ? t("Off") : choice.replace("Control", "Ctrl");
}
