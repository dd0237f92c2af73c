// What a UI-drive event must look like before anything on screen moves for it: steps, the
// handoff to the console, offers, and the one kind of path an agent may have the sheet open.
import { isJsonObject } from "../errors/nativeErrors";

const SESSION = /^[A-Za-z0-9_-]{1,64}$/;
const ITEM = /^[A-Za-z0-9._:-]{1,128}$/;
const CLAIM = /^[A-Za-z0-9_-]{16,64}$/;
export const LABEL_CHARS = 80;
export const NOTE_CHARS = 280;
export const PATH_CHARS = 400;
const INTENTS = ["start", "look", "go", "point", "end"] as const;

export type Intent = (typeof INTENTS)[number];

export interface DriveStep {
  session: string;
  agent: string;
  intent: Intent;
  label: string;
  step: string | null;
  screen: string;
  control: string;
  kind: string;
  item: string | null;
  note: string;
}

export interface Handoff {
  session: string;
  agent: string;
  // null when the claim or the path may not be used: the session then stops at once.
  claim: string | null;
  path: string | null;
}

export interface UiDriveOffer {
  id: string;
  agent: string;
  screen: string;
  path: string | null;
  control: string;
  reach: string[];
  title: string;
  label: string;
  note: string;
  outside: boolean;
  created: number;
}

const chars = (s: string): number => [...s].length;
const cut = (s: string, n: number): string => (chars(s) > n ? [...s].slice(0, n).join("") : s);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

export const isSessionId = (v: unknown): v is string => typeof v === "string" && SESSION.test(v);

// Absolute inside the console, one origin, and every segment a real name: nothing that could
// lead the sheet to another host or out of the folder it names.
export function safePath(v: unknown): string | null {
  if (typeof v !== "string" || chars(v) > PATH_CHARS) return null;
  if (!v.startsWith("/") || v.startsWith("//")) return null;
  if (v.includes("\\") || /[\u0000-\u001f\u007f-\u009f]/.test(v)) return null;
  const path = v.split(/[?#]/, 1)[0] as string;
  if (path.split("/").some((s) => s === "." || s === "..")) return null;
  return v;
}

// The path with one more query parameter, before any fragment.
export function withQuery(path: string, key: string, value: string): string {
  const hash = path.indexOf("#");
  const [head, tail] = hash < 0 ? [path, ""] : [path.slice(0, hash), path.slice(hash)];
  const join = head.includes("?") ? (head.endsWith("?") || head.endsWith("&") ? "" : "&") : "?";
  return `${head}${join}${new URLSearchParams([[key, value]]).toString()}${tail}`;
}

export function driveLabel(agentLabel: unknown, agent: string): string {
  return cut(text(agentLabel).trim() || agent, LABEL_CHARS);
}

// A "ui.drive" step; null for anything that breaks a rule.
export function readStep(frame: Record<string, unknown>): DriveStep | null {
  const { session, agent, intent, step, item, note } = frame;
  if (!isSessionId(session) || typeof agent !== "string" || agent === "") return null;
  if (!INTENTS.includes(intent as Intent)) return null;
  if (step != null && !isSessionId(step)) return null;
  if (item != null && !(typeof item === "string" && ITEM.test(item))) return null;
  if (note != null && (typeof note !== "string" || chars(note) > NOTE_CHARS)) return null;
  return {
    session,
    agent,
    intent: intent as Intent,
    label: driveLabel(frame["agent_label"], agent),
    step: (step as string | null | undefined) ?? null,
    screen: text(frame["screen"]),
    control: text(frame["control"]),
    kind: text(frame["kind"]),
    item: (item as string | null | undefined) ?? null,
    note: text(note),
  };
}

export function readHandoff(frame: Record<string, unknown>): Handoff | null {
  const { session, agent, claim } = frame;
  if (!isSessionId(session) || typeof agent !== "string" || agent === "") return null;
  const path = safePath(frame["path"]);
  const usable = typeof claim === "string" && CLAIM.test(claim) && path !== null;
  return { session, agent, claim: usable ? claim : null, path: usable ? path : null };
}

export function readOffer(v: unknown): UiDriveOffer | null {
  if (!isJsonObject(v)) return null;
  const { id, agent, created } = v;
  if (!isSessionId(id) || typeof agent !== "string" || agent === "") return null;
  const reach = Array.isArray(v["reach"])
    ? v["reach"].filter((r): r is string => typeof r === "string" && r.trim() !== "")
    : [];
  return {
    id,
    agent,
    screen: text(v["screen"]),
    path: safePath(v["path"]),
    control: text(v["control"]),
    reach,
    title: text(v["title"]),
    label: text(v["label"]),
    note: cut(text(v["note"]), NOTE_CHARS),
    outside: v["outside"] === true,
    created: typeof created === "number" && Number.isFinite(created) ? created : 0,
  };
}

// Where the offer would lead: its reach, else its title, then its label.
export function offerRoute(offer: UiDriveOffer): string {
  const parts = offer.reach.length ? [...offer.reach] : offer.title ? [offer.title] : [];
  if (offer.label) parts.push(offer.label);
  return parts.join(" → ");
}
