// What the frame knows of the platform: a guess from the webview until the core says.
export type PrimaryModifier = "command" | "control";

export interface PlatformFacts {
  os: string;
  mobile: boolean;
  primaryModifier: PrimaryModifier;
  selfUpdate: boolean;
  storeUpdates: boolean;
}

interface NavigatorLike {
  platform?: string;
  userAgent?: string;
  maxTouchPoints?: number;
}

export function guessPlatform(
  nav: NavigatorLike = typeof navigator === "undefined" ? {} : navigator,
): PlatformFacts {
  const platform = nav.platform ?? "";
  const agent = nav.userAgent ?? "";
  const touch = (nav.maxTouchPoints ?? 0) > 1;
  // iPads ask for the desktop site and then call themselves a Mac.
  const ios =
    /iPhone|iPad|iPod/.test(platform) || /iPhone|iPad|iPod/.test(agent) || (platform === "MacIntel" && touch);
  let os = "unknown";
  if (ios) os = "ios";
  else if (/linux/i.test(platform)) os = "linux";
  else if (/^win/i.test(platform)) os = "windows";
  else if (/^mac/i.test(platform)) os = "macos";
  return {
    os,
    mobile: ios,
    primaryModifier: os === "macos" || os === "ios" ? "command" : "control",
    selfUpdate: !ios && os !== "linux",
    storeUpdates: false,
  };
}

// The core's answer replaces the guess, member by member where it has the right type.
export function mergePlatform(guess: PlatformFacts, answer: unknown): PlatformFacts {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return guess;
  const a = answer as Record<string, unknown>;
  const next = { ...guess };
  if (typeof a["os"] === "string" && a["os"]) next.os = a["os"];
  if (typeof a["mobile"] === "boolean") next.mobile = a["mobile"];
  if (a["primaryModifier"] === "command" || a["primaryModifier"] === "control")
    next.primaryModifier = a["primaryModifier"];
  if (typeof a["selfUpdate"] === "boolean") next.selfUpdate = a["selfUpdate"];
  if (typeof a["storeUpdates"] === "boolean") next.storeUpdates = a["storeUpdates"];
  return next;
}

// "⌘" for Apple keyboards, "Ctrl+" elsewhere; followed directly by the key.
export function modifierText(facts: Pick<PlatformFacts, "primaryModifier">): string {
  return facts.primaryModifier === "command" ? "⌘" : "Ctrl+";
}

export function isApple(facts: Pick<PlatformFacts, "primaryModifier">): boolean {
  return facts.primaryModifier === "command";
}
