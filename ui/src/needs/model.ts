// The needs-you queue as the page holds it: decisions, waiting missions and stuck cards read
// from the list answer. Everything here is pure; odd elements are dropped, never thrown on.
import { cutText } from "../core/text";
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";
import { msg, t, type MessageDescriptor } from "../i18n";

export type Tier = "low" | "commit" | "money";

export const NEEDS_KINDS = [
  "run_approval",
  "mission_approval",
  "teamwork_decision",
  "persona_proposal",
  "access_request",
  "tool_pin",
  "handbook_change",
  "reach_change",
  "unknown_sender",
  "place_found",
  "meeting_invite",
  "training_on",
  "autonomy_suggestion",
  "call_confirm",
  "home_move",
] as const;
export type NeedsKind = (typeof NEEDS_KINDS)[number];

// Kinds the inbox route could also decide; the others exist only on the needs-you route.
export const INBOX_KINDS: ReadonlySet<NeedsKind> = new Set([
  "run_approval",
  "mission_approval",
  "teamwork_decision",
]);

export const CALLEE_CONSENT = "callee_consent_v1";
export const PLACE_CALL_TOOL = "mcp__fleet__place_call";
export const MAX_CARDS = 20;
export const MAX_SNOOZED = 500;

const COMMIT_RISKS = new Set([
  "external_write",
  "untrusted_origin_outbound",
  "interactive_external_action",
  "production_change",
  "identity",
  "outbound_call",
  "tainted_new_destination",
  "teammate_request",
]);

export interface NeedsCall {
  to: string;
  purpose: string;
  callingFor: string;
  callback: string;
  teammate: string;
}

export interface NeedsReply {
  channel: "sms" | "whatsapp" | "email";
  to: string;
  message: string;
  subject?: string;
  name?: string;
  teammate?: boolean;
  own?: boolean;
}

export interface PinField {
  name: string;
  type: string;
}

export interface NeedsPin {
  bindingId: string;
  tool: string;
  provider: string;
  providerLabel: string;
  effect: string;
  readsUntrusted: boolean;
  more: number;
  added: PinField[];
  removed: PinField[];
  retyped: Array<{ name: string; was: string; now: string }>;
  hints: Array<{ hint: "destructiveHint" | "readOnlyHint"; was: boolean | null; now: boolean | null }>;
  title?: string;
}

export interface NeedsFact {
  label: string;
  value: string;
}

export interface NeedsItem {
  id: string;
  kind: NeedsKind;
  tier: Tier;
  agent: string;
  title: string;
  why: string;
  summary: string;
  plainSummary: string;
  riskClass?: string;
  requestKind?: string;
  spendLimitUsd?: number;
  dataBoundary?: string;
  toolName?: string;
  canDecide: boolean;
  bindingDigest?: string;
  version?: number;
  createdAtMs?: number;
  expiresAtMs?: number;
  runId?: string;
  approvalId?: string;
  source: "needs_you" | "live";
  changes: string[];
  allChanges: string[];
  call?: NeedsCall;
  attestation?: string;
  pin?: NeedsPin;
  computer?: unknown;
  connector?: JsonObject;
  reply?: NeedsReply;
  contentVerified?: boolean;
  advisedDecline: boolean;
  facts: NeedsFact[];
}

export interface MissionCard {
  id: string;
  agent: string;
  title: string;
  waitingFor: string;
  updatedAtMs?: number;
  capabilityId?: string;
  also: string[];
  alsoIds?: string[];
  version?: number;
  review?: { title: string; text: string };
}

export interface StuckRun {
  runId: string;
  sequence: number;
  atMs?: number;
  surface: string;
  steps: string[];
}

export interface StuckCard {
  id: string;
  agent: string;
  count: number;
  runs: StuckRun[];
  updatedAtMs?: number;
}

export interface NeedsLists {
  items: NeedsItem[];
  missions: MissionCard[];
  stuck: StuckCard[];
  // Server-side snoozes: item id to the end of the snooze in milliseconds.
  snoozed: Map<string, number>;
}

