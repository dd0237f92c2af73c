// What a live screen connection may use on this webview, decided before any token is asked for.
import { readStored } from "../core/storage";
import { msg } from "../i18n/descriptor";
import type { MessageDescriptor } from "../i18n/types";
import type { LiveCaps } from "./caps";

// Without a peer connection nothing can show the screen, and a token request would still close
// another viewer's screen, so the connection stops before it asks.
export const NO_LIVE_VIEW = msg(
  "This device’s web view can’t show a live screen. Update Vantor Chat and this device’s system to see it.",
);

export type DirectSetting = "off" | "block-udp" | "on";

export const DIRECT_SETTING_KEY = "vantor.screen.direct";

// Anything but the two known values, or nothing stored, means on.
export function directSetting(): DirectSetting {
  const stored = readStored(DIRECT_SETTING_KEY);
  return stored === "off" || stored === "block-udp" ? stored : "on";
}

export interface PlanInput {
  requireEncryption: boolean;
  // The stored direct setting, and whether the direct path already failed in this viewer.
  direct?: DirectSetting;
  directFailed?: boolean;
}

export type LivePlan =
  | { kind: "unavailable"; message: MessageDescriptor }
  | {
      kind: "connect";
      // off: no encryption session; unsupported: one is required and cannot be made here, so
      // the session is refused for that reason.
      encryption: "on" | "off" | "unsupported";
      videoCodecs: string[];
      direct: boolean;
    };

export function livePlan(caps: LiveCaps, input: PlanInput): LivePlan {
  if (!caps.webrtc) return { kind: "unavailable", message: NO_LIVE_VIEW };
  const encrypted = caps.canEncrypt;
  const encryption = encrypted ? "on" : input.requireEncryption ? "unsupported" : "off";
  return {
    kind: "connect",
    encryption,
    // Frame decryption reads H.264 framing only, so an encrypted screen is never offered more.
    videoCodecs: encrypted ? ["h264"] : [...caps.receivableCodecs],
    direct: encrypted && caps.canGoDirect && !input.directFailed && (input.direct ?? "on") !== "off",
  };
}
