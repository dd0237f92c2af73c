import { describe, expect, it } from "vitest";
import {
  LIVE_CACHE_MS,
  LiveAnswers,
  liveSessionErrorSentence,
  planOf,
  unavailableSentence,
  type LiveAnswer,
} from "./mode";

const privateVoice = (private_live?: unknown): LiveAnswer => ({
  available: false,
  reason: "private_voice",
  private_live,
});

describe("planOf", () => {
  it.each<[string, LiveAnswer | null, { requireCustomer?: boolean; inRoom?: boolean }, unknown]>([
    ["available", { available: true }, {}, { kind: "live", engine: "google" }],
    ["available with openai", { available: true, engine: "openai" }, {}, { kind: "live", engine: "openai" }],
    [
      "private with a private live",
      privateVoice({ available: true }),
      {},
      { kind: "live", engine: "private" },
    ],
    ["private without private_live", privateVoice(), {}, { kind: "loop", private: true }],
    [
      "privacy_policy without private_live",
      { reason: "privacy_policy" },
      {},
      { kind: "loop", private: true },
    ],
    [
      "private live not streaming",
      privateVoice({ available: false, reason: "private_voice_not_streaming" }),
      {},
      { kind: "loop", private: true },
    ],
    [
      "private live busy",
      privateVoice({ available: false, reason: "private_voice_busy" }),
      {},
      { kind: "unavailable", reason: "private_voice_busy" },
    ],
    [
      "private live without a reason",
      privateVoice({ available: false }),
      {},
      { kind: "unavailable", reason: "private_voice_unreachable" },
    ],
    ["not on the cell", { reason: "not_on_cell" }, {}, { kind: "unavailable", reason: "needs_data_home" }],
    [
      "not on the cell, customer required",
      { reason: "not_on_cell" },
      { requireCustomer: true },
      { kind: "loop", private: false },
    ],
    [
      "google needs a managed home",
      { reason: "google_needs_managed_home" },
      {},
      { kind: "unavailable", reason: "google_unmanaged_home" },
    ],
    ["another reason", { reason: "not_offered" }, {}, { kind: "unavailable", reason: "not_offered" }],
    ["no answer", null, {}, { kind: "unavailable", reason: "unreachable" }],
    ["Room, not said room", { available: true }, { inRoom: true }, { kind: "loop", private: false }],
    ["Room, another reason", { reason: "not_offered" }, { inRoom: true }, { kind: "loop", private: false }],
    [
      "Room, private busy",
      privateVoice({ available: false, reason: "private_voice_busy" }),
      { inRoom: true },
      { kind: "unavailable", reason: "private_voice_busy" },
    ],
    [
      "Room that takes live voice",
      { available: true, room: true },
      { inRoom: true },
      { kind: "live", engine: "google" },
    ],
  ])("%s", (_name, live, o, plan) => {
    expect(planOf({ live, requireCustomer: o.requireCustomer ?? false, inRoom: o.inRoom ?? false })).toEqual(
      plan,
    );
  });
});

describe("sentences", () => {
  it.each([
    ["not_offered", "Live voice is turned off right now. Try again later."],
    [
      "needs_data_home",
      "Live voice needs the computer that keeps your workspace, which isn’t connected for voice yet. Ask your admin.",
    ],
    [
      "private_voice_not_streaming",
      "Private voice is unavailable: your speech service doesn’t stream what it hears.",
    ],
    ["toString", "Live voice couldn’t start. Try again."],
    ["", "Live voice couldn’t start. Try again."],
  ])("%s", (reason, sentence) => expect(unavailableSentence(reason)).toBe(sentence));

  it("a live-session error reads its private reason, else the general sentence or its own message", () => {
    const coded = (reason?: string) => new Error(JSON.stringify({ code: "voice_live_unavailable", reason }));
    expect(liveSessionErrorSentence(coded("private_voice_busy"))).toBe(
      "Private voice is busy on the computer that keeps your workspace. Try again in a moment.",
    );
    expect(liveSessionErrorSentence(coded())).toBe("Live voice is unavailable right now.");
    expect(liveSessionErrorSentence(new Error("Something else"))).toBe("Something else");
  });
});

describe("LiveAnswers", () => {
  it("keeps an answer a minute per conversation and tries a failed read once more", async () => {
    let now = 0;
    const asked: unknown[] = [];
    let fail = 1;
    const answers = new LiveAnswers(
      (_op, _payload, context) => {
        asked.push(context);
        return fail-- > 0 ? Promise.reject(new Error("down")) : Promise.resolve({ available: true });
      },
      () => now,
    );
    expect(await answers.read({ agent: "a" })).toEqual({ available: true });
    expect(asked).toHaveLength(2);
    now = LIVE_CACHE_MS - 1;
    await answers.read({ agent: "a" });
    expect(asked).toHaveLength(2);
    await answers.read({ agent: "b" });
    expect(asked).toHaveLength(3);
    now = LIVE_CACHE_MS + 1;
    await answers.read({ agent: "a" });
    expect(asked).toHaveLength(4);

    fail = 2;
    expect(await answers.read({ room: "r" })).toBeNull();
  });
});
