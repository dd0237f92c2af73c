// The shared descriptors: explicit-id messages that screens look up by id, with values.
import { msg } from "./descriptor";
import { translate } from "./runtime";
import type { MessageDescriptor, MessageValues } from "./types";

export const TIME = {
  justNow: msg({
    id: "time.justNow",
    message: "just now",
    comment: "A time less than a minute ago, inside a sentence.",
  }),
  updateUnavailable: msg({
    id: "time.updateUnavailable",
    message: "Update time unavailable",
    comment: "Freshness line of a list when the time of its last update is unknown.",
  }),
  updatedJustNow: msg({
    id: "time.updatedJustNow",
    message: "Updated just now",
    comment: "Freshness line of a list updated less than five seconds ago.",
  }),
  updatedAgo: msg({
    id: "time.updatedAgo",
    message: "Updated {ago}",
    comment: "Freshness line of a list; {ago} is a short relative time such as “12s ago”.",
  }),
  lastUpdate: msg({
    id: "time.lastUpdate",
    message: "Last update {ago}",
    comment: "Freshness line of a list; {ago} is a relative time such as “5 min. ago”.",
  }),
} as const;

export const DAY = {
  today: msg({ id: "day.today", message: "Today", comment: "Heading of the messages and events of today." }),
  yesterday: msg({
    id: "day.yesterday",
    message: "Yesterday",
    comment: "Heading of the messages and events of yesterday.",
  }),
} as const;

const registry = new Map<string, MessageDescriptor>();

export function registerShared(...descriptors: MessageDescriptor[]): void {
  for (const d of descriptors) registry.set(d.id, d);
}

registerShared(...Object.values(TIME), ...Object.values(DAY));

// An id nobody registered renders as the id itself.
export function sharedText(id: string, values?: MessageValues): string {
  const descriptor = registry.get(id);
  return descriptor ? translate(descriptor, values) : id;
}
