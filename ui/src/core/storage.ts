// Guarded access to the webview's storage. Storage may be missing, full or throwing; then a
// reader gets its default and a writer gives up without a word.

export type StorageArea = "local" | "session";

export function storageOf(area: StorageArea = "local"): Storage | null {
  try {
    return (area === "session" ? window.sessionStorage : window.localStorage) ?? null;
  } catch {
    return null;
  }
}

export function readStored(key: string, area: StorageArea = "local"): string | null {
  try {
    return storageOf(area)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string, area: StorageArea = "local"): boolean {
  try {
    const storage = storageOf(area);
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key: string, area: StorageArea = "local"): void {
  try {
    storageOf(area)?.removeItem(key);
  } catch {
    // nothing to do: the key stays until storage works again
  }
}

// `read` checks the shape and returns null for anything it does not accept.
export function readStoredJson<T>(
  key: string,
  read: (value: unknown) => T | null,
  area: StorageArea = "local",
): T | null {
  const text = readStored(key, area);
  if (text === null) return null;
  try {
    return read(JSON.parse(text));
  } catch {
    return null;
  }
}

export function writeStoredJson(key: string, value: unknown, area: StorageArea = "local"): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return writeStored(key, text, area);
}

// Calls `handler` when another window changes one of `keys`; clearing storage changes them all.
export function onStoredChange(
  keys: string | readonly string[],
  handler: (key: string | null) => void,
): () => void {
  const watched = typeof keys === "string" ? [keys] : keys;
  const listener = (event: StorageEvent) => {
    if (event.key === null || watched.includes(event.key)) handler(event.key);
  };
  window.addEventListener("storage", listener);
  return () => window.removeEventListener("storage", listener);
}

// The key of the signed-in account, or null when the base URL or the e-mail is empty.
export function accountScope(
  baseUrl: string | null | undefined,
  email: string | null | undefined,
): string | null {
  const base = (baseUrl ?? "").trim().replace(/\/$/, "").toLowerCase();
  const mail = (email ?? "").trim().toLowerCase();
  if (!base || !mail) return null;
  return `${encodeURIComponent(base)}|${mail}`;
}

export function accountAgentKey(prefix: string, scope: string, agentId: string): string {
  return `${prefix}${scope}:${encodeURIComponent(agentId)}`;
}

// What an account leaves behind; the last three are older forms that are only ever deleted.
export const ACCOUNT_KEY_PREFIXES = [
  "a2a.chat.ctx.v2:",
  "a2a.chat.topic.v1:",
  "cowork.always.v2:",
  "a2a.chat.heldMessages.v1:",
  "a2a.chat.draft.v1:",
  "a2a.chat.ctx:",
  "cowork.always.",
] as const;

// Sign-out, session end and account change: every per-account key goes.
export function clearAccountKeys(storage: Storage | null = storageOf("local")): void {
  if (!storage) return;
  const doomed: string[] = [];
  try {
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key !== null && ACCOUNT_KEY_PREFIXES.some((p) => key.startsWith(p))) doomed.push(key);
    }
  } catch {
    // delete what was found before storage failed
  }
  for (const key of doomed) {
    try {
      storage.removeItem(key);
    } catch {
      // keep going: one stuck key must not keep the others
    }
  }
}
