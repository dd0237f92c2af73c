import { t } from "../i18n";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../core/bridge";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import { AUDIO_DELIVERY_INTERRUPTED, CHANNEL_END_WAIT_MS, voiceRequest } from "./requests";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function channelOf(args: unknown): number {
  return Number(String((args as { onChunk: string }).onChunk).split(":")[1]);
}

describe("voiceRequest", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = installMockBridge();
    bridge.answer("cancel_voice_request", null);
  });
  afterEach(() => {
    setTransport(null);
    vi.useRealTimers();
  });

  it("sends a new id, the operation, payload and context with every call", async () => {
    bridge.answer("voice_request", { complete: true });
    const context = { agent: "ada", room: "r1" };
    await expect(voiceRequest("turn", { text: "hi", context: "" }, { context })).resolves.toEqual({
      complete: true,
    });
    await voiceRequest("capabilities", {});
    const [first, second] = bridge.callsOf("voice_request") as Array<Record<string, unknown>>;
    expect(first).toMatchObject({ operation: "turn", payload: { text: "hi", context: "" }, context });
    expect(second).toMatchObject({ operation: "capabilities", context: null });
    expect(first?.id).toMatch(UUID);
    expect(first?.id).not.toBe(second?.id);
    expect(bridge.callsOf("cancel_voice_request")).toEqual([]);
  });

  it("hands over the chunks in order and waits for the stream's end after the answer", async () => {
    vi.useFakeTimers();
    const chunks: number[][] = [];
    let ref = 0;
    bridge.answer("voice_request", (args: unknown) => {
      ref = channelOf(args);
      bridge.sendOnChannel(ref, [1, 2]);
      return {};
    });
    let result: unknown = "pending";
    void voiceRequest("speech", { text: "x" }, { onChunk: (b) => chunks.push(Array.from(b)) }).then(
      (v) => (result = v),
    );
    await flushPromises();
    expect(result).toBe("pending");
    await vi.advanceTimersByTimeAsync(CHANNEL_END_WAIT_MS - 100);
    bridge.sendOnChannel(ref, [3]);
    bridge.sendOnChannel(ref, []);
    await flushPromises();
    expect(result).toEqual({});
    expect(chunks).toEqual([[1, 2], [3]]);
    expect(bridge.callsOf("cancel_voice_request")).toEqual([]);
  });

  it("gives up 5 s after the answer when the stream has not ended, and cancels", async () => {
    vi.useFakeTimers();
    bridge.answer("voice_request", {});
    const outcome = voiceRequest("speech", { text: "x" }, { onChunk: () => {} }).catch(
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(CHANNEL_END_WAIT_MS - 1);
    expect(bridge.callsOf("cancel_voice_request")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).resolves.toBe(t(AUDIO_DELIVERY_INTERRUPTED));
    const id = (bridge.callsOf("voice_request")[0] as { id: string }).id;
    expect(bridge.callsOf("cancel_voice_request")).toEqual([{ id }]);
  });

  it("cancels by id when the caller aborts, and ignores a failing cancel", async () => {
    bridge.answer("voice_request", () => new Promise(() => {}));
    bridge.reject("cancel_voice_request", "voice.unavailable: gone");
    const abort = new AbortController();
    const outcome = voiceRequest("transcribe", { pcm_base64: "" }, { signal: abort.signal }).catch(
      (e: Error) => e.name,
    );
    await flushPromises();
    abort.abort();
    await expect(outcome).resolves.toBe("AbortError");
    const id = (bridge.callsOf("voice_request")[0] as { id: string }).id;
    expect(bridge.callsOf("cancel_voice_request")).toEqual([{ id }]);
  });

  it("passes the core's error on without a cancel", async () => {
    bridge.reject("voice_request", "voice.busy: Voice is busy");
    await expect(voiceRequest("live", {})).rejects.toBe("voice.busy: Voice is busy");
    expect(bridge.callsOf("cancel_voice_request")).toEqual([]);
  });
});
