// What a capability-help card reads and decides: the agent's capability statuses, whether the one
// the card is about is ready, which step fixes it and where on the console that step lives.
import { consolePath } from "../../account/consolePages";
import { invoke } from "../../core/bridge";
import { answerObject, isJsonObject, type JsonObject } from "../../errors/readers";
import type { SetupTarget } from "../../setup/targets";

export interface HelpCardData {
  capabilityId: string;
  // Empty when the card leaves it to the chat.
  agent: string;
  originContextId: string;
  originMessageId: string;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function readHelpCard(raw: JsonObject): HelpCardData | null {
  const capabilityId = text(raw["capability_id"]).trim();
  if (!capabilityId) return null;
  return {
    capabilityId,
    agent: text(raw["agent"]).trim(),
    originContextId: text(raw["origin_context_id"]),
    originMessageId: text(raw["origin_message_id"]),
  };
}

export interface CapabilityAction {
  kind: string;
  surface: string;
  settingKey: string;
  settingControl: string;
  // null when the status does not say.
  callerCanAct: boolean | null;
  setupOwner: string;
  temporaryGrantSupported: boolean;
  provider: string;
}

export interface CapabilityStatus {
  id: string;
  label: string;
  detail: string;
  remediation: string;
  effective: boolean;
  primaryState: string;
  blockers: string[];
  action: CapabilityAction;
}

function readAction(v: unknown): CapabilityAction {
  const a: JsonObject = isJsonObject(v) ? v : {};
  return {
    kind: text(a["kind"]),
    surface: text(a["surface"]),
    settingKey: text(a["setting_key"]).trim(),
    settingControl: text(a["setting_control"]),
    callerCanAct: typeof a["caller_can_act"] === "boolean" ? a["caller_can_act"] : null,
    setupOwner: text(a["setup_owner"]),
    temporaryGrantSupported: a["temporary_grant_supported"] === true,
    provider: text(a["provider"]),
  };
}

function readStatus(v: unknown): CapabilityStatus | null {
  if (!isJsonObject(v)) return null;
  const id = text(v["id"]);
  if (!id) return null;
  const blockers = Array.isArray(v["blockers"])
    ? v["blockers"].filter(isJsonObject).map((b) => text(b["code"]))
    : [];
  return {
    id,
    label: text(v["label"]).trim(),
    detail: text(v["detail"]).trim(),
    remediation: text(v["remediation"]).trim(),
    effective: v["effective"] === true,
    primaryState: text(v["primary_state"]),
    blockers,
    action: readAction(v["action"]),
  };
}

// The statuses of an answer; an answer that names none lists none. Throws on an answer that is
// not a JSON object at all.
export function readStatuses(answer: unknown): CapabilityStatus[] {
  const o = answerObject(answer);
  if (!o) throw new Error("unreadable capability statuses");
  const list = o["capability_statuses"];
  if (!Array.isArray(list)) return [];
  return list.map(readStatus).filter((s): s is CapabilityStatus => s !== null);
}

export async function readCapabilities(agentName: string): Promise<CapabilityStatus[]> {
  return readStatuses(await invoke("agent_capabilities", { agentName }));
}

const READY_STATES: ReadonlySet<string> = new Set(["ready", "available_unverified", "degraded"]);

export function isReady(status: CapabilityStatus | null, readFailed: boolean): boolean {
  if (!status || readFailed) return false;
  return status.effective || READY_STATES.has(status.primaryState);
}

export const isPolicyDisabled = (s: CapabilityStatus) => s.blockers.includes("policy_disabled");

export type ActionClass =
  | "desktop"
  | "health"
  | "credits"
  | "email_phone"
  | "add_model"
  | "coding"
  | "provider_key"
  | "connect"
  | "turn_on"
  | "settings"
  | "none";

// The classes whose page leaves the console sheet for the browser.
export const BROWSER_CLASSES: ReadonlySet<ActionClass> = new Set([
  "credits",
  "email_phone",
  "coding",
  "connect",
]);

const MEDIA_GENERATION: ReadonlySet<string> = new Set(["image-gen", "video-gen"]);

export function actionClass(s: CapabilityStatus): ActionClass {
  const canTurnOn = isPolicyDisabled(s) && s.action.settingKey !== "" && !s.effective;
  switch (s.action.surface) {
    case "agent_desktop":
      return "desktop";
    case "agent_health":
      return "health";
    case "credits":
      return "credits";
    case "agent_email_phone":
      return "email_phone";
    case "models":
      return "add_model";
    case "coding":
      return "coding";
    case "workspace_connections":
      return MEDIA_GENERATION.has(s.id) ? "provider_key" : "connect";
    case "communication_accounts":
      return canTurnOn ? "turn_on" : "connect";
    case "agent_abilities":
      return canTurnOn && s.action.settingControl !== "choice" ? "turn_on" : "settings";
    case "agent_behavior":
    case "agent_memory":
      return "settings";
    default:
      return "none";
  }
}

// Only an explicit no keeps the person from acting; the service still decides.
export const mayAct = (s: CapabilityStatus) => s.action.callerCanAct !== false;

// ---- capability → provider and console app

export interface ChatProvider {
  provider: string;
  // Service names stay as their owners write them.
  label: string;
}

const PROVIDERS: Readonly<Record<string, ChatProvider>> = {
  "google-workspace": { provider: "google", label: "Google Workspace" },
  "google-meet": { provider: "google_meet", label: "Google Meet" },
  slack: { provider: "slack", label: "Slack" },
  "microsoft-teams": { provider: "microsoft_teams", label: "Microsoft Teams" },
};

export const COLLABORATION = "collaboration";
export const GOOGLE_WORKSPACE = "google-workspace";
export const COLLABORATION_PROVIDERS: readonly ChatProvider[] = [
  PROVIDERS["slack"]!,
  PROVIDERS["microsoft-teams"]!,
];

export function providerOf(capabilityId: string): ChatProvider | null {
  return Object.hasOwn(PROVIDERS, capabilityId) ? PROVIDERS[capabilityId]! : null;
}

// The providers whose chat setup this card would start.
export function cardProviders(capabilityId: string): readonly ChatProvider[] {
  if (capabilityId === COLLABORATION) return COLLABORATION_PROVIDERS;
  const one = providerOf(capabilityId);
  return one ? [one] : [];
}

const APP_KEYS: Readonly<Record<string, string>> = {
  "google-workspace": "google_workspace",
  "google-meet": "google_workspace",
  github: "github",
  shopify: "shopify",
  slack: "slack",
  "microsoft-teams": "microsoft365",
  collaboration: "meetings",
  zoom: "zoom",
  ads: "ads",
  stripe: "stripe",
  vercel: "vercel",
};

export function consoleAppKey(capabilityId: string): string | null {
  return Object.hasOwn(APP_KEYS, capabilityId) ? APP_KEYS[capabilityId]! : null;
}

// The chat setup a card starts for `provider`: a workspace setup from the workspace-connections
// surface when there is one for that provider, else the agent's account.
export function setupTargetOf(provider: string, surface: string, collaboration: boolean): SetupTarget {
  const workspace = collaboration || surface === "workspace_connections";
  return workspace && provider !== "google_meet"
    ? { provider, kind: "workspace" }
    : { provider, kind: "account" };
}

// ---- console paths

export type Intent = "enable" | "view";

function agentPage(
  agent: string,
  s: CapabilityStatus | null,
  intent: Intent,
  section = "summary",
): string | null {
  const query: [string, string][] = [
    ["tab", section === "care" ? "care" : "customize"],
    ["section", section],
  ];
  if (s?.id) query.push(["capability", s.id]);
  if (s?.action.settingKey) query.push(["setting", s.action.settingKey]);
  query.push(["intent", intent]);
  if (s?.action.surface) query.push(["surface", s.action.surface]);
  return consolePath(["agents", agent], query);
}

const CHAT_SETUPS: Readonly<Record<string, string>> = {
  "google-workspace": "google",
  "google-meet": "google_meet",
  slack: "slack",
  "microsoft-teams": "microsoft_teams",
  collaboration: "choose",
};

const emailAndPhone = (page: string | null) => (page === null ? null : `${page}#email-and-phone`);

// Where the console fixes `s` for agent `agent`; null when the name cannot be part of a path.
// `ownGoogleSignIn`: the workspace's Google connection uses the service's own sign-in.
export function consolePathOf(
  agent: string,
  s: CapabilityStatus,
  intent: Intent,
  ownGoogleSignIn = false,
): string | null {
  switch (s.action.surface) {
    case "agent_health":
      return agentPage(agent, s, intent, "hosting");
    case "credits":
      return "/settings?section=billing";
    case "agent_email_phone":
      return emailAndPhone(agentPage(agent, s, intent));
    case "models":
      return "/models?add=1";
    case "coding": {
      const page = consolePath(["agents", agent]);
      return page === null ? null : `${page}?profile=apps&setting=capabilities.coding_apps_enabled`;
    }
    case "workspace_connections": {
      if (MEDIA_GENERATION.has(s.id)) {
        const provider = s.action.provider === "together" ? "together" : "google";
        return `/settings?section=apps&app=providers#model-provider-${provider}`;
      }
      const query: [string, string][] = [["section", "apps"]];
      const app = consoleAppKey(s.id);
      if (app) query.push(["app", app]);
      query.push(["capability", s.id], ["intent", intent]);
      return consolePath(["settings"], query);
    }
    case "communication_accounts":
      if (intent === "view" && ownGoogleSignIn && s.id === GOOGLE_WORKSPACE)
        return emailAndPhone(agentPage(agent, s, intent));
      if (intent === "view" && Object.hasOwn(CHAT_SETUPS, s.id))
        return consolePath(
          ["chat"],
          [
            ["agent", agent],
            ["setup", CHAT_SETUPS[s.id]!],
          ],
        );
      return agentPage(agent, s, intent, "abilities");
    case "agent_abilities":
      return agentPage(agent, s, intent, "abilities");
    case "agent_behavior":
      return agentPage(agent, s, intent, "style");
    case "agent_memory":
      return agentPage(agent, s, intent, "memory");
    default:
      return agentPage(agent, s, intent);
  }
}

export const abilitiesPath = (agent: string) => agentPage(agent, null, "view", "abilities");

// The agent's communication accounts among its abilities.
export const accountsPath = (agent: string, s: CapabilityStatus) =>
  agentPage(agent, { ...s, action: { ...s.action, surface: "communication_accounts" } }, "view", "abilities");

// ---- the connector catalogue's entry

export interface ConnectorFacts {
  name: string;
  description: string;
  // The entry's other plain facts, by their own names.
  facts: [string, string][];
}

const NAMES = ["name", "label", "title"];
const DESCRIPTIONS = ["description", "summary"];
const KEYS = ["id", "key", "slug", "connector", "capability_id", "app"];

// The catalogue entry ("/me/connectors") for `s`: named by its capability id, its console app
// key or its provider. Null when the catalogue lists none.
export function connectorOf(answer: unknown, s: CapabilityStatus): ConnectorFacts | null {
  const o = answerObject(answer);
  const list = Array.isArray(answer) ? answer : o && Array.isArray(o["connectors"]) ? o["connectors"] : [];
  const wanted = new Set([s.id, consoleAppKey(s.id), s.action.provider].filter((k): k is string => !!k));
  const entry = list.find(
    (e): e is JsonObject => isJsonObject(e) && KEYS.some((k) => wanted.has(text(e[k]))),
  );
  if (!entry) return null;
  const first = (keys: string[]) => keys.map((k) => text(entry[k]).trim()).find(Boolean) ?? "";
  const facts: [string, string][] = [];
  for (const [key, value] of Object.entries(entry)) {
    if (KEYS.includes(key) || NAMES.includes(key) || DESCRIPTIONS.includes(key)) continue;
    if (typeof value === "string" && value.trim()) facts.push([key, value.trim()]);
    else if (typeof value === "number" || typeof value === "boolean") facts.push([key, String(value)]);
  }
  return { name: first(NAMES), description: first(DESCRIPTIONS), facts };
}
