// The rules of a setup that depend on nothing but what was read: account and workspace status,
// the steps, the card's status line and its error hints.
import { isJsonObject } from "../errors/nativeErrors";
import { msg, t, type MessageDescriptor } from "../i18n";
import { AD_PLATFORMS, AI_PROVIDER_KEYS, type SetupTarget } from "./targets";

// ---- accounts

export interface AccountStatus {
  state: string | null;
  enabled: boolean | null;
  disconnectRequested: boolean;
  canContinue: boolean;
  attemptId: string | null;
  accountEmail: string | null;
  accountLabel: string | null;
  errorCode: string | null;
  lastError: string | null;
  stalled: boolean;
}

const str = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

function accountOf(v: Record<string, unknown>): AccountStatus {
  return {
    state: str(v["state"]),
    enabled: typeof v["enabled"] === "boolean" ? v["enabled"] : null,
    disconnectRequested: v["disconnect_requested"] === true,
    canContinue: v["can_continue"] === true,
    attemptId: str(v["attempt_id"]),
    accountEmail: str(v["account_email"]),
    accountLabel: str(v["account_label"]),
    errorCode: str(v["error_code"]),
    lastError: str(v["last_error"]),
    stalled: v["stalled"] === true,
  };
}

// The account's answer: Google's is the account itself, the others list the agent's accounts.
// Null when the answer holds no entry for the provider.
export function readAccountStatus(provider: string, answer: unknown): AccountStatus | null {
  if (provider === "google") return isJsonObject(answer) ? accountOf(answer) : null;
  const list = Array.isArray(answer)
    ? answer
    : isJsonObject(answer) && Array.isArray(answer["accounts"])
      ? answer["accounts"]
      : null;
  const entry = list?.find((e) => isJsonObject(e) && e["provider"] === provider);
  return isJsonObject(entry) ? accountOf(entry) : null;
}

export const isActive = (a: AccountStatus | null) => a?.state === "active";
export const isConnecting = (a: AccountStatus | null) => a?.state === "connecting";

// null: not read yet; "unreadable": the read failed.
export function accountWords(status: AccountStatus | null | "unreadable" | undefined): string {
  if (status === undefined) return t("Checking…");
  if (status === "unreadable" || status === null) return t("Status unavailable");
  if (status.enabled === false) return t("Not enabled");
  if (status.disconnectRequested || status.state === "disconnecting") return t("Signing out…");
  switch (status.state) {
    case "active":
      return t("Connected");
    case "connecting":
      return t("Setup in progress");
    case "needs_reauth":
      return t("Sign in again");
    case "cancelled":
      return t("Setup canceled");
    case "error":
      return t("Needs attention");
  }
  return t("Not connected");
}

const HINTS: Readonly<Record<string, MessageDescriptor>> = {
  machine_keychain_locked: msg(
    "The Agent’s computer is asking to unlock its credential storage. This needs a computer repair before sign-in can continue. You do not need to know the Agent’s computer password.",
  ),
  browser_unavailable: msg(
    "The Agent couldn’t open its browser. Retry setup so it can check and prepare the browser.",
  ),
  preparing_browser: msg("The Agent is preparing its browser. Continue setup in a moment."),
  provisioning_desktop: msg("The Agent is preparing its browser. Continue setup in a moment."),
};

// The hint an account's state calls for, if any.
export function errorHint(status: AccountStatus | null): string | null {
  if (!status) return null;
  if (status.errorCode && Object.hasOwn(HINTS, status.errorCode)) return t(HINTS[status.errorCode]!);
  if (status.errorCode || status.state === "error" || status.lastError)
    return t(
      "The connection could not be completed. Ask the Agent to check the current screen and help you continue.",
    );
  if (status.stalled)
    return t("Setup is taking longer than expected. Ask the Agent to check what is waiting.");
  return null;
}

// ---- workspaces

export type WorkspaceLevel =
  | "verified"
  | "attention"
  | "configured"
  | "needs_setup"
  | "google_ready"
  | "google_none"
  | "google_syncing"
  | "unavailable";

