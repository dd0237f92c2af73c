import { describe, expect, it, vi } from "vitest";
import { setTransport } from "../../core/bridge";
import { installMockBridge } from "../../core/testing";
import { VOICE_OWNER_EVENT } from "../owner";
import { LiveVoiceSession } from "../live/session";
import { settle, socketRig } from "../voiceTestKit";
import { endVoiceConversations, VoiceConversation, type ConversationOptions } from "./conversation";
import type { LoopAudio } from "./loop";
import { LiveAnswers } from "./mode";

function conversation(live: unknown, extra: Partial<ConversationOptions> = {}) {
  let closed = 0;
  const audio: LoopAudio = {
    open: () => Promise.resolve(),
    play: () => {},
    finish: () => Promise.resolve(),
    pause: () => {},
    mute: () => {},
    clear: () => {},
    close: () => void closed++,
  };
  const c = new VoiceConversation({
    owner: "conversation:chat:a",
    context: { agent: "a" },
    inRoom: false,
    send: () => Promise.resolve(),
    claim: () => Promise.resolve(true),
    answers: new LiveAnswers(() => Promise.resolve(live)),
    request: (op) => Promise.resolve(op === "capabilities" ? { available: true } : {}),
    audio: () => audio,
    coarseOnly: () => false,
    ...extra,
  });
  return { c, closed: () => closed };
}

describe("VoiceConversation", () => {
  it.each([
    [{ available: false, reason: "not_offered" }, "Live voice is turned off right now. Try again later."],
  ])("a plan without the loop stops with its sentence (%j)", async (live, sentence) => {
    const { c } = conversation(live);
    await c.start();
    expect(c.state.value).toBe("stopped");
    expect(c.failure.value).toBe(sentence);
    expect(c.loop.value).toBeNull();
  });

  it("private voice runs the loop until another surface takes the microphone", async () => {
    const { c, closed } = conversation({ available: false, reason: "private_voice" });
    await c.start();
    await settle();
    expect(c.state.value).toBe("loop");
    expect(c.privateVoice.value).toBe(true);
    expect(c.loop.value?.phase.value).toBe("listening");
    window.dispatchEvent(new CustomEvent(VOICE_OWNER_EVENT, { detail: { owner: "dictation:chat:a" } }));
    expect(c.state.value).toBe("idle");
    expect(closed()).toBe(1);
  });

  it("a voice started while a touch device's page is hidden waits paused", async () => {
    const hidden = Object.getOwnPropertyDescriptor(Document.prototype, "visibilityState");
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    try {
      const { c } = conversation({ reason: "private_voice" }, { coarseOnly: () => true });
      await c.start();
      expect(c.loop.value?.phase.value).toBe("paused");
      expect(c.loop.value?.error.value).toBe("Voice paused while the app was away. Tap Resume to continue.");
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
      if (hidden) Object.defineProperty(Document.prototype, "visibilityState", hidden);
    }
  });

  it("a live plan runs a live session: a dispatch goes to the chat, ending sends live-end", async () => {
    const ops: string[] = [];
    const sockets = socketRig();
    const sent: Array<[string, string | null]> = [];
    const { c, closed } = conversation(
      { available: true, engine: "openai" },
      {
        socket: sockets.factory,
        request: (op) => {
          ops.push(op);
          return Promise.resolve(
            op === "live-session"
              ? {
                  protocol: "cell-v1",
                  websocket_url: "wss://cell.example/live",
                  ticket: "t",
                  session_ref: "r",
                }
              : {},
          );
        },
        sendLive: (text, _context, origin) => {
          sent.push([text, origin]);
          return Promise.resolve();
        },
      },
    );
    await c.start();
    await settle();
    expect(c.loop.value).toBeInstanceOf(LiveVoiceSession);
    sockets.last().open();
    expect(c.loop.value?.phase.value).toBe("listening");
    sockets.last().frame({ type: "session.dispatch", message_id: "m-1", text: "Hello there" });
    expect(sent).toEqual([["Hello there", null]]);
    // Signing out ends it the same way.
    endVoiceConversations();
    await settle();
    expect(c.state.value).toBe("idle");
    expect(ops).toEqual(["live-session", "live-end"]);
    expect(closed()).toBe(1);
  });

  it("over the bridge: warms the voice, asks live-session and live-end, and logs no ticket", async () => {
    const bridge = installMockBridge();
    const logs: unknown[] = [];
    const spies = (["log", "info", "warn", "error", "debug"] as const).map((m) =>
      vi.spyOn(console, m).mockImplementation((...args: unknown[]) => void logs.push(...args)),
    );
    try {
      bridge.reject("warm_voice", new Error("cold"));
      bridge.answer("cancel_voice_request", null);
      bridge.answer("voice_request", (args: unknown) => {
        const op = (args as { operation: string }).operation;
        return op === "live-session"
          ? {
              protocol: "cell-v1",
              websocket_url: "wss://cell.example/live",
              ticket: "tk-SECRET",
              session_ref: "ref-SECRET",
            }
          : {};
      });
      const sockets = socketRig();
      const { c } = conversation(
        { available: true },
        { request: undefined, socket: sockets.factory, contextId: () => "ctx-1" },
      );
      await c.start();
      await settle();
      sockets.last().open();
      expect(sockets.last().texts()[0]).toEqual({ ticket: "tk-SECRET" });
      c.end();
      await settle();
      expect(bridge.callsOf("warm_voice")).toEqual([{ agent: "a", contextId: "ctx-1" }]);
      const ops = bridge.callsOf("voice_request") as Array<Record<string, unknown>>;
      expect(ops.map((o) => o["operation"])).toEqual(["live-session", "live-end"]);
      expect(ops[0]).toMatchObject({ context: { agent: "a" }, payload: { agent: "a", protocol: "cell-v1" } });
      expect(ops[1]!["payload"]).toEqual({ session_ref: "ref-SECRET" });
      expect(JSON.stringify(logs.map(String))).not.toMatch(/SECRET/);
    } finally {
      for (const s of spies) s.mockRestore();
      setTransport(null);
    }
  });
});
