// What the deck's cards say: kind and action words, toasts, hints, and the readers of the
// records a card lays out (connector requests, tool pins, replies, stuck runs). All pure.
import { formatList, formatNumber, msg, t, type MessageDescriptor, type MessageValues } from "../../i18n";
import { translateParts } from "../../i18n/runtime";
import { isJsonObject } from "../../errors/nativeErrors";
import { contentCheck, swipeMayApprove } from "../contentCheck";
import { dollars, type MissionCard, type NeedsItem, type NeedsPin } from "../model";
import { timeLeft } from "../rail";

export type Form = "full" | "panel" | "embedded";

const TAG = /<\/?\d+\/?>/g;

// A tagged message as plain text: tags go, inserted values stay exactly as given.
export function plainText(message: MessageDescriptor | string, values?: MessageValues): string {
  return translateParts(message, values)
    .map((p) => (p.value ? p.text : p.text.replace(TAG, "")))
    .join("");
}

export const agentNameOr = (name: string) => name || t("An Agent");

// ---- kinds and actions

const KIND_LINES: Partial<Record<NeedsItem["kind"], MessageDescriptor>> = {
  mission_approval: msg("Work approval"),
  teamwork_decision: msg("Plan decision"),
  persona_proposal: msg("Change how it works"),
  access_request: msg("Use of a computer"),
  handbook_change: msg("Add to the Handbook"),
  unknown_sender: msg("Someone waiting on a line"),
  training_on: msg("Train a model on a computer"),
  autonomy_suggestion: msg("More autonomy for an Agent"),
  call_confirm: msg("A call with you"),
  home_move: msg("A change to an Agent’s AI"),
};

export function kindLine(item: Pick<NeedsItem, "kind" | "tier">): string {
  const line = KIND_LINES[item.kind];
  if (line) return t(line);
  if (item.tier === "money") return t("Spend money");
  return item.tier === "commit" ? t("Act for you") : t("Quick decision");
}

// The who line, its name in tag 0.
export function whoLine(item: Pick<NeedsItem, "kind">): MessageDescriptor {
  if (item.kind === "home_move") return msg("Auto changed <0>{agentName}</0>’s AI");
  if (item.kind === "autonomy_suggestion")
    return msg("Suggestion based on your ratings of <0>{agentName}</0>");
  return msg("<0>{agentName}</0> is asking");
}

const DECLINE_LABELS: Partial<Record<NeedsItem["kind"], MessageDescriptor>> = {
  unknown_sender: msg("Just take a message"),
  tool_pin: msg("Keep it blocked"),
  place_found: msg("Ignore it"),
  meeting_invite: msg("Not this one"),
  training_on: msg("Keep it off"),
  autonomy_suggestion: msg("Keep it as it is"),
  call_confirm: msg("Deny"),
  home_move: msg("Undo"),
};

const APPROVE_LABELS: Partial<Record<NeedsItem["kind"], MessageDescriptor>> = {
  teamwork_decision: msg("Accept"),
  access_request: msg("Allow"),
  call_confirm: msg("Allow"),
  tool_pin: msg("Accept this change"),
  handbook_change: msg("Add it"),
  reach_change: msg("Change it"),
  unknown_sender: msg("Let them through"),
  place_found: msg("Show busy times"),
  meeting_invite: msg("Send it"),
  training_on: msg("Turn on training"),
  autonomy_suggestion: msg("Give more autonomy"),
  home_move: msg("Keep the change"),
};

export function declineLabel(item: Pick<NeedsItem, "kind">): string {
  const own = DECLINE_LABELS[item.kind];
  return own ? t(own) : t("Decline");
}

export function approveLabel(item: Pick<NeedsItem, "kind" | "tier" | "spendLimitUsd">): string {
  const own = APPROVE_LABELS[item.kind];
  if (own) return t(own);
  if (item.tier === "money") {
    return item.spendLimitUsd !== undefined && item.spendLimitUsd > 0
      ? t("Pay {amount}", { amount: dollars(item.spendLimitUsd) })
      : t("Approve payment");
  }
  return t("Approve");
}