export interface WorkspaceStatus {
  level: WorkspaceLevel;
  label: string;
  detail: string | null;
}

const CONFIGURED = () => ({
  label: t("Configuration saved · access needs checking"),
  detail: t(
    "Review the intended connection and its available test, then choose this Agent’s access. Saved settings alone do not establish access.",
  ),
});
const NEEDS_SETUP = () => ({
  label: t("Workspace configuration needed"),
  detail: t(
    "We’ll open the provider’s setup page and work through the missing configuration. Enter credentials in Connection settings when needed.",
  ),
});

const configured = (): WorkspaceStatus => ({ level: "configured", ...CONFIGURED() });
const needsSetup = (): WorkspaceStatus => ({ level: "needs_setup", ...NEEDS_SETUP() });
const unavailable = (label: string): WorkspaceStatus => ({ level: "unavailable", label, detail: null });

// The list a workspace answer carries for the provider, or null when it holds none.
function listOf(provider: string, answer: unknown): unknown[] | null {
  if (!isJsonObject(answer)) return null;
  const key =
    provider === "slack" || provider === "microsoft_teams" || provider === "whatsapp"
      ? "integrations"
      : "connections";
  const list = answer[key];
  if (!Array.isArray(list)) return null;
  return list.filter((e) => isJsonObject(e) && (e["provider"] === undefined || e["provider"] === provider));
}

const stateOf = (e: Record<string, unknown>) => e["state"] ?? e["status"];

function fromList(provider: string, answer: unknown): WorkspaceStatus {
  const list = listOf(provider, answer);
  if (!list) return unavailable(t("Connection status is unavailable."));
  const entries = list as Record<string, unknown>[];
  if (entries.some((e) => stateOf(e) === "ready" && !e["last_error"]))
    return {
      level: "verified",
      label: t("A workspace connection is verified"),
      detail: t(
        "Confirm this is the connection you intend to use, then review the Agent’s access. Account sign-in and permissions are separate steps.",
      ),
    };
  if (entries.length && entries.every((e) => stateOf(e) === "error" || !!e["last_error"]))
    return {
      level: "attention",
      label: t("The saved connection needs attention"),
      detail: t(
        "Review the connection error in Settings and check the provider’s page before retrying the failed step.",
      ),
    };
  return entries.length ? configured() : needsSetup();
}

function fromProviderKeys(provider: string, answer: unknown): WorkspaceStatus {
  const name = AI_PROVIDER_KEYS[provider]!;
  const providers = isJsonObject(answer) ? answer["providers"] : undefined;
  let entry: unknown;
  if (Array.isArray(providers))
    entry = providers.find((p) => isJsonObject(p) && (p["name"] === name || p["provider"] === name));
  else if (isJsonObject(providers)) entry = providers[name];
  if (!isJsonObject(entry)) return unavailable(t("Provider account status is unavailable."));
  const source = entry["source"];
  return entry["configured"] === true || source === "byo" || source === "shared"
    ? configured()
    : needsSetup();
}

function fromAdAccounts(provider: string, answer: unknown): WorkspaceStatus {
  const platform = AD_PLATFORMS[provider]!;
  const accounts = isJsonObject(answer) ? answer["accounts"] : undefined;
  const found =
    Array.isArray(accounts) && accounts.some((a) => isJsonObject(a) && a["platform"] === platform);
  if (!found) return needsSetup();
  return {
    level: "configured",
    label: t("Advertising account saved · access unverified"),
    detail: CONFIGURED().detail,
  };
}

// Where the workspace's Google app comes from: "customer" (its own), "vantorlabs" (the service's
// own sign-in), "none" or "unknown"; null when the answer does not say.
export function googleAppSource(answer: unknown): string | null {
  const o = isJsonObject(answer) ? answer : {};
  const source = o["effective_source"] ?? o["source"];
  return typeof source === "string" ? source : null;
}

// The Google app is there, so an agent's Google account can be signed in.
export const googleAppReady = (source: string | null) => source === "customer" || source === "vantorlabs";

