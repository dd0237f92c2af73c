// The person's hosts, read for one thing: which computers only let their screen be watched.
import { signal, type ReadonlySignal } from "@preact/signals";
import { invoke } from "../core/bridge";
import { isJsonObject } from "../errors/readers";

// One answer serves the whole page this long.
export const HOSTS_SHARE_MS = 60_000;

// Computer agent name, in lower case, to the reason its host gives.
export type ViewOnlyMap = ReadonlyMap<string, string>;

const NONE: ViewOnlyMap = new Map();

export function viewOnlyMapOf(answer: unknown): ViewOnlyMap {
  if (!Array.isArray(answer)) return NONE;
  const map = new Map<string, string>();
  for (const host of answer) {
    if (!isJsonObject(host)) continue;
    const reason = host["viewOnlyReason"];
    const agents = host["computerAgents"];
    if (typeof reason !== "string" || reason === "" || !Array.isArray(agents)) continue;
    for (const name of agents) if (typeof name === "string") map.set(name.toLowerCase(), reason);
  }
  return map;
}

export interface HostsOptions {
  signedIn: () => boolean;
  now?: () => number;
  read?: () => Promise<unknown>;
}

export class ViewOnlyHosts {
  private readonly state = signal<ViewOnlyMap>(NONE);
  private readonly signedIn: () => boolean;
  private readonly now: () => number;
  private readonly read: () => Promise<unknown>;
  private startedAt = Number.NEGATIVE_INFINITY;
  private pending: Promise<void> | null = null;
  // Bumped on sign-out, so an answer for the account before is dropped.
  private generation = 0;

  constructor(options: HostsOptions) {
    this.signedIn = options.signedIn;
    this.now = options.now ?? Date.now;
    this.read = options.read ?? (() => invoke("list_my_hosts"));
  }

  get map(): ReadonlySignal<ViewOnlyMap> {
    return this.state;
  }

  reasonFor(agentName: string): string | null {
    return this.state.value.get(agentName.toLowerCase()) ?? null;
  }

  // Reads again when the answer held was asked for more than a minute ago; one read at a time.
  use(): Promise<void> {
    if (this.pending) return this.pending;
    if (!this.signedIn() || this.now() - this.startedAt <= HOSTS_SHARE_MS) return Promise.resolve();
    this.startedAt = this.now();
    const generation = this.generation;
    const done = (map: ViewOnlyMap) => {
      if (generation === this.generation) this.state.value = map;
    };
    let reading: Promise<unknown>;
    try {
      reading = this.read();
    } catch (error) {
      reading = Promise.reject(error);
    }
    // A failed read counts as no hosts.
    const pending = reading
      .then(viewOnlyMapOf, () => NONE)
      .then(done)
      .finally(() => {
        if (this.pending === pending) this.pending = null;
      });
    this.pending = pending;
    return pending;
  }

  clear(): void {
    this.generation++;
    this.pending = null;
    this.startedAt = Number.NEGATIVE_INFINITY;
    this.state.value = NONE;
  }
}