const lowerFirst = (s: string) => s.charAt(0).toLocaleLowerCase() + s.slice(1);

export const holdLabel = (action: string) => t("Tap or hold to {action}", { action: lowerFirst(action) });

export function tierChip(item: Pick<NeedsItem, "kind" | "tier">): string | null {
  if (item.kind === "home_move") return null;
  if (item.tier === "money") return t("money");
  return item.tier === "commit" ? t("acts for you") : t("quick");
}

// Beyond a day the panel still counts hours, where the sidebar says nothing.
export function panelTimeLeft(expiresAtMs: number | undefined, now: number): string | null {
  const near = timeLeft(expiresAtMs, now);
  if (near !== null || expiresAtMs === undefined) return near;
  const time = formatNumber(Math.floor((expiresAtMs - now) / 3_600_000), { style: "unit", unit: "hour" });
  return t("{time} left", { time });
}

// ---- hints and toasts

export function hintLine(item: Pick<NeedsItem, "kind" | "tier" | "canDecide">, form: Form): string | null {
  if (!item.canDecide) return t("Waiting on someone else to decide this");
  if (item.kind === "home_move") return t("Keep the change or undo it");
  if (form === "panel") {
    if (item.tier === "commit") return t("Approving sends after 5 seconds, so you can undo");
    if (item.tier === "money") return t("Money never moves on one click · hold to pay, then confirm");
    return null;
  }
  if (item.tier === "low") return t("Swipe right to approve · left for not now");
  if (item.tier === "commit") return t("Tap after reading · 5 seconds to undo");
  return t("Money never moves on a swipe · tap or hold to pay");
}

function computerName(computer: unknown): string {
  if (typeof computer === "string" && computer.trim()) return computer.trim();
  if (isJsonObject(computer)) {
    for (const key of ["name", "display_name", "label"]) {
      const v = computer[key];
      if (typeof v === "string" && v.trim()) return v.trim();
    }
  }
  return t("That computer");
}

export function approvedToast(item: Pick<NeedsItem, "kind" | "tier" | "computer">, name: string): string {
  switch (item.kind) {
    case "access_request":
      return t("Allowed");
    case "tool_pin":
      return t("Accepted · this tool now runs in its new shape");
    case "handbook_change":
      return t("Added · your Agent follows it from its next conversation");
    case "unknown_sender":
      return t("Let through · your Agent helps them with public information");
    case "training_on":
      return t("Done · {computer} turns this on when it next connects", {
        computer: computerName(item.computer),
      });
    case "autonomy_suggestion":
      return t("Done · your Agent can do a bit more on its own now");
    case "call_confirm":
      return name
        ? t("Done · {name} can go on with the call", { name })
        : t("Done · your Agent can go on with the call");
    case "home_move":
      return t("Kept · new conversations use the new AI");
    case "teamwork_decision":
      return t("Accepted");
  }
  return item.tier === "money" ? t("Approved · the Agent will take it from here") : t("Approved");
}

export function declinedToast(item: Pick<NeedsItem, "kind">): string {
  if (item.kind === "tool_pin") return t("Kept blocked");
  if (item.kind === "call_confirm") return t("Done · the call stays unconfirmed");
  if (item.kind === "home_move") return t("Undone · new conversations go back to the AI it used before");
  return t("Declined");
}

export const failedToast = (message: string | null) => message || t("That didn’t go through. Try again.");

export const snoozedToast = (name: string) =>
  name ? t("Not now · {name} will ask again later", { name }) : t("Not now · The Agent will ask again later");

// ---- swipes

export const SWIPE_START_PX = 8;
export const SWIPE_TAG_PX = 20;
export const SWIPE_ACT_PX = 110;
export const SWIPE_CAP_PX = 40;
export const PX_PER_DEGREE = 30;

