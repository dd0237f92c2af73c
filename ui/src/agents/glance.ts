// Where an agent runs and on what, in a few words: the glance of a listed agent, checked, and
// the phrases made of it.
import { msg, t, type MessageDescriptor } from "../i18n";
import { isJsonObject } from "../errors/nativeErrors";

export type GlanceHome = "mac" | "linux" | "windows" | "vantor" | "parked";
export type GlanceOwner = "you" | "company" | "teammate";
export type GlanceOs = "windows" | "linux" | "mac";

export interface Glance {
  home: GlanceHome | null;
  owner: GlanceOwner | null;
  model: string | null;
  computer: string | null;
  os: GlanceOs | null;
  privateAi: boolean;
}

const HOMES = new Set<string>(["mac", "linux", "windows", "vantor", "parked"]);
const OWNERS = new Set<string>(["you", "company", "teammate"]);
const OSES = new Set<string>(["windows", "linux", "mac"]);
const GLANCE_TEXT_MAX = 120;

function word<T extends string>(value: unknown, known: Set<string>): T | null {
  return typeof value === "string" && known.has(value) ? (value as T) : null;
}

// A name shown as it is: at most 120 characters and no control characters.
function shortText(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  if (!trimmed || [...trimmed].length > GLANCE_TEXT_MAX || /\p{Cc}/u.test(trimmed)) return null;
  return trimmed;
}

// The glance the core listed, or null when it says nothing worth showing.
export function normaliseGlance(value: unknown): Glance | null {
  if (!isJsonObject(value)) return null;
  const rawHome = value["home"] === "hosted" ? "parked" : value["home"];
  const privateAi = value["privateAi"] ?? value["private_ai"];
  const glance: Glance = {
    home: word<GlanceHome>(rawHome, HOMES),
    owner: word<GlanceOwner>(value["owner"], OWNERS),
    model: shortText(value["model"]),
    computer: shortText(value["computer"]),
    os: word<GlanceOs>(value["os"], OSES),
    privateAi: privateAi === true,
  };
  if (glance.home === null && glance.model === null && !glance.privateAi) return null;
  return glance;
}

// The operating system of the computer it runs on: the glance's own, else its home's.
function osOf(glance: Glance): GlanceOs | null {
  if (glance.os) return glance.os;
  return glance.home === "mac" || glance.home === "linux" || glance.home === "windows" ? glance.home : null;
}

type ByOwner = Readonly<Record<GlanceOwner | "none", MessageDescriptor>>;

const ON_DEVICE: Readonly<Record<GlanceOs | "none", ByOwner>> = {
  windows: {
    you: msg("On your Windows PC"),
    teammate: msg("On a teammate’s Windows PC"),
    company: msg("On a company Windows PC"),
    none: msg("On a Windows PC"),
  },
  mac: {
    you: msg("On your Mac"),
    teammate: msg("On a teammate’s Mac"),
    company: msg("On a company Mac"),
    none: msg("On a Mac"),
  },
  linux: {
    you: msg("On your Linux computer"),
    teammate: msg("On a teammate’s Linux computer"),
    company: msg("On a company Linux computer"),
    none: msg("On a Linux computer"),
  },
  none: {
    you: msg("On your computer"),
    teammate: msg("On a teammate’s computer"),
    company: msg("On a company computer"),
    none: msg("On a computer"),
  },
};

const OWN_COMPUTER_ON: ByOwner = {
  you: msg("A computer of their own on your computer"),
  teammate: msg("A computer of their own on a teammate’s computer"),
  company: msg("A computer of their own on a company computer"),
  none: msg("On a computer of their own"),
};

// The place phrase: where the agent runs.
export function placePhrase(glance: Glance | null): string | null {
  if (!glance || glance.home === null) return null;
  if (glance.home === "parked") return t("Not on a computer");
  if (glance.home === "vantor") {
    if (glance.computer !== null) {
      return glance.os === "mac"
        ? t("A Mac of their own on {computer}", { computer: glance.computer })
        : t("A computer of their own on {computer}", { computer: glance.computer });
    }
    return t(OWN_COMPUTER_ON[glance.owner ?? "none"]);
  }
  if (glance.computer !== null) return t("On {computer}", { computer: glance.computer });
  return t(ON_DEVICE[osOf(glance) ?? "none"][glance.owner ?? "none"]);
}

// The few words after a row's status.
export function shortPlace(glance: Glance | null): string | null {
  if (!glance || glance.home === null || glance.home === "parked") return null;
  const os = osOf(glance);
  if (glance.home === "vantor") {
    if (os === "mac") return t("Their own Mac");
    if (os === "linux") return t("Their own Linux computer");
    return t("Their own computer");
  }
  if (os === "mac") return t("Mac");
  if (os === "windows") return t("Windows PC");
  if (os === "linux") return t("Linux computer");
  return null;
}

export const PRIVATE_AI = msg("Private AI: replies are made on your computers");

// Everything the glance says, one line each: the place, the model (named as Auto's pick while
// the agent's model is chosen automatically) and private AI.
export function glanceSummary(glance: Glance | null, autoModel = false): string[] {
  if (!glance) return [];
  const lines: string[] = [];
  const place = placePhrase(glance);
  if (place) lines.push(place);
  if (glance.model) lines.push(autoModel ? t("Auto: {model}", { model: glance.model }) : glance.model);
  if (glance.privateAi) lines.push(`🔒 ${t(PRIVATE_AI)}`);
  return lines;
}
