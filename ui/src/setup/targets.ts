// What a connection setup is for, the words it carries and the service paths it uses. Every read
// and write goes through "connection_request", whose allow-list decides what may pass.
import { msg, t, type MessageDescriptor } from "../i18n";

export type SetupKind = "account" | "workspace";
export type HelpMode = "assist" | "ask" | "guide";

export interface SetupTarget {
  provider: string;
  kind: SetupKind;
}

export const HELP_MODES: readonly HelpMode[] = ["assist", "ask", "guide"];
export const DEFAULT_MODE: HelpMode = "assist";

export const HELP_STYLES: Readonly<
  Record<HelpMode, { title: MessageDescriptor; detail: MessageDescriptor }>
> = {
  assist: {
    title: msg("Handle the steps"),
    detail: msg("Work through authorized setup steps. Ask me when you need a choice, sign-in or permission."),
  },
  ask: { title: msg("Ask before each step"), detail: msg("Explain the next step and wait for my go-ahead.") },
  guide: { title: msg("Guide me"), detail: msg("I’ll do the clicks. Explain one visible step at a time.") },
};

export const isHelpMode = (v: unknown): v is HelpMode => v === "assist" || v === "ask" || v === "guide";

// Service names stay as their owners write them.
const ACCOUNT_LABELS: Readonly<Record<string, string>> = {
  google: "Google Workspace",
  google_meet: "Google Meet",
  slack: "Slack",
  microsoft_teams: "Microsoft Teams",
};

const WORKSPACE_LABELS: Readonly<Record<string, string>> = {
  google: "Google Workspace",
  slack: "Slack",
  microsoft_teams: "Microsoft 365",
  whatsapp: "WhatsApp",
  shopify: "Shopify",
  stripe: "Stripe",
  vercel: "Vercel",
  meta: "Meta Ads",
  tiktok: "TikTok Ads",
  google_ads: "Google Ads",
  anthropic: "Anthropic",
  google_ai: "Google AI",
  openai: "OpenAI",
  mistral: "Mistral AI",
  together: "Together AI",
  meta_ai: "Meta Model API",
};

// The AI providers by the names the provider-keys answer uses.
export const AI_PROVIDER_KEYS: Readonly<Record<string, string>> = {
  anthropic: "anthropic",
  google_ai: "google",
  openai: "openai",
  mistral: "mistral",
  together: "together",
  meta_ai: "meta",
};

// Ad providers by the platform their ad accounts name.
export const AD_PLATFORMS: Readonly<Record<string, string>> = {
  meta: "meta",
  tiktok: "tiktok",
  google_ads: "google",
};

export function labelOf(target: SetupTarget): string | null {
  const labels = target.kind === "account" ? ACCOUNT_LABELS : WORKSPACE_LABELS;
  return Object.hasOwn(labels, target.provider) ? labels[target.provider]! : null;
}

export function isSetupTarget(v: unknown): v is SetupTarget {
  if (typeof v !== "object" || v === null) return false;
  const { provider, kind } = v as Record<string, unknown>;
  if (typeof provider !== "string" || (kind !== "account" && kind !== "workspace")) return false;
  return labelOf({ provider, kind }) !== null;
}

export const sameTarget = (a: SetupTarget, b: SetupTarget) => a.provider === b.provider && a.kind === b.kind;

// Help-card capabilities that lead to an account setup.
const CAPABILITY_TARGETS: Readonly<Record<string, string>> = {
  "google-workspace": "google",
  "google-meet": "google_meet",
  slack: "slack",
  "microsoft-teams": "microsoft_teams",
};

export function accountTargetOf(capability: string | undefined | null): SetupTarget | null {
  if (!capability || !Object.hasOwn(CAPABILITY_TARGETS, capability)) return null;
  return { provider: CAPABILITY_TARGETS[capability]!, kind: "account" };
}

// A role plan's connectors with a chat setup of their own; the others keep their pages.
const CONNECTOR_TARGETS: Readonly<Record<string, string>> = {
  google: "google",
  google_workspace: "google",
  google_meet: "google_meet",
  slack: "slack",
  teams: "microsoft_teams",
  microsoft_teams: "microsoft_teams",
};

export function connectorTargetOf(connector: string): SetupTarget | null {
  if (!Object.hasOwn(CONNECTOR_TARGETS, connector)) return null;
  return { provider: CONNECTOR_TARGETS[connector]!, kind: "account" };
}

// ---- paths

// Encoded, so a name with a "/" or "?" can never become another path; the core refuses "%".
const seg = (text: string) => encodeURIComponent(text);

export function accountPath(agent: string, provider: string): string {
  return provider === "google"
    ? `/fleet/agents/${seg(agent)}/google`
    : `/fleet/agents/${seg(agent)}/workplace/accounts`;
}

export function connectPath(agent: string, provider: string): string {
  return provider === "google"
    ? `${accountPath(agent, provider)}/connect`
    : `${accountPath(agent, provider)}/${seg(provider)}/connect`;
}

// The core admits a workplace cancel only under the provider's own segment.
export function cancelPath(agent: string, provider: string): string {
  return provider === "google"
    ? `${accountPath(agent, provider)}/cancel`
    : `${accountPath(agent, provider)}/${seg(provider)}/cancel`;
}

export const continuePath = (agent: string, provider: string) =>
  `/fleet/agents/${seg(agent)}/connections/${seg(provider)}/continue`;
export const guidePath = (provider: string) => `/me/connections/${seg(provider)}/guide`;
export const activityPath = (agent: string) => `/fleet/agents/${seg(agent)}/introspect/activity`;
export const setupStatusPath = (agent: string, context: string) =>
  `/me/agents/${seg(agent)}/setup-status?${new URLSearchParams({ context_id: context }).toString()}`;
export const CONNECTORS_PATH = "/me/connectors";

// Where a workspace provider's status is read.
export function workspaceStatusPath(provider: string): string | null {
  if (provider === "google") return "/me/google-oauth-app";
  if (Object.hasOwn(AI_PROVIDER_KEYS, provider)) return "/me/provider-keys";
  if (provider === "slack" || provider === "microsoft_teams" || provider === "whatsapp")
    return "/me/collaboration/integrations";
  if (provider === "vercel" || provider === "stripe") return `/me/service-connections?provider=${provider}`;
  if (provider === "shopify") return "/me/shopify";
  if (Object.hasOwn(AD_PLATFORMS, provider)) return "/fleet/ad-accounts";
  return null;
}

const SETTINGS_APPS: Readonly<Record<string, string>> = {
  google: "google_workspace",
  microsoft_teams: "microsoft365",
  meta: "meta_ads",
  tiktok: "tiktok_ads",
};

// The "Connection settings ↗" page of a target.
export function settingsPage(agent: string, target: SetupTarget): string {
  if (target.kind === "account" && target.provider !== "google")
    return `/agents/${seg(agent)}?tab=customize&section=abilities&surface=communication_accounts`;
  if (target.kind === "workspace" && Object.hasOwn(AI_PROVIDER_KEYS, target.provider))
    return `/settings?section=apps&app=providers#model-provider-${AI_PROVIDER_KEYS[target.provider]}`;
  const app = SETTINGS_APPS[target.provider] ?? target.provider;
  return `/settings?${new URLSearchParams({ section: "apps", app }).toString()}`;
}

export const modeTitle = (mode: HelpMode) => t(HELP_STYLES[mode].title);