export const EMPTY_LISTS: NeedsLists = { items: [], missions: [], stuck: [], snoozed: new Map() };

// ---- small readers

const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const nonEmpty = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
const collapse = (s: string) => s.replace(/\s+/g, " ").trim();
// Control and format characters never reach a card.
const clean = (s: string) => s.replace(/[\p{Cc}\p{Cf}]/gu, "");

function cutWithEllipsis(s: string, max: number): string {
  return s.length <= max ? s : cutText(s, max - 1) + "…";
}

// Seconds as a number or a numeric text, or an ISO time; answers milliseconds.
export function timeMs(v: unknown): number | undefined {
  if (typeof v === "number") return Number.isFinite(v) ? v * 1000 : undefined;
  if (typeof v !== "string" || v.trim() === "") return undefined;
  const s = v.trim();
  if (/^[+-]?\d+(\.\d+)?$/.test(s)) return Number(s) * 1000;
  const ms = Date.parse(s);
  return Number.isFinite(ms) ? ms : undefined;
}

function numberOf(v: unknown): number | undefined {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && /^\s*[+-]?\d+(\.\d+)?\s*$/.test(v)) return Number(v);
  return undefined;
}

const positiveInt = (v: unknown): number | undefined =>
  typeof v === "number" && Number.isInteger(v) && v > 0 ? v : undefined;

// ---- tier, sentences, summaries

export function tierOf(e: JsonObject, kind: string): Tier {
  if (kind === "tool_pin") return "commit";
  const given = e["risk_tier"];
  if (given === "low" || given === "commit" || given === "money") return given;
  const limit = numberOf(e["spend_limit_usd"]);
  const risk = text(e["risk_class"]);
  const request = text(e["request_kind"]);
  if (
    (limit !== undefined && limit > 0) ||
    risk === "financial" ||
    request === "budget_increase" ||
    request === "ad_spend"
  ) {
    return "money";
  }
  if (kind === "teamwork_decision" || kind === "capability_help") return "low";
  if (kind === "persona_proposal" || kind === "access_request") return "commit";
  if (kind === "run_approval") return risk !== undefined && COMMIT_RISKS.has(risk) ? "commit" : "money";
  return "commit";
}

const CODE_SHAPED = /^[a-z0-9_.-]+: ?[a-z0-9 _.,-]*$/;

// A machine code with a value ("policy: blocked") is no sentence, unless it ends like one.
export function readsAsSentence(s: string | undefined): s is string {
  if (s === undefined || s.trim() === "") return false;
  return !CODE_SHAPED.test(s) || /[.!?]$/.test(s);
}

function isAuto(e: JsonObject): boolean {
  const proposal = e["proposal"];
  return e["origin"] === "auto" || (isJsonObject(proposal) && proposal["origin"] === "auto");
}

function plainSummaryOf(e: JsonObject, kind: string): string {
  if (kind === "tool_pin" || isAuto(e)) return "";
  const proposal = e["proposal"];
  const candidates = [isJsonObject(proposal) ? text(proposal["summary"]) : undefined, text(e["summary"])];
  const found = candidates.find((c) => readsAsSentence(c));
  return found ? found.trim() : "";
}

function whyOf(e: JsonObject, kind: string, plain: string): string {
  if (kind === "tool_pin" || isAuto(e)) return "";
  const raw = text(e["why_human"]) ?? (kind === "persona_proposal" ? undefined : text(e["summary"]));
  if (!readsAsSentence(raw)) return "";
  const why = raw.trim();
  return why === plain ? "" : why;
}

const RISK_SENTENCES: Record<string, MessageDescriptor> = {
  financial: msg("Spends money"),
  identity: msg("Acts as you"),
  production_change: msg("Changes a live system"),
  untrusted_origin_outbound: msg("Sends something outside your workspace"),
  tainted_new_destination: msg("Sends something outside your workspace"),
  interactive_external_action: msg("Acts on another site or app"),
  external_write: msg("Changes something outside your workspace"),
  outbound_call: msg("Places a phone call"),
  teammate_request: msg("Passes your request to another of your Agents"),
};

