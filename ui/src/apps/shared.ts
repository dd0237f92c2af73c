// The apps shared with the workspace, kept once per page: read at most every 60 s unless forced,
// one read at a time, retried 60 s after a failure and dropped at sign-out.
import { computed, effect, signal, type ReadonlySignal } from "@preact/signals";
import { invoke } from "../core/bridge";
import type { RosterItem } from "../frame/records";
import { appKey, readSharedApps, type SharedApp } from "./rules";

export const SHARED_SPACING_MS = 60_000;
export const SHARED_RETRY_MS = 60_000;

export interface SharedAppsHost {
  readonly signedIn: ReadonlySignal<boolean>;
  readonly roster: ReadonlySignal<readonly RosterItem[]>;
}

export class SharedApps {
  readonly apps = signal<readonly SharedApp[]>([]);
  readonly failed = signal(false);
  readonly loaded = signal(false);
  readonly keys = computed(() => new Set(this.apps.value.map((a) => appKey(a.agent, a.slug))));
  // Roster names by lower-case agent name: the person's own names for their agents win.
  private readonly names = computed(() => {
    const out = new Map<string, string>();
    for (const r of this.host.roster.value) out.set(r.fleetName.toLowerCase(), r.name);
    return out;
  });
  private readAt = Number.NEGATIVE_INFINITY;
  private reading: Promise<void> | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;

  constructor(
    private readonly host: SharedAppsHost,
    private readonly now: () => number = Date.now,
  ) {}

  displayName(agent: string, fallback = ""): string {
    return this.names.value.get(agent.toLowerCase()) || fallback || agent;
  }

  refresh(force = false): Promise<void> {
    if (this.reading) return this.reading;
    if (!force && this.now() - this.readAt < SHARED_SPACING_MS) return Promise.resolve();
    const generation = this.generation;
    this.readAt = this.now();
    this.reading = invoke("list_shared_apps")
      .then((answer) => {
        if (generation !== this.generation) return;
        const apps = readSharedApps(answer);
        if (apps === null) throw new Error("no shared app list");
        this.apps.value = apps;
        this.failed.value = false;
        this.loaded.value = true;
      })
      .catch(() => {
        if (generation !== this.generation) return;
        this.failed.value = true;
        this.loaded.value = true;
        this.scheduleRetry();
      })
      .finally(() => {
        if (generation === this.generation) this.reading = null;
      });
    return this.reading;
  }

  private scheduleRetry(): void {
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = setTimeout(() => {
      this.retry = null;
      void this.refresh(true);
    }, SHARED_RETRY_MS);
  }

  reset(): void {
    this.generation++;
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
    this.reading = null;
    this.readAt = Number.NEGATIVE_INFINITY;
    this.apps.value = [];
    this.failed.value = false;
    this.loaded.value = false;
  }
}

const pages = new WeakMap<SharedAppsHost, SharedApps>();

// The page's shared list, made on first use; it empties itself when the account signs out.
export function sharedAppsOf(host: SharedAppsHost): SharedApps {
  let shared = pages.get(host);
  if (!shared) {
    const made = new SharedApps(host);
    pages.set(host, made);
    effect(() => {
      if (!host.signedIn.value) made.reset();
    });
    shared = made;
  }
  return shared;
}