type Swiped = Parameters<typeof swipeMayApprove>[0] & Pick<NeedsItem, "tier" | "canDecide" | "spendLimitUsd">;

// A swipe right can approve only a quick item the person may decide.
export const swipeFree = (item: Swiped) => item.tier === "low" && item.canDecide;

// Where the card sits for a pointer `dx` px sideways, and how far it turns.
export function dragOffset(item: Swiped, dx: number): { x: number; degrees: number } {
  const x = dx > 0 && !swipeFree(item) ? Math.min(dx, SWIPE_CAP_PX) : dx;
  return { x, degrees: x / PX_PER_DEGREE };
}

export function swipeTag(item: Swiped, x: number): string | null {
  if (x < -SWIPE_TAG_PX) return t("Not now");
  if (x > SWIPE_TAG_PX && swipeFree(item) && swipeMayApprove(item)) return approveLabel(item);
  return null;
}

export type SwipeResult =
  { kind: "none" } | { kind: "snooze" } | { kind: "approve" } | { kind: "refuse"; toast: string };

// What a released drag does; `dx` is the pointer's own movement.
export function swipeRelease(item: Swiped, dx: number): SwipeResult {
  if (dx < -SWIPE_ACT_PX) return { kind: "snooze" };
  if (dx <= SWIPE_ACT_PX) return { kind: "none" };
  if (item.tier === "money")
    return { kind: "refuse", toast: t("Money never moves on a swipe. Tap or hold the button to pay.") };
  const check = contentCheck(item);
  if (check === "waiting") return { kind: "refuse", toast: t("Getting the details…") };
  if (swipeFree(item) && swipeMayApprove(item)) return { kind: "approve" };
  return { kind: "refuse", toast: t("Read it, then tap {action}.", { action: approveLabel(item) }) };
}

// ---- connector requests

const PROVIDER = /^[A-Za-z0-9_.-]{1,64}$/;
const OPERATION = /^[A-Za-z0-9_.:/ -]{1,120}$/;
const EFFECTS = new Set(["read", "write", "external"]);
const DESTINATIONS: Record<string, MessageDescriptor> = {
  recipient: msg("Sent to"),
  attendee: msg("Invited"),
  file: msg("File"),
  document: msg("Document"),
  repo: msg("Repository"),
  store: msg("Store"),
};
const LEVELS: Record<string, MessageDescriptor> = {
  ask_first: msg("It’s set to Asks first, so it checks with you first."),
  asks_before_reaching_out: msg("It’s set to Asks before reaching out, so it checks with you first."),
  balanced: msg("It’s set to Balanced, so it checks with you first."),
  independent: msg("It’s set to Independent, so it checks with you first."),
};
const REASONS: Record<string, MessageDescriptor> = {
  sends_to_others: msg("It sends something to other people."),
  shares_with_others: msg("It puts a file where other people can see it."),
  changes_access: msg("It changes who can see or do things in the account."),
  deletes_data: msg("It deletes or trashes something."),
  moves_money: msg("It moves money."),
  needs_owner: msg("Only the workspace owner can decide this."),
  unreviewed_tool: msg("Vantor can’t tell exactly what this does, so a person decides."),
  untrusted_origin: msg("The conversation was started by someone outside your workspace."),
  untrusted_content: msg("The Agent read content from outside your workspace first."),
  task_rule: msg("This task asks for approval of every change."),
  external_effect: msg("It acts outside your workspace."),
};

const sentenceOf = (table: Record<string, MessageDescriptor>, key: string) =>
  Object.hasOwn(table, key) ? t(table[key]!) : t("Other");

export function effectWords(effect: string): string {
  if (effect === "read") return t("Only reads");
  if (effect === "write") return t("Changes content in the account");
  if (effect === "external") return t("Acts outside your workspace");
  return t("Other");
}

