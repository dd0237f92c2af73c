// What the meeting strip and the send dialog derive from the Room's sessions and a meeting plan.
import type { MessageDescriptor } from "../../i18n/types";
import { msg, t } from "../../i18n";
import { isJsonObject, type JsonObject } from "../../errors/nativeErrors";
import { uuidV4 } from "../../core/identity";
import { cutText } from "../../core/text";

export const TEXT_MAX = 60_000;
export const TITLE_MAX = 120;
export const FAILED_KEPT_S = 10 * 60;
export const NOTES_KEPT_S = 12 * 3600;
export const START_GRACE_MS = 30 * 60_000;

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const meta = (s: JsonObject): JsonObject => (isJsonObject(s["metadata"]) ? s["metadata"] : {});

export type StripState =
  | "joining"
  | "calling"
  | "waiting"
  | "muted"
  | "consent"
  | "in"
  | "listening"
  | "leaving"
  | "ended"
  | "notes"
  | "failed";

export type StripAction = "admit" | "take_part" | "take_notes" | "leave";

export interface StripRow {
  key: string;
  sessionId: string;
  title: string;
  agentId: string;
  agentLabel: string;
  state: StripState;
  words: string;
  why: string | null;
  modeWords: string | null;
  minutes: number | null;
  callingFrom: string | null;
  actions: StripAction[];
  leaving: boolean;
  needsConsent: boolean;
}

export function isPhoneSession(s: JsonObject): boolean {
  const mode = str(s["mode"]);
  const provider = str(s["provider"]);
  return (
    provider === "sip" ||
    str(meta(s)["caller_number"]) !== "" ||
    (provider === "zoom" && (mode === "participant" || mode === "delegate"))
  );
}

// null: the session has no row.
export function stripState(s: JsonObject, nowS: number): StripState | null {
  const state = str(s["state"]);
  const m = meta(s);
  const ended = num(s["ended_at"]);
  const admission = str(m["admission_state"]);
  switch (state) {
    case "cancelled":
      return null;
    case "failed":
      // Without an end time there is nothing to count from: the row stays.
      return ended === null || nowS - ended < FAILED_KEPT_S ? "failed" : null;
    case "ended": {
      const posted = num(m["notes_posted_at"]);
      if (posted !== null) return nowS - posted < NOTES_KEPT_S ? "notes" : null;
      if (num(m["notes_due_at"]) !== null && ended !== null && nowS - ended < NOTES_KEPT_S) return "ended";
      return null;
    }
    case "ending":
      return "leaving";
    case "awaiting_consent":
      return "consent";
  }
  if (state === "live" || admission === "in")
    return str(s["mode"]) === "participant" && m["listen_only"] ? "listening" : "in";
  if (admission === "waiting") return "waiting";
  if (admission === "muted") return "muted";
  return isPhoneSession(s) ? "calling" : "joining";
}

const STATE_WORDS: Record<StripState, MessageDescriptor> = {
  joining: msg("Joining"),
  calling: msg("Calling in"),
  waiting: msg("Waiting to be let in"),
  muted: msg("Muted in the meeting"),
  consent: msg("Waiting for consent"),
  in: msg("In the meeting"),
  listening: msg("Listening only"),
  leaving: msg("Leaving"),
  ended: msg("Ended · notes in a few minutes"),
  notes: msg("Notes are ready"),
  failed: msg("Couldn’t join"),
};

const FAILED_WHY: Record<string, MessageDescriptor> = {
  meeting_not_admitted: msg("Nobody let it in, so it hung up. Send it again when the meeting is ready."),
  meeting_disclosure_failed: msg(
    "It couldn’t say who it is in the meeting, so it hung up. Try again in a minute.",
  ),
  meeting_dialer_busy: msg("All of Vantor’s meeting lines are busy. Try again in a few minutes."),
  meeting_dialer_unavailable: msg("It needs its own phone number to call into meetings for now."),
  meeting_phone_off: msg("Its phone calls are off. Turn them on in its settings."),
  meeting_budget_reached: msg("This month’s meeting budget is used up."),
  meeting_budget_unknown: msg("The meeting budget couldn’t be checked."),
  too_many_meetings: msg("Agents here were already in the most meetings allowed at once."),
  meeting_send_only: msg("Only one person can send it to meetings."),
};
const FAILED_OTHER = msg("It couldn’t get into the meeting. Try again.");

const LISTEN_WHY: Record<string, MessageDescriptor> = {
  private_voice: msg("Voice is kept private here."),
  meeting_voice_time_used: msg("It has used this meeting’s speaking time."),
  private_voice_language: msg("Its private voice doesn’t speak this meeting’s language."),
};
const LISTEN_OTHER = msg("Live voice isn’t available right now.");

