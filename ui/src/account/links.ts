// Deep links as they arrive: from the launch, from the shell (a second launch, the deep-link
// extension) and from the device extension. The same link may come by two roads at once and
// a reloaded window still sees its launch link, so each is acted on once.
import { readStored, writeStored } from "../core/storage";
import { isJumpLink, parseDeepLink, type DeepLink } from "./deepLinks";

export const LINK_REPEAT_MS = 3_000;
export const DEVICE_LINK_REPEAT_MS = 5_000;
export const PENDING_JUMP_MS = 120_000;
// Session storage: the last launch or shell link acted on in this window.
export const LAUNCH_LINK_KEY = "vantor.launch-link.v1";

export type LinkSource = "startup" | "shell" | "device";

export type JumpLink = Extract<DeepLink, { kind: "jump" }>;

export interface PendingJump {
  link: JumpLink;
  at: number;
  fromDevice: boolean;
}

export interface PendingDesktopJump {
  agent: string;
  at: number;
  source: "link" | "stream";
}

export interface LinkActions {
  jump(pending: PendingJump): void;
  completeSignIn(code: string): void;
  // The window comes forward and the agent's screen opens once the list allows.
  openDesktop(pending: PendingDesktopJump): void;
}

export interface LinkRouter {
  // One batch, in order; stops at the first link that acts.
  handle(links: readonly unknown[], source: LinkSource): void;
}

export function createLinkRouter(actions: LinkActions, now: () => number = Date.now): LinkRouter {
  const seen = new Map<string, number>();
  const fromDevice = new Map<string, number>();

  // True when `text` was let through less than `ms` ago. Repeats do not stretch the window,
  // so a link sent over and over still gets through once per window.
  const repeated = (book: Map<string, number>, text: string, at: number, ms: number): boolean => {
    for (const [key, when] of book) if (at - when >= ms) book.delete(key);
    if (book.has(text)) return true;
    book.set(text, at);
    return false;
  };

  const remember = (text: string) => void writeStored(LAUNCH_LINK_KEY, text, "session");

  return {
    handle(links, source) {
      for (const raw of links) {
        if (typeof raw !== "string") continue;
        const text = raw.trim();
        const at = now();
        if (source === "device" && repeated(fromDevice, text, at, DEVICE_LINK_REPEAT_MS)) continue;
        if (repeated(seen, text, at, LINK_REPEAT_MS)) continue;
        const link = parseDeepLink(text);
        if (!link) continue;
        if (source === "startup") {
          // A reload must not sign in again or jump again to the launch link.
          if (link.kind === "auth") continue;
          if (readStored(LAUNCH_LINK_KEY, "session") === text) continue;
          remember(text);
        }
        if (source === "device" && !isJumpLink(link)) continue;
        switch (link.kind) {
          case "jump":
            if (source !== "device") remember(text);
            actions.jump({ link, at, fromDevice: source === "device" });
            return;
          case "auth":
            actions.completeSignIn(link.code);
            return;
          case "desktop":
            remember(text);
            actions.openDesktop({ agent: link.agent, at, source: "link" });
            return;
        }
      }
    },
  };
}

// A jump still worth making: 120 s after it arrived it is dropped.
export function jumpStillDue(pending: { at: number }, at: number): boolean {
  return at - pending.at <= PENDING_JUMP_MS;
}
