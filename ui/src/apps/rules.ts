// What the apps screens read from the core: slugs, owner names, shared apps, an agent's app list,
// app cards in messages, token expiries and the sentences for failed opens, reads and deletes.
import { t } from "../i18n";
import { cutText } from "../core/text";
import { answerObject, isJsonObject, parseHttpError, type JsonObject } from "../errors/nativeErrors";

export const TITLE_CHARS = 120;
export const DESCRIPTION_CHARS = 400;
export const DISPLAY_NAME_CHARS = 128;

const SLUG = /^[a-z0-9-]{1,48}$/;
const AGENT_NAME = /^[A-Za-z0-9._-]{1,128}$/;

export function isAppSlug(value: unknown): value is string {
  return typeof value === "string" && SLUG.test(value);
}

// As a path segment "." or ".." would name another page.
export function isAgentName(value: unknown): value is string {
  return typeof value === "string" && AGENT_NAME.test(value) && value !== "." && value !== "..";
}

// The key of an app in the shared set: the owner's name in lower case, "/" and the slug.
export function appKey(agent: string, slug: string): string {
  return `${agent.toLowerCase()}/${slug}`;
}

function clipped(value: unknown, chars: number): string {
  return typeof value === "string" ? cutText(value.trim(), chars) : "";
}

export interface SharedApp {
  agent: string;
  slug: string;
  title: string;
  description: string;
  updatedAt: number | null;
  agentDisplayName: string;
}

export function readSharedApps(answer: unknown): SharedApp[] | null {
  const list = isJsonObject(answer) ? answer["apps"] : null;
  if (!Array.isArray(list)) return null;
  const out: SharedApp[] = [];
  for (const raw of list) {
    if (!isJsonObject(raw) || !isAgentName(raw["agent"]) || !isAppSlug(raw["slug"])) continue;
    const updated = raw["updated_at"];
    out.push({
      agent: raw["agent"],
      slug: raw["slug"],
      title: clipped(raw["title"], TITLE_CHARS),
      description: clipped(raw["description"], DESCRIPTION_CHARS),
      updatedAt: typeof updated === "number" && Number.isFinite(updated) ? updated : null,
      agentDisplayName: clipped(raw["agent_display_name"], DISPLAY_NAME_CHARS),
    });
  }
  return out;
}

export interface AgentApp {
  slug: string;
  title: string;
  description: string;
  private: boolean;
  acceptsFiles: boolean;
}

export interface AgentApps {
  apps: AgentApp[];
  disabled: boolean;
}

// The JSON text of "list_apps" and "workspace_agent_apps"; null when it is no app list.
export function readAgentApps(answer: unknown): AgentApps | null {
  const value = answerObject(answer);
  if (value === null) return null;
  if (value["disabled"] === true) return { apps: [], disabled: true };
  const list = Array.isArray(value["apps"]) ? value["apps"] : [];
  const apps: AgentApp[] = [];
  for (const raw of list) {
    if (!isJsonObject(raw) || !isAppSlug(raw["slug"])) continue;
    apps.push({
      slug: raw["slug"],
      title: clipped(raw["title"], TITLE_CHARS),
      description: clipped(raw["description"], DESCRIPTION_CHARS),
      private: raw["private"] === true,
      acceptsFiles: raw["accepts_files"] === true,
    });
  }
  return { apps, disabled: false };
}

export interface AppCard {
  slug: string;
  title: string;
  // The agent that sent or built it.
  agent: string;
  // The agent that owns a shared app; null for an agent's own app.
  owner: string | null;
  shared: boolean;
}