const own = <T>(table: Record<string, T>, key: string): T | undefined =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

export function whyOf(state: StripState, s: JsonObject): string | null {
  if (state === "failed") return t(own(FAILED_WHY, str(s["error_code"])) ?? FAILED_OTHER);
  if (state === "listening") return t(own(LISTEN_WHY, str(meta(s)["listen_only"])) ?? LISTEN_OTHER);
  if (state === "muted") return t("Unmute it in the meeting so it can say who it is.");
  return null;
}

// A North American number as "+1 202 555 0143"; any other as given.
export function callerNumber(number: string): string {
  const m = /^\+1(\d{3})(\d{3})(\d{4})$/.exec(number);
  return m ? `+1 ${m[1]} ${m[2]} ${m[3]}` : number;
}

const ORDER: Partial<Record<StripState, number>> = {
  waiting: 0,
  muted: 0,
  consent: 1,
  calling: 1,
  joining: 1,
  in: 2,
  listening: 2,
  leaving: 3,
};

export interface StripInput {
  sessions: readonly unknown[];
  agentName: (id: string) => string | null;
  nowMs: number;
}

export function stripRows({ sessions, agentName, nowMs }: StripInput): StripRow[] {
  const nowS = nowMs / 1000;
  const rows: StripRow[] = [];
  for (const s of sessions) {
    if (!isJsonObject(s)) continue;
    const state = stripState(s, nowS);
    if (state === null) continue;
    const id = str(s["id"]);
    const m = meta(s);
    const raw = str(s["state"]);
    const over = raw === "ended" || raw === "failed" || raw === "cancelled";
    const leaving = state === "leaving";
    const taking = str(s["mode"]) === "participant" && !m["listen_only"];
    const started = num(s["started_at"]);
    const phone = isPhoneSession(s);
    const admission = str(m["admission_state"]);
    const actions: StripAction[] = [];
    if (!over) {
      if (
        phone &&
        (state === "joining" || state === "calling" || state === "waiting" || state === "muted") &&
        admission !== "in"
      )
        actions.push("admit");
      if (s["mode_switch"] === true && !leaving) actions.push(taking ? "take_notes" : "take_part");
      actions.push("leave");
    }
    const caller = str(m["caller_number"]);
    const agentId = str(s["designated_agent_id"]);
    const consent = str(s["consent_state"]);
    rows.push({
      key: `session:${id}`,
      sessionId: id,
      title: str(s["title"]),
      agentId,
      agentLabel: (agentId && agentName(agentId)) || t("Your Agent"),
      state,
      words: t(STATE_WORDS[state]),
      why: whyOf(state, s),
      modeWords: over ? null : taking ? t("Taking part") : t("Taking notes"),
      minutes:
        (state === "in" || state === "listening") && started !== null
          ? Math.max(0, Math.floor((nowS - started) / 60))
          : null,
      callingFrom:
        (state === "calling" || state === "waiting") && caller
          ? t("Let in the caller {number}.", { number: callerNumber(caller) })
          : null,
      actions,
      leaving,
      needsConsent: (consent === "required" || consent === "pending") && raw !== "failed",
    });
  }
  return rows
    .map((row, i) => ({ row, i }))
    .sort((a, b) => (ORDER[a.row.state] ?? 4) - (ORDER[b.row.state] ?? 4) || a.i - b.i)
    .map(({ row }) => row);
}

// ---- the send dialog

export type When = "now" | "start";

// The plan's start as a time, when it has a timed one.
export function startOf(plan: JsonObject | null): number | null {
  if (!plan || plan["all_day"] === true) return null;
  const start = str(plan["start"]);
  if (!start) return null;
  const ms = Date.parse(start);
  return Number.isFinite(ms) ? ms : null;
}

export function whenChoices(plan: JsonObject | null, nowMs: number): When[] {
  const start = startOf(plan);
  if (start === null || nowMs - start > START_GRACE_MS) return ["now"];
  return start > nowMs ? ["start", "now"] : ["now", "start"];
}

const PROVIDERS: Record<string, string> = {
  zoom: "Zoom",
  google_meet: "Google Meet",
  microsoft_teams: "Microsoft Teams",
  webex: "Webex",
  gotomeeting: "GoTo Meeting",
};