function dataSentence(boundary: string): string {
  if (boundary === "local" || boundary === "on_device" || boundary === "own_computers")
    return t("Stays on your computers");
  if (boundary === "approved_external" || boundary === "approved_services")
    return t("May go to approved outside services");
  return t("Other");
}

// "$" and the amount with up to two decimals.
export function dollars(amount: number): string {
  const rounded = Math.round(amount * 100) / 100;
  return "$" + (Number.isInteger(rounded) ? String(rounded) : rounded.toFixed(2).replace(/0$/, ""));
}

function factsOf(
  item: Pick<NeedsItem, "spendLimitUsd" | "riskClass" | "connector" | "dataBoundary">,
): NeedsFact[] {
  const facts: NeedsFact[] = [];
  if (item.spendLimitUsd !== undefined && item.spendLimitUsd > 0)
    facts.push({ label: t("Up to"), value: dollars(item.spendLimitUsd) });
  const risk = item.riskClass ? RISK_SENTENCES[item.riskClass] : undefined;
  if (risk) facts.push({ label: item.connector ? t("Risk") : t("What it does"), value: t(risk) });
  if (item.dataBoundary) facts.push({ label: t("Data"), value: dataSentence(item.dataBoundary) });
  return facts;
}

// ---- records inside an item

function callOf(v: unknown): NeedsCall | undefined {
  if (!isJsonObject(v)) return undefined;
  const field = (key: string, max: number, alt?: string) =>
    cutText(clean(text(v[key]) ?? (alt ? text(v[alt]) : undefined) ?? ""), max);
  const call = {
    to: field("to", 32),
    purpose: field("purpose", 300),
    callingFor: field("calling_for", 80, "callingFor"),
    callback: field("callback", 32),
    teammate: field("teammate", 80),
  };
  return call.to !== "" || call.purpose !== "" ? call : undefined;
}

function replyOf(v: unknown): NeedsReply | undefined {
  if (!isJsonObject(v)) return undefined;
  const channel = v["channel"];
  if (channel !== "sms" && channel !== "whatsapp" && channel !== "email") return undefined;
  const message = text(v["message"]) ?? "";
  if (message.length > 8000) return undefined;
  const reply: NeedsReply = { channel, to: cutText(text(v["to"]) ?? "", 320), message };
  const subject = text(v["subject"]);
  const name = text(v["name"]);
  if (subject !== undefined) reply.subject = subject;
  if (name !== undefined) reply.name = name;
  if (typeof v["teammate"] === "boolean") reply.teammate = v["teammate"];
  if (typeof v["own"] === "boolean") reply.own = v["own"];
  return reply;
}

const ID_TEXT = /^[A-Za-z0-9_.-]{1,160}$/;
const TOOL_TEXT = /^[A-Za-z0-9_.-]{1,64}$/;
const PROVIDER_TEXT = /^[a-z0-9_]{1,64}$/;
const EFFECT_TEXT = /^[a-z_]{1,24}$/;
const TYPE_NAMES = new Set(["string", "integer", "number", "boolean", "object", "array", "null", "any"]);
const MAX_PIN_LIST = 100;

function pinType(v: unknown): v is string {
  if (typeof v !== "string") return false;
  const parts = v.split("|");
  return parts.length >= 1 && parts.length <= 3 && parts.every((p) => TYPE_NAMES.has(p));
}

// A list of the pin, or null when it is not one (which drops the whole pin).
function pinList<T>(v: unknown, read: (e: JsonObject) => T | null): T[] | null {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || v.length > MAX_PIN_LIST) return null;
  const out: T[] = [];
  for (const e of v) {
    const r = isJsonObject(e) ? read(e) : null;
    if (r === null) return null;
    out.push(r);
  }
  return out;
}

const fieldOf = (e: JsonObject): PinField | null =>
  typeof e["name"] === "string" && pinType(e["type"]) ? { name: e["name"], type: e["type"] } : null;
const hintValue = (v: unknown): boolean | null | undefined =>
  v === true || v === false || v === null ? v : undefined;

