// Has the person seen what a run approval really sends? Decides the card's warning and whether
// a swipe or an in-place button may approve it.
import { t } from "../i18n";
import type { NeedsItem } from "./model";

export type ContentKind = "reply" | "consult" | "call" | "none";
export type ContentCheck = "passed" | "waiting" | "unverified";

const CONTENT_KINDS: Readonly<Record<string, ContentKind>> = {
  mcp__fleet__send_sms: "reply",
  mcp__fleet__send_whatsapp: "reply",
  mcp__fleet__send_email: "reply",
  mcp__fleet__mail_send: "reply",
  mcp__fleet__consult_peer: "consult",
  mcp__fleet__place_call: "call",
  mcp__fleet__send_collaboration_message: "none",
  mcp__fleet__say_in_room: "none",
  mcp__fleet__share_file_in_room: "none",
};

export function contentKindOf(toolName: string | undefined): ContentKind | null {
  return toolName !== undefined && Object.hasOwn(CONTENT_KINDS, toolName) ? CONTENT_KINDS[toolName]! : null;
}

type Checked = Pick<
  NeedsItem,
  | "kind"
  | "toolName"
  | "riskClass"
  | "source"
  | "contentVerified"
  | "reply"
  | "call"
  | "connector"
  | "title"
  | "changes"
>;

// The first rule that applies wins.
export function contentCheck(item: Checked): ContentCheck {
  if (item.kind !== "run_approval") return "passed";
  const kind = contentKindOf(item.toolName);
  if (kind === null && item.riskClass === "own_app_change") return "passed";
  if (item.source === "live") return "waiting";
  const verified = item.contentVerified;
  if (kind === "none") return verified === true ? "passed" : "unverified";
  if (kind !== null && verified !== undefined) {
    if (!verified) return "unverified";
    if (kind === "reply" && !item.reply) return "unverified";
    if (kind === "call" && !item.call) return "unverified";
    if (kind === "consult" && item.title.includes("…") && item.changes.length === 0) return "unverified";
    return "passed";
  }
  if (kind === "reply") return item.reply ? "passed" : "unverified";
  if (kind === "call") return item.call ? "passed" : "unverified";
  if (kind === "consult") return "passed";
  if (verified !== undefined) return verified ? "passed" : "unverified";
  return item.connector ? "passed" : "unverified";
}

// The warning an unverified item carries; {name} is the agent's.
export function unverifiedSentence(item: Checked, name: string): string {
  const kind = contentKindOf(item.toolName);
  return kind !== null && kind !== "call"
    ? t(
        "Vantor couldn’t check the exact message this sends. Ask {name} to show it to you before you approve.",
        { name },
      )
    : t("Vantor couldn’t check exactly what this does. Ask {name} to tell you before you approve.", { name });
}

type Advised = Checked & Pick<NeedsItem, "advisedDecline">;

export function swipeMayApprove(item: Advised): boolean {
  return !item.advisedDecline && contentCheck(item) === "passed";
}

// Unverified only because nothing at all is known of the content still counts as simple.
export function simpleInChatCard(item: Advised): boolean {
  if (item.advisedDecline) return false;
  const check = contentCheck(item);
  if (check === "passed") return true;
  return (
    check === "unverified" &&
    contentKindOf(item.toolName) === null &&
    !item.connector &&
    item.contentVerified === undefined &&
    !item.reply &&
    !item.call
  );
}
