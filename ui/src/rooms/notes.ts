// The sentences under a Room's messages: why a draft was not posted, and why the Agents went
// quiet.
import { msg, t, type MessageDescriptor } from "../i18n";
import type { QuietNote, TurnNotice } from "./state";

const NOT_POSTED: Readonly<Record<string, MessageDescriptor>> = {
  over_budget: msg("blocked by the Room’s spend limit. See Decisions for the durable audit."),
  errored: msg("the Agent turn failed. See Decisions for the durable audit."),
  redundant_after_share: msg(
    "a duplicate file-share caption was omitted. See Decisions for the durable audit.",
  ),
  duplicate_without_human_turn: msg(
    "an exact autonomous duplicate was omitted. See Decisions for the durable audit.",
  ),
  empty: msg("the Agent returned no final text. See Decisions for the durable audit."),
  round_ended: msg(
    "delivery could not be confirmed after the round ended. See Decisions for the durable audit.",
  ),
  reconnect_unconfirmed: msg(
    "delivery could not be confirmed after reconnecting. See Decisions for the durable audit.",
  ),
  agent_canceled: msg("the reply was stopped. See Decisions for the durable audit."),
};

export function noticeSentence(notice: Pick<TurnNotice, "speakerDisplay" | "reason">): string {
  const known = Object.hasOwn(NOT_POSTED, notice.reason) ? NOT_POSTED[notice.reason] : undefined;
  const why = known
    ? t(known)
    : t("{reason}. See Decisions for the durable audit.", { reason: notice.reason.replace(/_/g, " ") });
  return `${t("{speaker} draft not posted.", { speaker: notice.speakerDisplay })} ${why}`;
}

export interface QuietLines {
  lines: string[];
  // Whether the note suggests archiving the Room (the view offers "Archive it" to admins).
  suggestArchive: boolean;
}

// A paused or closed Room says so in its own lines; those reasons add none here.
export function quietLines(note: QuietNote | null): QuietLines | null {
  if (!note) return null;
  const lines: string[] = [];
  switch (note.reason) {
    case "settled":
      lines.push(t("The Agents have said what they had for now."));
      break;
    case "no_response":
      lines.push(t("The conversation paused because an Agent didn't answer in time."));
      break;
    case "turn_limit":
      lines.push(
        note.limit !== undefined
          ? t(
              "{limit, plural, one{The Agents used their # turn. Reply to keep them going.} other{The Agents used their # turns. Reply to keep them going.}}",
              { limit: note.limit },
            )
          : t("The Agents used their turns. Reply to keep them going."),
      );
      break;
    case "autonomy_limit":
      lines.push(
        t(
          "This Room reached today's limit for Agent-only conversation. The Agents still answer your messages.",
        ),
      );
      break;
    case "stopped":
      lines.push(t("Someone stopped the Agents. Reply to start them again."));
      break;
    case "frozen":
      lines.push(t("Agent conversation is turned off for this workspace."));
      break;
    default:
      break;
  }
  if (note.wrapped_up) lines.push(t("The Agent who started the Room posted a wrap-up."));
  const suggestArchive = note.suggest_archive !== null;
  if (suggestArchive) lines.push(t("This Room's work looks done."));
  return lines.length ? { lines, suggestArchive } : null;
}