export function pinOf(v: unknown): NeedsPin | null {
  if (!isJsonObject(v)) return null;
  const { binding_id: bindingId, tool, provider, effect } = v;
  if (typeof bindingId !== "string" || !ID_TEXT.test(bindingId)) return null;
  if (typeof tool !== "string" || !TOOL_TEXT.test(tool)) return null;
  if (typeof provider !== "string" || !PROVIDER_TEXT.test(provider)) return null;
  if (typeof effect !== "string" || !EFFECT_TEXT.test(effect)) return null;
  if (typeof v["reads_untrusted"] !== "boolean") return null;
  const more = v["more"] ?? 0;
  if (typeof more !== "number" || !Number.isInteger(more) || more < 0) return null;
  const added = pinList(v["added"], fieldOf);
  const removed = pinList(v["removed"], fieldOf);
  const retyped = pinList(v["retyped"], (e) =>
    typeof e["name"] === "string" && pinType(e["was"]) && pinType(e["now"])
      ? { name: e["name"], was: e["was"], now: e["now"] }
      : null,
  );
  const hints = pinList(v["hints"], (e) => {
    const hint = e["hint"];
    const was = hintValue(e["was"]);
    const now = hintValue(e["now"]);
    if ((hint !== "destructiveHint" && hint !== "readOnlyHint") || was === undefined || now === undefined)
      return null;
    return { hint, was, now } as NeedsPin["hints"][number];
  });
  if (!added || !removed || !retyped || !hints) return null;
  const pin: NeedsPin = {
    bindingId,
    tool,
    provider,
    providerLabel: cutWithEllipsis(collapse(clean(text(v["provider_label"]) ?? "")), 80),
    effect,
    readsUntrusted: v["reads_untrusted"],
    more,
    added,
    removed,
    retyped,
    hints,
  };
  const title = nonEmpty(v["title"]);
  if (title !== undefined) pin.title = title;
  return pin;
}

function textList(v: unknown, max: number): string[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((s): s is string => typeof s === "string")
    .map(collapse)
    .filter((s) => s !== "")
    .slice(0, max);
}

// ---- the three lists

export function parseItem(v: unknown): NeedsItem | null {
  if (!isJsonObject(v)) return null;
  const id = nonEmpty(v["id"]);
  const kind = v["kind"];
  if (id === undefined || typeof kind !== "string" || !(NEEDS_KINDS as readonly string[]).includes(kind))
    return null;
  const k = kind as NeedsKind;
  let pin: NeedsPin | undefined;
  if (k === "tool_pin") {
    const read = pinOf(v["pin"]);
    if (!read) return null;
    pin = read;
  }
  const fromId = /^run:([^:]+):(.+)$/.exec(id);
  const changes = textList(v["changes"], 8).map((c) => cutText(c, 1200));
  const fullChanges = textList(v["changes"], 50);
  const plainSummary = plainSummaryOf(v, k);
  const summaryText = text(v["summary"]);
  const item: NeedsItem = {
    id,
    kind: k,
    tier: tierOf(v, k),
    agent: nonEmpty(v["agent"]) ?? text(v["agent_name"]) ?? "",
    title: pin?.title ?? nonEmpty(v["title_localized"]) ?? nonEmpty(v["title"]) ?? t("An Agent is asking"),
    why: whyOf(v, k, plainSummary),
    summary: summaryText === undefined ? "" : cutWithEllipsis(collapse(summaryText), 200),
    plainSummary,
    canDecide: v["can_decide"] === true,
    source: "needs_you",
    changes,
    allChanges: fullChanges.length >= changes.length ? fullChanges : changes,
    advisedDecline: v["advised"] === "decline",
    facts: [],
  };
  const riskClass = nonEmpty(v["risk_class"]);
  const requestKind = nonEmpty(v["request_kind"]);
  const spend = numberOf(v["spend_limit_usd"]);
  const dataBoundary = nonEmpty(v["data_boundary"]);
  const toolName = nonEmpty(v["tool_name"]);
  const bindingDigest = nonEmpty(v["binding_digest"]);
  const version = numberOf(v["version"]);
  const createdAtMs = timeMs(v["created_at"]);
  const expiresAtMs = timeMs(v["expires_at"]);
  const runId = nonEmpty(v["run_id"]) ?? fromId?.[1];
  const approvalId = nonEmpty(v["approval_id"]) ?? fromId?.[2];
  if (riskClass !== undefined) item.riskClass = riskClass;
  if (requestKind !== undefined) item.requestKind = requestKind;
  if (spend !== undefined) item.spendLimitUsd = spend;
  if (dataBoundary !== undefined) item.dataBoundary = dataBoundary;
  if (toolName !== undefined) item.toolName = toolName;
  if (bindingDigest !== undefined) item.bindingDigest = bindingDigest;
  if (version !== undefined) item.version = version;
  if (createdAtMs !== undefined) item.createdAtMs = createdAtMs;
  if (expiresAtMs !== undefined) item.expiresAtMs = expiresAtMs;
  if (runId !== undefined) item.runId = runId;
  if (approvalId !== undefined) item.approvalId = approvalId;
  if (pin) item.pin = pin;
  const call = callOf(v["call"]);
  if (call) item.call = call;
  const attestation = nonEmpty(v["attestation"]);
  if (attestation !== undefined) item.attestation = attestation;
  else if (call || toolName === PLACE_CALL_TOOL || riskClass === "outbound_call")
    item.attestation = CALLEE_CONSENT;
  if (k === "training_on" && v["computer"] !== undefined) item.computer = v["computer"];
  if (k === "run_approval") {
    if (isJsonObject(v["connector"])) item.connector = v["connector"];
    const reply = replyOf(v["reply"]);
    if (reply) item.reply = reply;
    if (typeof v["content_verified"] === "boolean") item.contentVerified = v["content_verified"];
  }
  item.facts = factsOf(item);
  return item;
}