export interface ConnectorView {
  account: string;
  does: string;
  operation: string;
  destination: { label: string; value: string } | null;
  why: string;
}

const str = (v: unknown) => (typeof v === "string" ? v : undefined);

// A run approval's connector record as the card lays it out; null when it is not a valid one.
export function connectorView(item: Pick<NeedsItem, "kind" | "connector">): ConnectorView | null {
  const c = item.connector;
  if (item.kind !== "run_approval" || !c) return null;
  const provider = str(c["provider"]);
  const operation = str(c["operation"]);
  const effect = str(c["effect"]);
  const code = str(c["reason_code"]);
  if (!provider || !PROVIDER.test(provider) || !operation || !OPERATION.test(operation)) return null;
  if (!effect || !EFFECTS.has(effect) || code === undefined) return null;
  const level = str(c["reason_level"]);
  let destination: ConnectorView["destination"] = null;
  const dest = c["destination"];
  if (dest !== undefined && dest !== null) {
    const label = isJsonObject(dest) ? str(dest["label"]) : undefined;
    const kind = isJsonObject(dest) ? str(dest["kind"]) : undefined;
    if (label === undefined || label.length > 200 || kind === undefined || !Object.hasOwn(DESTINATIONS, kind))
      return null;
    destination = { label: t(DESTINATIONS[kind]!), value: label };
  }
  const providerLabel = str(c["provider_label"])?.trim();
  return {
    account: providerLabel || t("A connected account"),
    does: effectWords(effect),
    operation,
    destination,
    why: level ? sentenceOf(LEVELS, level) : sentenceOf(REASONS, code),
  };
}

// ---- tool pins

const TYPE_WORDS: Record<string, MessageDescriptor> = {
  string: msg("text"),
  integer: msg("a whole number"),
  number: msg("a number"),
  boolean: msg("yes or no"),
  object: msg("structured data"),
  array: msg("a list"),
  null: msg("empty"),
  any: msg("anything"),
};

export function typeWords(type: string): string {
  const words = type
    .split("|")
    .map((p) => (Object.hasOwn(TYPE_WORDS, p) ? t(TYPE_WORDS[p]!) : t("another kind of value")));
  return words.length > 1 ? formatList(words, { disjunction: true }) : (words[0] ?? "");
}

export function pinHintSentence(hint: NeedsPin["hints"][number]): string {
  if (hint.hint === "destructiveHint") {
    if (hint.now === true) return t("The vendor now says it can delete or overwrite things.");
    if (hint.was === true) return t("The vendor no longer says it can delete or overwrite things.");
    return t("The vendor now says it doesn’t delete or overwrite things.");
  }
  if (hint.now === true) return t("The vendor now says it only reads.");
  if (hint.was === true) return t("The vendor no longer says it only reads.");
  return t("The vendor changed what it says about reading.");
}

// One change row of a pin: a tagged message whose tag 0 is the parameter's name as code, or a
// plain sentence.
export type PinRow = { message: MessageDescriptor; values: MessageValues } | { text: string };

export function pinRows(pin: NeedsPin): PinRow[] {
  return [
    ...pin.added.map((f) => ({
      message: msg("It now takes <0>{name}</0> ({type})."),
      values: { name: f.name, type: typeWords(f.type) },
    })),
    ...pin.removed.map((f) => ({
      message: msg("It no longer takes <0>{name}</0>."),
      values: { name: f.name },
    })),
    ...pin.retyped.map((f) => ({
      message: msg("<0>{name}</0> was {was} and is now {now}."),
      values: { name: f.name, was: typeWords(f.was), now: typeWords(f.now) },
    })),
    ...pin.hints.map((h) => ({ text: pinHintSentence(h) })),
  ];
}

