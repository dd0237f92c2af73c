import { describe, expect, it } from "vitest";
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
});
