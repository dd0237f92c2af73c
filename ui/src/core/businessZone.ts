// The time zone the person's schedules are in: the business's zone, read once per page, else
// the device's.
import { invoke } from "./bridge";

// Whether this platform's date formatting knows the zone.
export function knownZone(zone: unknown): zone is string {
  if (typeof zone !== "string" || !zone) return false;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

export function deviceZone(): string {
  try {
    const zone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    if (knownZone(zone)) return zone;
  } catch {
    // No zone to be had: UTC it is.
  }
  return "UTC";
}

let read: Promise<string | null> | null = null;

// The business's zone when it names one this page knows, else null. One read per page; a failed
// read is forgotten so that the next caller asks again.
export function businessZone(): Promise<string | null> {
  if (!read) {
    read = invoke("business_timezone").then(
      (zone) => (knownZone(zone) ? zone : null),
      () => {
        read = null;
        return null;
      },
    );
  }
  return read;
}

export interface ChosenZone {
  zone: string;
  business: boolean;
}

export async function chosenZone(): Promise<ChosenZone> {
  const zone = await businessZone();
  return zone ? { zone, business: true } : { zone: deviceZone(), business: false };
}

// Tests start each page afresh.
export function forgetBusinessZone(): void {
  read = null;
}