// The cards of one message, one per app: the later card of an app replaces the earlier one in
// its place. A shared card without a valid owner is dropped.
export function readAppCards(cards: readonly unknown[]): AppCard[] {
  const byKey = new Map<string, AppCard>();
  for (const raw of cards) {
    if (!isJsonObject(raw)) continue;
    const card: JsonObject = isJsonObject(raw["card"]) ? raw["card"] : raw;
    if (!isAppSlug(card["slug"])) continue;
    const kind = raw["kind"] ?? card["kind"];
    const owner = isAgentName(card["owner_agent"]) ? card["owner_agent"] : null;
    if (kind === "shared_app_card" && owner === null) continue;
    const agent = clipped(card["agent"], DISPLAY_NAME_CHARS);
    byKey.set(appKey(owner ?? agent, card["slug"]), {
      slug: card["slug"],
      title: clipped(card["title"], TITLE_CHARS),
      agent,
      owner,
      shared: kind === "shared_app_card",
    });
  }
  return [...byKey.values()];
}

const CARD_KINDS: ReadonlySet<unknown> = new Set(["app_card", "shared_app_card"]);

// The app cards of a Room message: those among its parts, then those of its meta.apps.
export function roomMessageCards(message: Readonly<Record<string, unknown>>): JsonObject[] {
  const out: JsonObject[] = [];
  const parts = message["parts"];
  if (Array.isArray(parts))
    for (const p of parts) if (isJsonObject(p) && CARD_KINDS.has(p["kind"])) out.push(p);
  const meta = message["meta"];
  const apps = isJsonObject(meta) ? meta["apps"] : null;
  if (Array.isArray(apps))
    for (const a of apps)
      if (isJsonObject(a) && (a["kind"] === undefined || CARD_KINDS.has(a["kind"]))) out.push(a);
  return out;
}

// A card that names an owner shows only while that app is shared with the workspace.
export function cardShown(card: AppCard, sharedKeys: ReadonlySet<string>): boolean {
  return card.owner === null || sharedKeys.has(appKey(card.owner, card.slug));
}

const ISO_MIN_LENGTH = 8;

// Milliseconds since the epoch from seconds, milliseconds (above 10^12), numeric text or ISO text.
export function expiryMs(value: unknown): number | null {
  if (typeof value === "number") {
    if (!Number.isFinite(value) || value <= 0) return null;
    return value > 1e12 ? value : value * 1000;
  }
  if (typeof value !== "string") return null;
  const text = value.trim();
  if (/^\d+(\.\d+)?$/.test(text)) return expiryMs(Number(text));
  if (text.length < ISO_MIN_LENGTH) return null;
  const at = Date.parse(text);
  return Number.isFinite(at) ? at : null;
}

// The HTTP status a failed command carries, or null.
export function statusOf(error: unknown): number | null {
  return parseHttpError(error)?.status ?? null;
}

export function isOffline(status: number | null): boolean {
  return status === null || status === 502 || status === 503 || status === 504;
}

export function openErrorText(status: number | null, fromRoom: boolean): string {
  if (status === 401) return t("Sign in again to open this app.");
  if (status === 403) return fromRoom ? notSharedText() : t("You don’t have access to this app.");
  if (status === 404) return t("This app or its Agent no longer exists.");
  if (isOffline(status)) return t("This app is offline because its Agent isn’t running.");
  return t("This app couldn’t open. Try again in a moment.");
}

export function notSharedText(): string {
  return t("This app isn’t shared with your workspace. Only people who can use its Agent can open it.");
}

export function listErrorText(status: number | null): string {
  if (status === 401) return t("Sign in again to see this Agent’s apps.");
  if (status === 403) return t("You don’t have access to this Agent’s apps.");
  return t("Apps couldn’t load. The Agent may not be running.");
}

export function deleteErrorText(status: number | null, title: string): string {
  if (status === 401) return t("Couldn’t delete {title}. Sign in again, then try once more.", { title });
  if (status === 403)
    return t("Couldn’t delete {title}. You don’t have access to change this Agent’s apps.", { title });
  if (status === 404) return t("Couldn’t delete {title}. This app or its Agent no longer exists.", { title });
  if (isOffline(status)) return t("Couldn’t delete {title}. The Agent isn’t running.", { title });
  return t("Couldn’t delete {title}. Try again in a moment.", { title });
}