const REASONS: Record<string, MessageDescriptor> = {
  no_join_details: msg("Nothing here says how to join this meeting. Paste the whole invite."),
  passcode_missing: msg("The phone passcode is missing. Paste the whole invite, or add the passcode."),
  code_missing: msg("The PIN or conference ID for calling in is missing. Paste the whole invite."),
  country_not_allowed: msg("The only phone numbers for this meeting are in countries Agents can't call yet."),
  browser_unavailable: msg("A link alone doesn't have the phone details. Paste or forward the whole invite."),
  browser_not_ready: msg(
    "There's no phone number here, and this Agent can't join from its browser yet. Paste or forward the whole invite.",
  ),
  meeting_disclosure_failed: msg("The Agent couldn't prepare how it says who it is, so it didn't join."),
  agent_busy: msg("The Agent was already in another meeting from its browser."),
  method_unavailable: msg("This meeting can't be joined by phone yet."),
  cancelled: msg("This meeting was cancelled."),
  ended: msg("This meeting has already ended."),
  cancelled_by_person: msg("You cancelled this."),
  missed: msg("The Agent wasn't running when this meeting started."),
  plan_changed: msg("The meeting's details changed. Send the Agent again."),
  interrupted: msg("Joining was cut off by a restart. Send the Agent again."),
  requester_gone: msg("The person who sent the Agent can't use it anymore."),
  meeting_voice_launch_failed: msg("The call into the meeting couldn't be placed."),
  not_on_plan: msg("Meeting calls aren't on this workspace's plan."),
};

const METHODS = new Set(["phone", "zoom_native", "browser_tab"]);

export function methodOf(plan: JsonObject | null): string | null {
  const method = plan ? str(plan["method"]) : "";
  return METHODS.has(method) ? method : null;
}

function joinSentence(plan: JsonObject): string | null {
  const phone = isJsonObject(plan["phone"]) ? plan["phone"] : {};
  const number = str(phone["number"]);
  const codes = Array.isArray(phone["codes"]) ? phone["codes"].filter((c) => str(c) !== "") : [];
  switch (methodOf(plan)) {
    case "phone":
      return codes.length
        ? t("Calls in at {number} and enters the meeting's codes", { number })
        : t("Calls in at {number}", { number });
    case "zoom_native":
      return t("Joins through your company's Zoom");
    case "browser_tab":
      return t("Joins from its own browser");
  }
  return null;
}

// The plan line: what the meeting is, then how the agent joins or why it cannot. A null plan
// (an empty answer) says nothing about how to join.
export function planLine(plan: JsonObject | null, formatStart: (ms: number) => string): string {
  const parts: string[] = [];
  if (plan) {
    const provider = own(PROVIDERS, str(plan["provider"]));
    if (provider) parts.push(provider);
    const title = str(plan["title"]).trim();
    if (title) parts.push(title);
    const start = startOf(plan);
    if (start !== null) parts.push(formatStart(start));
  }
  const join = plan ? joinSentence(plan) : null;
  if (join) parts.push(join);
  else {
    const reason = plan ? str(plan["reason"]) : "";
    const sentence = !reason
      ? t("Nothing here says how to join this meeting.")
      : t(own(REASONS, reason) ?? msg("The Agent couldn't join this meeting."));
    parts.push(sentence);
  }
  return parts.join(" · ");
}

// 16 to 64 letters and digits from a random UUID, padded with "0".
export function newRequestId(uuid: () => string = uuidV4): string {
  return uuid()
    .replace(/[^A-Za-z0-9]/g, "")
    .slice(0, 64)
    .padEnd(16, "0");
}

export interface SendChoice {
  agent: string;
  text: string;
  when: When;
  mode: "notes" | "take_part";
  plan: unknown;
}

// Keeps one request id while the choice is the same, so a repeated send is one request.
export class RequestIds {
  private last: { key: string; id: string } | null = null;
  constructor(private readonly uuid: () => string = uuidV4) {}

  idFor(choice: SendChoice): string {
    const key = JSON.stringify([choice.agent, choice.text, choice.when, choice.mode, choice.plan ?? null]);
    if (this.last?.key !== key) this.last = { key, id: newRequestId(this.uuid) };
    return this.last.id;
  }
}

export function sendBody(choice: SendChoice, requestId: string, roomId: string, title: string): JsonObject {
  const body: JsonObject = {
    agent: choice.agent,
    text: cutText(choice.text, TEXT_MAX),
    request_id: requestId,
    when: choice.when,
    mode: choice.mode,
    plan: choice.plan ?? null,
    room_id: roomId,
  };
  const trimmed = cutText(title.trim(), TITLE_MAX);
  if (trimmed) body["title"] = trimmed;
  return body;
}

export const settingsPath = (agent: string): string =>
  `/agents/${encodeURIComponent(agent)}?profile=apps&setting=meetings`;
