// The identifiers the UI attaches to its requests.
import { readStored, writeStored } from "./storage";

const DEVICE_ID_KEY = "a2a_device_id";
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

// Custom-scheme pages may not count as secure contexts, where randomUUID is missing.
export function uuidV4(): string {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = ((b[6] as number) & 0x0f) | 0x40;
  b[8] = ((b[8] as number) & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

let pageDeviceId: string | null = null;

// This webview profile's device identifier; without usable storage, one for the page's life.
export function deviceId(): string {
  const stored = readStored(DEVICE_ID_KEY);
  if (stored !== null && UUID_V4.test(stored)) return stored;
  pageDeviceId ??= uuidV4();
  writeStored(DEVICE_ID_KEY, pageDeviceId);
  return pageDeviceId;
}
