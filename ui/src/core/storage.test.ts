import { describe, expect, it, vi } from "vitest";
import { deviceId } from "./identity";
import {
  accountAgentKey,
  accountScope,
  clearAccountKeys,
  onStoredChange,
  readStored,
  readStoredJson,
  writeStored,
  writeStoredJson,
} from "./storage";

function throwingGetter() {
  vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
    throw new DOMException("denied", "SecurityError");
  });
}

function throwingMethods() {
  const fail = () => {
    throw new DOMException("full", "QuotaExceededError");
  };
  const storage = { getItem: fail, setItem: fail, removeItem: fail, key: fail, clear: fail, length: 1 };
  vi.spyOn(window, "localStorage", "get").mockReturnValue(storage as unknown as Storage);
}

describe("per-account clean-up", () => {
  it("removes exactly the per-account prefixes, for every account and agent", () => {
    const scope = accountScope("https://coord.example/", "Ann@Example.com") as string;
    const other = accountScope("https://other.example", "bob@example.com") as string;
    const removed = [
      accountAgentKey("a2a.chat.ctx.v2:", scope, "agent/1"),
      accountAgentKey("a2a.chat.topic.v1:", scope, "a"),
      accountAgentKey("a2a.chat.heldMessages.v1:", other, "a"),
      accountAgentKey("a2a.chat.draft.v1:", scope, "a"),
      accountAgentKey("a2a.chat.draft.v1:", other, "b"),
      "cowork.always.v2:x",
      "a2a.chat.ctx:legacy",
      "cowork.always.anything",
    ];
    const kept = [
      "a2a_device_id",
      "a2a.prefs.v1",
      "vantor-appearance",
      "vantor.ui_language",
      "a2a.agentMru",
      "a2a.room-seen.r1",
      "a2a.chat.ctx",
      "a2a.chat.draft.v2:x",
      "cowork.alwaysX",
      "x.a2a.chat.draft.v1:y",
      "a2a.hostUpdate.behindSince.0a1b2c3d",
    ];
    for (const key of [...removed, ...kept]) localStorage.setItem(key, "1");
    clearAccountKeys();
    expect(Object.keys(localStorage).sort()).toEqual([...kept].sort());
  });

  it("leaves session storage alone and survives storage that throws", () => {
    sessionStorage.setItem("a2a.chat.draft.v1:s:a", "1");
    clearAccountKeys();
    expect(sessionStorage.getItem("a2a.chat.draft.v1:s:a")).toBe("1");
    const broken = {
      get length(): number {
        throw new Error("denied");
      },
    } as unknown as Storage;
    expect(() => clearAccountKeys(broken)).not.toThrow();
    expect(() => clearAccountKeys(null)).not.toThrow();
  });
});

describe("account scope", () => {
  it.each<[string | null, string | null, string | null]>([
    ["  https://Coord.Example/  ", " Ann@Example.COM ", "https%3A%2F%2Fcoord.example|ann@example.com"],
    ["https://coord.example/base", "a@b.c", "https%3A%2F%2Fcoord.example%2Fbase|a@b.c"],
    ["", "a@b.c", null],
    ["https://coord.example", "   ", null],
    [null, null, null],
  ])("%j + %j", (base, email, scope) => {
    expect(accountScope(base, email)).toBe(scope);
  });

  it("encodes the agent part of a per-agent key", () => {
    expect(accountAgentKey("a2a.chat.draft.v1:", "s|e", "team/a b")).toBe(
      "a2a.chat.draft.v1:s|e:team%2Fa%20b",
    );
  });
});

describe("guarded storage", () => {
  it.each([
    ["storage that refuses to open", () => throwingGetter()],
    ["storage whose every access throws", () => throwingMethods()],
  ])("falls back to defaults with %s", (_, install) => {
    install();
    expect(readStored("k")).toBeNull();
    expect(writeStored("k", "v")).toBe(false);
    expect(writeStoredJson("k", { v: 1 })).toBe(false);
    expect(readStoredJson("k", (v) => v)).toBeNull();
    expect(() => clearAccountKeys()).not.toThrow();
  });

  it("validates what it reads", () => {
    const asPrefs = (v: unknown) =>
      typeof v === "object" && v !== null && typeof (v as { appBadge?: unknown }).appBadge === "boolean"
        ? (v as { appBadge: boolean })
        : null;
    writeStoredJson("a2a.prefs.v1", { appBadge: true });
    expect(readStoredJson("a2a.prefs.v1", asPrefs)).toEqual({ appBadge: true });
    localStorage.setItem("a2a.prefs.v1", '{"appBadge": "yes"}');
    expect(readStoredJson("a2a.prefs.v1", asPrefs)).toBeNull();
    localStorage.setItem("a2a.prefs.v1", "{broken");
    expect(readStoredJson("a2a.prefs.v1", asPrefs)).toBeNull();
  });

  it("follows other windows' changes, a cleared storage counting for every key", () => {
    const seen = vi.fn();
    const stop = onStoredChange(["vantor-appearance"], seen);
    window.dispatchEvent(new StorageEvent("storage", { key: "a2a.prefs.v1" }));
    window.dispatchEvent(new StorageEvent("storage", { key: "vantor-appearance" }));
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    stop();
    window.dispatchEvent(new StorageEvent("storage", { key: "vantor-appearance" }));
    expect(seen.mock.calls).toEqual([["vantor-appearance"], [null]]);
  });
});

describe("device identifier", () => {
  const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it("is created once and kept in storage", () => {
    const first = deviceId();
    expect(first).toMatch(UUID_V4);
    expect(localStorage.getItem("a2a_device_id")).toBe(first);
    expect(deviceId()).toBe(first);
  });

  it("keeps a stored identifier and replaces a malformed one", () => {
    localStorage.setItem("a2a_device_id", "0b7f5a3c-9d2e-4f10-8a6b-1c2d3e4f5a6b");
    expect(deviceId()).toBe("0b7f5a3c-9d2e-4f10-8a6b-1c2d3e4f5a6b");
    localStorage.setItem("a2a_device_id", "not-a-uuid");
    expect(deviceId()).toMatch(UUID_V4);
  });

  it("lives for the page when storage cannot be used", () => {
    throwingGetter();
    const first = deviceId();
    expect(first).toMatch(UUID_V4);
    expect(deviceId()).toBe(first);
  });
});