export function pinEffectWords(effect: string): string {
  if (effect === "read" || effect === "write" || effect === "external") return effectWords(effect);
  if (effect === "destructive") return t("It deletes or trashes something.");
  if (effect === "admin") return t("It changes who can see or do things in the account.");
  return t("Vantor can’t tell exactly what this does");
}

export const pinProvider = (pin: NeedsPin) => pin.providerLabel || pin.provider;

export const PIN_TITLE = msg("<0>{provider}</0> changed a tool");

// ---- replies and calls

// +1 and ten digits read "(AAA) BBB-CCCC"; anything else stays as written.
export function phoneText(address: string): string {
  const m = /^\+1(\d{3})(\d{3})(\d{4})$/.exec(address.replace(/[\s().-]/g, ""));
  return m ? `(${m[1]}) ${m[2]}-${m[3]}` : address;
}

export const replyAddress = (to: string) => (to.includes("@") ? to : phoneText(to));

// ---- stuck cards

const STEP_WORDS: Record<string, MessageDescriptor> = {
  send_email: msg("Send an email"),
  send_sms: msg("Send a text message"),
  place_call: msg("Make a phone call"),
  join_meeting: msg("Join a meeting"),
  send_collaboration_message: msg("Send a Slack or Teams message"),
  shopify_mutate: msg("Change your Shopify store"),
  ads_create_campaign: msg("Create an ad campaign"),
  ads_update_budget: msg("Change an ad budget"),
  ads_pause: msg("Pause an ad campaign"),
  publish_my_app_package: msg("Share an app it made"),
  Bash: msg("Run a command"),
  PowerShell: msg("Run a command"),
  computer_click: msg("Click on its computer"),
  computer_type: msg("Type on its computer"),
};

// A step as words, or as its own name shown as code.
export function stepWords(step: string): { text: string; code: boolean } {
  const name = step.replace(/^mcp__.+?__/, "");
  return Object.hasOwn(STEP_WORDS, name)
    ? { text: t(STEP_WORDS[name]!), code: false }
    : { text: name, code: true };
}

const SURFACES: Record<string, MessageDescriptor> = {
  message: msg("A request by message"),
  room: msg("A request in a Room"),
  chat: msg("A conversation"),
  conversation: msg("A conversation"),
  agent: msg("A request from another Agent"),
  peer: msg("A request from another Agent"),
};

export function surfaceWords(surface: string): string {
  return Object.hasOwn(SURFACES, surface) ? t(SURFACES[surface]!) : t("A request");
}

export const STUCK_RUNS_SHOWN = 8;

// ---- mission cards

const SERVICES: Record<string, { label: string; app: string }> = {
  "google-workspace": { label: "Google", app: "google_workspace" },
  github: { label: "GitHub", app: "github" },
  shopify: { label: "Shopify", app: "shopify" },
  slack: { label: "Slack", app: "slack" },
  "microsoft-teams": { label: "Microsoft Teams", app: "microsoft365" },
  "google-meet": { label: "Google Meet", app: "google_workspace" },
};

export type MissionShape = "connect" | "review" | "question";

export function serviceOf(card: Pick<MissionCard, "capabilityId">): { label: string; app: string } | null {
  const id = card.capabilityId;
  return id !== undefined && Object.hasOwn(SERVICES, id) ? SERVICES[id]! : null;
}

export function missionShape(card: MissionCard): MissionShape {
  if (serviceOf(card)) return "connect";
  return card.review !== undefined && card.version !== undefined ? "review" : "question";
}

export function missionTitle(card: MissionCard): string {
  const service = serviceOf(card);
  if (service) return t("Connect {service}", { service: service.label });
  return card.waitingFor || card.title;
}

// The query of the workspace settings page a connect card opens.
export function connectQuery(card: MissionCard): [string, string][] {
  const service = serviceOf(card);
  const query: [string, string][] = [["section", "apps"]];
  if (service) query.push(["app", service.app]);
  if (card.capabilityId) query.push(["capability", card.capabilityId]);
  return query;
}
