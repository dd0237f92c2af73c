import { afterEach, describe, expect, it } from "vitest";
import { accountAgentKey } from "../core/storage";
import {
  DRAFT_PREFIX,
  HELD_PREFIX,
  KEEP_MS,
  MAX_ANSWERED,
  putHeld,
  readDraft,
  readHeld,
  writeDraft,
  writeHeld,
  type HeldMessage,
} from "./held";

const SCOPE = "https%3A%2F%2Fcoord.test|pat@example.com";
const AGENT = "https://cell.test/a/ada/";
const NOW = 1_800_000_000_000;
const heldKey = accountAgentKey(HELD_PREFIX, SCOPE, AGENT);
const draftKey = accountAgentKey(DRAFT_PREFIX, SCOPE, AGENT);
const stored = () => JSON.parse(localStorage.getItem(heldKey) ?? "null") as HeldMessage[] | null;

afterEach(() => localStorage.clear());

describe("held messages", () => {
  it("uses the per-account, per-agent key with the agent id percent-encoded", () => {
    expect(heldKey).toBe(`a2a.chat.heldMessages.v1:${SCOPE}:${encodeURIComponent(AGENT)}`);
  });

  it("drops what it cannot trust on reading and rewrites the key", () => {
    const good = { id: "a", text: "hello", at: NOW - 1000, status: "queued" };
    localStorage.setItem(
      heldKey,
      JSON.stringify([
        good,
        { id: "b", text: "   ", at: NOW, status: "queued" },
        { id: "c", text: "x", at: NOW, status: "delivered" },
        { id: "d", text: "x", at: NOW - KEEP_MS, status: "queued" },
        { id: "e", text: "x", status: "queued" },
        "junk",
      ]),
    );
    expect(readHeld(SCOPE, AGENT, NOW)).toEqual([good]);
    expect(stored()).toEqual([good]);
  });

  it("removes the key when nothing readable is left, or when it is not a list", () => {
    localStorage.setItem(
      heldKey,
      JSON.stringify([{ id: "d", text: "x", at: NOW - KEEP_MS - 1, status: "queued" }]),
    );
    expect(readHeld(SCOPE, AGENT, NOW)).toEqual([]);
    expect(localStorage.getItem(heldKey)).toBeNull();
    localStorage.setItem(heldKey, "{not json");
    expect(readHeld(SCOPE, AGENT, NOW)).toEqual([]);
    expect(localStorage.getItem(heldKey)).toBeNull();
  });

  it("keeps at most 20 answered items beyond the others, dropping the oldest answered", () => {
    const answered = Array.from({ length: MAX_ANSWERED + 3 }, (_, i) => ({
      id: `a${i}`,
      text: "t",
      at: NOW - 10_000 + i,
      status: "answered" as const,
    }));
    const queued = { id: "q", text: "later", at: NOW - 20_000, status: "queued" as const };
    writeHeld(SCOPE, AGENT, [queued, ...answered]);
    const ids = stored()!.map((m) => m.id);
    expect(ids).toHaveLength(MAX_ANSWERED + 1);
    expect(ids).toContain("q");
    expect(ids).not.toContain("a0");
    expect(ids).not.toContain("a2");
    expect(ids).toContain("a3");
  });

  it("never stores a message longer than 20,000 characters, and removes the key for an empty list", () => {
    putHeld(SCOPE, AGENT, { id: "long", text: "x".repeat(20_001), at: NOW, status: "sending" }, NOW);
    expect(localStorage.getItem(heldKey)).toBeNull();
    putHeld(SCOPE, AGENT, { id: "ok", text: "x".repeat(20_000), at: NOW, status: "sending" }, NOW);
    expect(stored()!.map((m) => m.id)).toEqual(["ok"]);
    writeHeld(SCOPE, AGENT, []);
    expect(localStorage.getItem(heldKey)).toBeNull();
  });
});

describe("the composer draft", () => {
  it.each([
    ["a normal draft is kept", "half a thought", "half a thought"],
    ["a blank draft removes the key", "   ", null],
    ["a draft over 20,000 characters removes the key", "y".repeat(20_001), null],
  ])("%s", (_, text, expected) => {
    localStorage.setItem(draftKey, JSON.stringify({ text: "older", at: NOW }));
    writeDraft(SCOPE, AGENT, text, NOW);
    expect(readDraft(SCOPE, AGENT, NOW)).toBe(expected);
  });

  it("discards a stored draft 24 hours old or older", () => {
    writeDraft(SCOPE, AGENT, "yesterday", NOW - KEEP_MS);
    expect(readDraft(SCOPE, AGENT, NOW - 1)).toBe("yesterday");
    expect(readDraft(SCOPE, AGENT, NOW)).toBeNull();
    expect(localStorage.getItem(draftKey)).toBeNull();
  });
});
