// The setup's service reads and writes, each one "connection_request".
import { invoke } from "../core/bridge";
import { isJsonObject } from "../errors/nativeErrors";
import { googleAppSource } from "./status";
import { CONNECTORS_PATH, setupStatusPath, workspaceStatusPath } from "./targets";

export const CATALOGUE_TTL_MS = 5_000;
export const SETUP_STATUS_TIMEOUT_MS = 6_000;

export function connectionRequest(path: string, method: "GET" | "POST" = "GET", body: unknown = null) {
  return invoke("connection_request", { path, method, body });
}

// The source of the workspace's own Google app (see `googleAppSource`); rejects when the read fails.
export async function readGoogleAppSource(): Promise<string | null> {
  return googleAppSource(await connectionRequest(workspaceStatusPath("google")!));
}

export interface SetupSessionStatus {
  available: boolean;
  paused: boolean;
  provider: string | null;
  kind: string | null;
  mode: string | null;
  humanControlling: boolean;
}

export class SetupStatusTimeout extends Error {}

// The service's view of this chat's setup; rejects after 6 s.
export async function readSetupStatus(agent: string, context: string): Promise<SetupSessionStatus> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new SetupStatusTimeout("setup status timed out")),
      SETUP_STATUS_TIMEOUT_MS,
    );
  });
  try {
    const answer = await Promise.race([connectionRequest(setupStatusPath(agent, context)), late]);
    const o = isJsonObject(answer) ? answer : {};
    const text = (v: unknown) => (typeof v === "string" ? v : null);
    return {
      available: o["available"] === true,
      paused: o["paused"] === true,
      provider: text(o["provider"]),
      kind: text(o["kind"]),
      mode: text(o["mode"]),
      humanControlling: o["human_controlling"] === true,
    };
  } finally {
    clearTimeout(timer);
  }
}

// ---- the connector catalogue: one read at a time, kept 5 s

let catalogue: { at: number; value: unknown } | null = null;
let reading: Promise<unknown> | null = null;
let generation = 0;

export function connectorCatalogue(now: () => number = Date.now): Promise<unknown> {
  if (catalogue && now() - catalogue.at < CATALOGUE_TTL_MS) return Promise.resolve(catalogue.value);
  if (reading) return reading;
  const mine = generation;
  const read = connectionRequest(CONNECTORS_PATH).then((value) => {
    if (mine === generation) catalogue = { at: now(), value };
    return value;
  });
  reading = read;
  const done = () => {
    if (reading === read) reading = null;
  };
  read.then(done, done);
  return read;
}

// Sign-out and the end of a session: nothing read for the account stays.
export function resetSetupCaches(): void {
  generation++;
  catalogue = null;
  reading = null;
}