function fromGoogleApp(answer: unknown): WorkspaceStatus {
  const source = googleAppSource(answer);
  if (googleAppReady(source))
    return {
      level: "google_ready",
      label: t("Google app ready · account sign-in is separate"),
      detail: t(
        "You can connect this Agent’s Google account now, or continue configuring your workspace’s app.",
      ),
    };
  if (source === "none")
    return {
      level: "google_none",
      label: t("Set up your workspace’s own Google app"),
      detail: t(
        "Your workspace needs a Google app before your Agents can use Google. We’ll set it up together once (about 10 minutes): you sign in to Google Cloud and paste two values into Connection settings; the Agent does the rest.",
      ),
    };
  if (source === "unknown")
    return {
      level: "google_syncing",
      label: t("Google app availability is still syncing"),
      detail: t(
        "Check Connection settings for the current app availability. You can also continue configuring your own app.",
      ),
    };
  return unavailable(t("Google app status is unavailable."));
}

export function workspaceStatus(provider: string, answer: unknown): WorkspaceStatus {
  if (provider === "google") return fromGoogleApp(answer);
  if (Object.hasOwn(AI_PROVIDER_KEYS, provider)) return fromProviderKeys(provider, answer);
  if (Object.hasOwn(AD_PLATFORMS, provider)) return fromAdAccounts(provider, answer);
  if (["slack", "microsoft_teams", "whatsapp", "vercel", "stripe", "shopify"].includes(provider))
    return fromList(provider, answer);
  return unavailable(t("This workspace setup provider is unavailable."));
}

// ---- steps

export interface Steps {
  titles: string[];
  // Index of the current step; titles.length when all are done.
  current: number;
}

export function stepsOf(
  target: SetupTarget,
  displayName: string,
  account: AccountStatus | null,
  workspace: WorkspaceStatus | null,
): Steps {
  if (target.kind === "account") {
    const current = isActive(account) ? 2 : isConnecting(account) ? 1 : 0;
    return { titles: [t("Sign in"), t("Allow access"), t("Connected")], current };
  }
  const level = workspace?.level;
  const current = level === "verified" ? 3 : level === "configured" || level === "google_ready" ? 2 : 0;
  if (target.provider === "google")
    return {
      titles: [
        t("Create the Google app"),
        t("Save its credentials"),
        t("Connect {displayName}’s Google account", { displayName }),
      ],
      current,
    };
  return {
    titles: [
      t("Open the provider dashboard"),
      t("Save credentials in Connection settings"),
      t("Verify access"),
    ],
    current,
  };
}

// ---- the status line

export type SetupBusy = "cancelling" | "changing" | "pausing" | "preparing" | null;

export interface LineFacts {
  target: SetupTarget;
  displayName: string;
  busy: SetupBusy;
  connected: boolean;
  humanControlling: boolean;
  started: boolean;
  paused: boolean;
  // The step would need a shared screen that is not there.
  screenMissing: boolean;
  agentWorking: boolean;
  account: AccountStatus | null;
  // undefined: not read yet; null: unreadable.
  workspace: WorkspaceStatus | null | undefined;
}

export function statusLine(f: LineFacts): string {
  if (f.busy === "cancelling") return t("Canceling setup…");
  if (f.busy === "changing") return t("Changing how we work together…");
  if (f.busy === "pausing") return t("Pausing…");
  if (f.busy === "preparing") return t("Preparing your shared screen…");
  if (f.connected) return t("Connected and verified");
  if (f.humanControlling) return t("You’re in control");
  if (f.started && f.paused) return t("Paused · continue whenever you’re ready");
  if (f.started && f.screenMissing) return t("The shared screen isn’t connected yet");
  if (f.started && f.agentWorking)
    return t("{displayName} is working on the next step", { displayName: f.displayName });
  if (f.started) return t("Waiting for the next step");
  if (f.target.kind === "account") {
    const state = f.account?.state;
    return state && state !== "cancelled"
      ? t("Account setup still needs a step")
      : t("Let’s connect this together");
  }
  if (f.workspace === null || f.workspace?.level === "unavailable")
    return t("Workspace connection status is unavailable");
  if (f.workspace) return f.workspace.label;
  return t("Checking workspace configuration…");
}
