// Telling the person, outside the window, that something new waits for their OK: a desktop
// notification, and the count on the window's badge.
import { t } from "../i18n";

export const NOTIFY_SPACING_MS = 60_000;
export const SEEN_LIMIT = 2_000;
export const BADGE_DELAY_MS = 400;

export interface NotifierDeps {
  now: () => number;
  enabled: () => boolean;
  windowFocused: () => boolean;
  // The desktop's own answer; a failure counts as focused, so nobody is disturbed by mistake.
  appFocused: () => Promise<boolean>;
  show: (title: string, body: string) => Promise<void>;
  openDeck: () => void;
}

export class NeedsNotifier {
  private seen: Set<string> | null = null;
  private lastAt = Number.NEGATIVE_INFINITY;

  constructor(private readonly deps: NotifierDeps) {}

  // Signed out: the next list primes again.
  reset(): void {
    this.seen = null;
    this.lastAt = Number.NEGATIVE_INFINITY;
  }

  // One list's decidable ids. The first after sign-in only primes what counts as seen.
  async onList(ids: readonly string[]): Promise<boolean> {
    if (this.seen === null) {
      this.seen = new Set(ids);
      return false;
    }
    let fresh = false;
    for (const id of ids) {
      if (this.seen.has(id)) continue;
      this.seen.add(id);
      fresh = true;
    }
    // Starting over empty would make every current id look new next time.
    if (this.seen.size > SEEN_LIMIT) this.seen = new Set(ids);
    if (!fresh) return false;
    const d = this.deps;
    if (!d.enabled() || d.windowFocused()) return false;
    if (d.now() - this.lastAt < NOTIFY_SPACING_MS) return false;
    const focused = await d.appFocused().catch(() => true);
    if (focused !== false) return false;
    // Checked again: another list may have notified while we asked.
    if (d.now() - this.lastAt < NOTIFY_SPACING_MS) return false;
    this.lastAt = d.now();
    await d.show(t("Vantor Chat"), t("Something is waiting for your OK in Vantor Chat")).catch(() => {});
    return true;
  }

  // Coming back to the window soon after a notification goes straight to the deck.
  onFocus(): void {
    if (this.deps.now() - this.lastAt < NOTIFY_SPACING_MS) {
      this.lastAt = Number.NEGATIVE_INFINITY;
      this.deps.openDeck();
    }
  }
}

// Through the page's notifications, which the shell hands to the desktop.
export async function pageNotify(title: string, body: string): Promise<void> {
  if (typeof Notification === "undefined") return;
  if (Notification.permission !== "granted") {
    if ((await Notification.requestPermission()) !== "granted") return;
  }
  new Notification(title, { body });
}

// The window badge: 0 goes at once, other counts once they have held still for 400 ms.
export class BadgeReporter {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private last: number | null = null;
  private pending: number | null = null;

  constructor(private readonly send: (count: number) => void) {}

  update(count: number): void {
    if (count === this.pending || (this.pending === null && count === this.last)) return;
    this.cancel();
    if (count === 0) {
      this.last = 0;
      this.send(0);
      return;
    }
    this.pending = count;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.pending = null;
      this.last = count;
      this.send(count);
    }, BADGE_DELAY_MS);
  }

  // Signed out: a count still showing goes, and the next sign-in starts afresh.
  reset(): void {
    this.cancel();
    if (this.last !== null && this.last > 0) this.send(0);
    this.last = null;
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
  }
}