export function parseMission(v: unknown): MissionCard | null {
  if (!isJsonObject(v)) return null;
  const id = text(v["id"]);
  const title = nonEmpty(v["title"]);
  if (id === undefined || !id.startsWith("mission:") || title === undefined) return null;
  const card: MissionCard = {
    id,
    agent: text(v["agent"]) ?? text(v["agent_name"]) ?? "",
    title: cutText(title, 200),
    waitingFor: text(v["waiting_for"]) ?? "",
    also: [],
  };
  const updated = timeMs(v["updated_at"]);
  if (updated !== undefined) card.updatedAtMs = updated;
  const capability = nonEmpty(v["capability_id"]);
  if (capability !== undefined) card.capabilityId = capability.toLowerCase();
  const also = Array.isArray(v["also"]) ? v["also"].slice(0, 20) : [];
  const titles: string[] = [];
  const ids: string[] = [];
  for (const a of also) {
    if (typeof a === "string") titles.push(a);
    else if (isJsonObject(a) && typeof a["title"] === "string") {
      titles.push(a["title"]);
      if (nonEmpty(a["id"]) !== undefined) ids.push(a["id"] as string);
    }
  }
  card.also = titles;
  if (titles.length > 0 && ids.length === titles.length) card.alsoIds = ids;
  const version = positiveInt(v["version"]);
  if (version !== undefined) {
    card.version = version;
    const review = v["review"];
    if (isJsonObject(review)) {
      const body = (text(review["text"]) ?? "").replace(/\r\n?/g, "\n");
      card.review = { title: text(review["title"]) ?? "", text: cutText(body, 8000) };
    }
  }
  return card;
}

function parseRun(v: unknown): StuckRun | null {
  if (!isJsonObject(v)) return null;
  const runId = nonEmpty(v["run_id"]);
  const sequence = positiveInt(v["sequence"]);
  if (runId === undefined || sequence === undefined) return null;
  const run: StuckRun = {
    runId,
    sequence,
    surface: text(v["surface"]) ?? "",
    steps: textList(v["steps"], 8),
  };
  const at = timeMs(v["at"]);
  if (at !== undefined) run.atMs = at;
  return run;
}

