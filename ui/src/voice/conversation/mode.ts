// Which voice a "Talk with" press opens: live voice, the conversation loop, or a sentence saying
// why neither can start.
import { describeError, errorBody, isJsonObject, machineCode } from "../../errors/readers";
import { msg, t } from "../../i18n";
import { voiceRequest, type VoiceRequestContext } from "../requests";

export const LIVE_CACHE_MS = 60_000;

export type LiveEngine = "google" | "openai" | "private";
export type VoicePlan =
  | { kind: "live"; engine: LiveEngine }
  | { kind: "loop"; private: boolean }
  | { kind: "unavailable"; reason: string };

const SENTENCES: Record<string, ReturnType<typeof msg>> = {
  not_offered: msg("Live voice is turned off right now. Try again later."),
  unreachable: msg("Couldn’t reach your workspace to start live voice. Check your connection and try again."),
  needs_data_home: msg(
    "Live voice needs the computer that keeps your workspace, which isn’t connected for voice yet. Ask your admin.",
  ),
  google_unmanaged_home: msg(
    "This Agent’s live voice uses Google, which works only while your workspace is kept on Vantor Cloud, and no other live voice is offered right now. Ask your admin.",
  ),
  google_choice_unmanaged_home: msg(
    "This Agent’s live voice is set to Google, which works only while your workspace is kept on Vantor Cloud. Choose OpenAI live voice in Voice settings to talk here, or ask your admin.",
  ),
  private_voice_unconfigured: msg(
    "Private voice is unavailable: your workspace’s own speech service isn’t set up or isn’t ready. Ask your admin.",
  ),
  private_voice_unreachable: msg(
    "Private voice is unavailable: your workspace’s speech service can’t be reached right now. Try again.",
  ),
  private_voice_busy: msg(
    "Private voice is busy on the computer that keeps your workspace. Try again in a moment.",
  ),
  private_voice_language: msg(
    "Private voice is unavailable: your speech service doesn’t listen in the language you chose to speak.",
  ),
  private_voice_refused: msg(
    "Private voice is unavailable: your workspace’s voice settings don’t allow it right now. Ask your admin.",
  ),
  private_voice_needs_direct: msg(
    "Private voice on your own hardware needs a direct connection to the computer that keeps your workspace. Connect the app to that computer directly and try again.",
  ),
  private_voice_not_streaming: msg(
    "Private voice is unavailable: your speech service doesn’t stream what it hears.",
  ),
};
const COULD_NOT_START = msg("Live voice couldn’t start. Try again.");
const LIVE_UNAVAILABLE = msg("Live voice is unavailable right now.");

export function liveCouldNotStart(): string {
  return t(COULD_NOT_START);
}

export function unavailableSentence(reason: string): string {
  const known = Object.hasOwn(SENTENCES, reason) ? SENTENCES[reason] : undefined;
  return t(known ?? COULD_NOT_START);
}

// A failed "live-session": the private sentence of an unavailable reason, else the error's own.
export function liveSessionErrorSentence(error: unknown): string {
  if (machineCode(error) !== "voice_live_unavailable") return describeError(error);
  const reason = reasonOf(error);
  return reason && reason.startsWith("private_voice") && Object.hasOwn(SENTENCES, reason)
    ? unavailableSentence(reason)
    : t(LIVE_UNAVAILABLE);
}

function reasonOf(error: unknown): string | null {
  const seen = new Set<unknown>();
  let value: unknown = errorBody(error);
  // The reason sits in the error's body, at most a few objects down.
  for (let depth = 0; depth < 4 && isJsonObject(value) && !seen.has(value); depth++) {
    seen.add(value);
    if (typeof value["reason"] === "string") return value["reason"];
    value = value["detail"] ?? value["body"] ?? value["error"];
  }
  return null;
}

export interface LiveAnswer {
  available?: unknown;
  reason?: unknown;
  engine?: unknown;
  room?: unknown;
  private_live?: unknown;
}

export interface PlanInput {
  live: LiveAnswer | null;
  // "capabilities" says the customer's own speech service is required.
  requireCustomer: boolean;
  inRoom: boolean;
  // Whether this page can run a private live session.
  privateLiveSupported?: boolean;
}

function privatePlan(answer: LiveAnswer, supported: boolean): VoicePlan | null {
  if (answer.reason !== "private_voice" && answer.reason !== "privacy_policy") return null;
  const p = isJsonObject(answer.private_live) ? answer.private_live : null;
  if (p && p["available"] === true && supported) return { kind: "live", engine: "private" };
  if (!p || p["reason"] === "private_voice_not_streaming") return { kind: "loop", private: true };
  const reason = typeof p["reason"] === "string" ? p["reason"] : "private_voice_unreachable";
  return { kind: "unavailable", reason };
}

export function planOf({ live, requireCustomer, inRoom, privateLiveSupported = true }: PlanInput): VoicePlan {
  if (!live) return { kind: "unavailable", reason: "unreachable" };
  const priv = privatePlan(live, privateLiveSupported);
  if (inRoom && live.room !== true) return priv ?? { kind: "loop", private: false };
  if (live.available === true)
    return { kind: "live", engine: live.engine === "openai" ? "openai" : "google" };
  if (priv) return priv;
  if (live.reason === "not_on_cell")
    return requireCustomer
      ? { kind: "loop", private: false }
      : { kind: "unavailable", reason: "needs_data_home" };
  if (live.reason === "google_needs_managed_home")
    return { kind: "unavailable", reason: "google_unmanaged_home" };
  return { kind: "unavailable", reason: typeof live.reason === "string" ? live.reason : "" };
}

type Request = (operation: "live", payload: unknown, context: VoiceRequestContext | null) => Promise<unknown>;
const defaultRequest: Request = (operation, payload, context) =>
  voiceRequest(operation, payload, { context });

// "live" answers, kept a minute per conversation; a failed read is tried once more.
export class LiveAnswers {
  private readonly kept = new Map<string, { at: number; answer: LiveAnswer }>();

  constructor(
    private readonly request: Request = defaultRequest,
    private readonly now: () => number = Date.now,
  ) {}

  async read(context: VoiceRequestContext | null): Promise<LiveAnswer | null> {
    const key = JSON.stringify(context);
    const hit = this.kept.get(key);
    if (hit && this.now() - hit.at < LIVE_CACHE_MS) return hit.answer;
    for (let attempt = 0; attempt < 2; attempt++) {
      try {
        const answer = await this.request("live", {}, context);
        if (!isJsonObject(answer)) continue;
        this.kept.set(key, { at: this.now(), answer });
        return answer;
      } catch {
        // tried once more below
      }
    }
    return null;
  }

  clear(): void {
    this.kept.clear();
  }
}

export const liveAnswers = new LiveAnswers();
