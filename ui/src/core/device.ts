// The road to the device extension. On this desktop build it reports itself unavailable, so
// after the capability query no device command is made and every call returns its fallback.
import { invoke, inShell, subscribe, type EventHandler, type Unlisten } from "./bridge";
import type { CommandArgs, CommandName } from "../commands.gen";

export interface DeviceCapabilities {
  platform: string;
  available: boolean;
  haptics: boolean;
  authentication: boolean;
  biometry: unknown;
  posture: boolean;
  liveActivities: boolean;
  widgets: boolean;
  notifications: boolean;
}

export const DEVICE_FALLBACK: Readonly<DeviceCapabilities> = Object.freeze({
  platform: "web",
  available: false,
  haptics: false,
  authentication: false,
  biometry: null,
  posture: false,
  liveActivities: false,
  widgets: false,
  notifications: false,
});

const FLAGS = [
  "available",
  "haptics",
  "authentication",
  "posture",
  "liveActivities",
  "widgets",
  "notifications",
] as const;

function mergeCapabilities(answer: unknown): DeviceCapabilities {
  const caps: DeviceCapabilities = { ...DEVICE_FALLBACK };
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return caps;
  const a = answer as Record<string, unknown>;
  if (typeof a["platform"] === "string") caps.platform = a["platform"];
  if (a["biometry"] !== undefined) caps.biometry = a["biometry"];
  for (const flag of FLAGS) if (typeof a[flag] === "boolean") caps[flag] = a[flag] as boolean;
  return caps;
}

export interface WidgetRow {
  agent: string;
  status: string;
  needsYou: number;
}

export interface WidgetSnapshot {
  rows: WidgetRow[];
  needsYou: number;
  updatedAt?: number;
}

export function createDeviceBridge() {
  let capabilities: Promise<DeviceCapabilities> | null = null;

  function deviceCapabilities(): Promise<DeviceCapabilities> {
    if (!inShell()) return Promise.resolve({ ...DEVICE_FALLBACK });
    capabilities ??= invoke("device_capabilities", {}).then(mergeCapabilities, () => ({
      ...DEVICE_FALLBACK,
    }));
    return capabilities;
  }

  async function call<C extends CommandName, T>(cmd: C, args: CommandArgs<C>, fallback: T): Promise<T> {
    if (!inShell()) return fallback;
    if (!(await deviceCapabilities()).available) return fallback;
    try {
      const answer = (await invoke(cmd, args)) as T | null;
      return answer ?? fallback;
    } catch {
      return fallback;
    }
  }

  const device = {
    deviceCapabilities,
    posture: () => call("device_posture", {}, null as unknown),
    haptic: (kind: string) => call("device_haptic", { kind }, false),
    talkAudio: (active: boolean) => call("device_talk_audio", { active }, false),
    openSettings: () => call("device_open_settings", {}, false),
    authenticate: (reason: string) => call("device_authenticate", { reason }, false),
    setBadge: (count: number, clearAlerts: boolean) =>
      call(
        "device_set_badge",
        { count: Number.isFinite(count) ? Math.min(9999, Math.max(0, Math.floor(count))) : 0, clearAlerts },
        false,
      ),
    takeOpenLink: () => call("device_take_open_link", {}, null as string | null),
    widgetSnapshot: (snapshot: WidgetSnapshot | null) =>
      call(
        "device_widget_snapshot",
        {
          json: snapshot
            ? JSON.stringify({ ...snapshot, updatedAt: snapshot.updatedAt ?? Date.now() })
            : null,
        },
        false,
      ),
    activityStart: (agent: string, name: string, castSeed: string, title: string) =>
      call("device_activity_start", { agent, name, castSeed, title }, null as string | null),
    activityUpdate: (id: string, phase: string, step?: number | null, steps?: number | null) =>
      call("device_activity_update", { id, phase, step: step ?? null, steps: steps ?? null }, false),
    activityEnd: (id: string, phase = "done") => call("device_activity_end", { id, phase }, false),
    watchSync: () => call("device_watch_sync", {}, false),
    reset: () => call("device_reset", {}, false),

    // "device://posture", "device://open", "device://activity-token": followed only when the
    // device is there.
    onDeviceEvent<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
      let off: Unlisten | null = null;
      let stopped = false;
      void deviceCapabilities().then((caps) => {
        if (caps.available && !stopped) off = subscribe(event, handler);
      });
      return () => {
        stopped = true;
        off?.();
      };
    },

    // Before a sensitive approval: is the person really there?
    async confirmPresence(reason: string): Promise<boolean> {
      if (!inShell()) return true;
      const caps = await deviceCapabilities();
      if (caps.available && caps.authentication) return (await device.authenticate(reason)) === true;
      try {
        const answer = await invoke("desktop_authenticate", { reason });
        return answer === "ok" || answer === "unavailable";
      } catch {
        return false;
      }
    },
  };
  return device;
}

export type DeviceBridge = ReturnType<typeof createDeviceBridge>;

export const device: DeviceBridge = createDeviceBridge();

export const confirmPresence = (reason: string) => device.confirmPresence(reason);