export function parseStuck(v: unknown): StuckCard | null {
  if (!isJsonObject(v)) return null;
  const id = text(v["id"]);
  if (id === undefined || !id.startsWith("unsettled:")) return null;
  const runs = (Array.isArray(v["runs"]) ? v["runs"] : [])
    .map(parseRun)
    .filter((r): r is StuckRun => r !== null);
  const given = v["count"];
  const count = typeof given === "number" && Number.isInteger(given) ? given : 0;
  const card: StuckCard = {
    id,
    agent: text(v["agent"]) ?? text(v["agent_name"]) ?? "",
    count: Math.max(count, runs.length),
    runs,
  };
  const updated = timeMs(v["updated_at"]);
  if (updated !== undefined) card.updatedAtMs = updated;
  return card;
}

function parseSnoozed(v: unknown, now: number): Map<string, number> {
  const map = new Map<string, number>();
  if (!Array.isArray(v)) return map;
  for (const e of v.slice(0, MAX_SNOOZED)) {
    if (!isJsonObject(e)) continue;
    const id = nonEmpty(e["id"]);
    const until = timeMs(e["until"]);
    if (id !== undefined && until !== undefined && until > now) map.set(id, until);
  }
  return map;
}

function cards<T>(v: unknown, read: (e: unknown) => T | null): T[] {
  if (!Array.isArray(v)) return [];
  const out: T[] = [];
  for (const e of v) {
    const card = read(e);
    if (card) out.push(card);
    if (out.length === MAX_CARDS) break;
  }
  return out;
}

const TIER_RANK: Record<Tier, number> = { money: 0, commit: 1, low: 2 };

// Duplicates (first wins) and expired items go; then by expiry, tier, created time and id.
export function orderItems(items: readonly NeedsItem[], now: number): NeedsItem[] {
  const seen = new Set<string>();
  const kept = items.filter((i) => {
    if (seen.has(i.id)) return false;
    seen.add(i.id);
    return i.expiresAtMs === undefined || i.expiresAtMs > now;
  });
  const inf = Number.POSITIVE_INFINITY;
  return kept.sort(
    (a, b) =>
      (a.expiresAtMs ?? inf) - (b.expiresAtMs ?? inf) ||
      TIER_RANK[a.tier] - TIER_RANK[b.tier] ||
      (a.createdAtMs ?? inf) - (b.createdAtMs ?? inf) ||
      (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
  );
}

export function parseNeedsList(answer: unknown, now: number): NeedsLists {
  if (!isJsonObject(answer)) return { ...EMPTY_LISTS, snoozed: new Map() };
  const items = (Array.isArray(answer["items"]) ? answer["items"] : [])
    .map(parseItem)
    .filter((i): i is NeedsItem => i !== null);
  return {
    items: orderItems(items, now),
    missions: cards(answer["waiting_missions"], parseMission),
    stuck: cards(answer["unsettled"], parseStuck),
    snoozed: parseSnoozed(answer["snoozed"], now),
  };
}

// ---- counting

export function isSnoozed(id: string, now: number, ...maps: ReadonlyMap<string, number>[]): boolean {
  return maps.some((m) => (m.get(id) ?? Number.NEGATIVE_INFINITY) > now);
}

export interface NeedsCountsOf {
  items: number;
  waitingMissions: number;
  stuckRuns: number;
}

export function isDecidable(
  item: NeedsItem,
  now: number,
  ...snoozes: ReadonlyMap<string, number>[]
): boolean {
  return (
    item.canDecide &&
    (item.expiresAtMs === undefined || item.expiresAtMs > now) &&
    !isSnoozed(item.id, now, ...snoozes)
  );
}

export function countsOf(
  lists: NeedsLists,
  now: number,
  local: ReadonlyMap<string, number> = new Map(),
): NeedsCountsOf {
  const open = (id: string) => !isSnoozed(id, now, lists.snoozed, local);
  return {
    items: lists.items.filter((i) => isDecidable(i, now, lists.snoozed, local)).length,
    waitingMissions: lists.missions.filter((m) => open(m.id)).length,
    stuckRuns: lists.stuck.filter((s) => open(s.id)).length,
  };
}
