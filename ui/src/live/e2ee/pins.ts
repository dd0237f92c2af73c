// The publisher identity key last trusted for each room, so that a changed key shows as a new
// security code. Pins are only ever replaced by the person's trust, never removed.
import { readStoredJson, type StorageArea, writeStoredJson } from "../../core/storage";

export const PINS_KEY = "vantor.screenKeys.v1";

export interface Pin {
  key: string;
  since: number;
}

export type Pins = Record<string, Pin>;

// The viewer's identity carries a per-connection "-" + hex suffix; the pin outlives it.
export function pinKey(selfIdentity: string, room: string): string {
  return `${selfIdentity.replace(/-[0-9a-fA-F]+$/, "")}|${room}`;
}

// Entries of another shape are left out; content that is no object at all counts as empty.
function readPins(value: unknown): Pins | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const out: Pins = {};
  for (const [name, pin] of Object.entries(value as Record<string, unknown>)) {
    const p = pin as Partial<Pin> | null;
    if (p && typeof p === "object" && typeof p.key === "string" && typeof p.since === "number") {
      out[name] = { key: p.key, since: p.since };
    }
  }
  return out;
}

export function loadPins(area: StorageArea): Pins {
  return readStoredJson(PINS_KEY, readPins, area) ?? {};
}

// Rewrites the stored object with `key`'s pin replaced; what the reader left out stays as it was.
export function savePin(area: StorageArea, key: string, pin: Pin): boolean {
  const stored = readStoredJson(
    PINS_KEY,
    (v) => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null),
    area,
  );
  return writeStoredJson(PINS_KEY, { ...(stored ?? {}), [key]: pin }, area);
}
