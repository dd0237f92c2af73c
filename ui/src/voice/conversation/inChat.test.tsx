// A voice conversation as the chat's composer owns it: the real conversation, loop and audio
// engine, with the worklet's own arithmetic behind a stand-in audio node.
import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AGENT, chatKit, type ChatKit } from "../../chat/chatTestKit";
import { ChatView } from "../../chat/ChatView";
import { FrameContext } from "../../frame/store";
import { flushPromises } from "../../core/testing";
import { PLAYBACK_RATE, VoiceAudioCore, type WorkletCommand, type WorkletMessage } from "../workletCore";
import { endVoiceConversations } from "./conversation";

const settle = () => act(() => flushPromises(30));

function installAudio() {
  class Node {
    private readonly core: VoiceAudioCore;
    readonly port = {
      onmessage: null as ((e: { data: WorkletMessage }) => void) | null,
      postMessage: (command: WorkletCommand) => this.core.command(command),
    };
    constructor() {
      // A worklet answers from another thread: never inside the page's own call.
      this.core = new VoiceAudioCore(PLAYBACK_RATE, PLAYBACK_RATE, (m) =>
        queueMicrotask(() => this.port.onmessage?.({ data: m })),
      );
    }
    connect() {}
    disconnect() {}
  }
  class Context {
    state = "running";
    onstatechange: (() => void) | null = null;
    destination = { channelCount: 1 };
    audioWorklet = { addModule: () => Promise.resolve() };
    resume() {
      return Promise.resolve();
    }
    close() {
      return Promise.resolve();
    }
    createMediaStreamSource() {
      return { connect() {}, disconnect() {} };
    }
  }
  const track = { muted: false, stop() {}, onended: null, onmute: null, onunmute: null };
  const stream = { getTracks: () => [track], getAudioTracks: () => [track] };
  vi.stubGlobal("AudioWorkletNode", Node);
  vi.stubGlobal("AudioContext", Context);
  Object.defineProperty(navigator, "mediaDevices", {
    configurable: true,
    value: { getUserMedia: () => Promise.resolve(stream) },
  });
}

// One second of silence per line, as the speech channel carries it.
function speechLines(seconds: number): string {
  const pcm = btoa("\0".repeat(PLAYBACK_RATE * 2));
  const line = JSON.stringify({ type: "audio", sample_rate: PLAYBACK_RATE, pcm }) + "\n";
  return line.repeat(seconds) + JSON.stringify({ type: "end" }) + "\n";
}

function answerVoice(k: ChatKit, speechSeconds: number) {
  const encoder = new TextEncoder();
  k.bridge.answer("cancel_voice_request", null).answer("voice_request", (args: unknown) => {
    const a = args as { operation: string; onChunk?: string };
    switch (a.operation) {
      case "live":
        return { available: false, reason: "private_voice" };
      case "capabilities":
        return { available: true, speech_available: true };
      case "speech": {
        const ref = Number(String(a.onChunk).split(":")[1]);
        const body = encoder.encode(speechLines(speechSeconds));
        for (let i = 0; i < body.length; i += 60_000)
          k.bridge.sendOnChannel(ref, Array.from(body.subarray(i, i + 60_000)));
        k.bridge.sendOnChannel(ref, []);
        return {};
      }
      default:
        return {};
    }
  });
}

let kit: ChatKit | null = null;
beforeEach(() => installAudio());
afterEach(() => {
  endVoiceConversations();
  kit?.stop();
  kit = null;
  vi.unstubAllGlobals();
  delete (navigator as { mediaDevices?: unknown }).mediaDevices;
});

async function talk(speechSeconds: number) {
  kit = chatKit();
  answerVoice(kit, speechSeconds);
  render(
    <FrameContext.Provider value={kit.store}>
      <ChatView agentId={AGENT} />
    </FrameContext.Provider>,
  );
  fireEvent.click(screen.getByRole("button", { name: "Talk with Ada" }));
  await settle();
  expect(screen.getByRole("status").textContent).toBe("Listening");
  return kit;
}

describe("a voice conversation in the chat", () => {
  it("pauses with the engine's refusal when a reply's audio runs 35 s ahead", async () => {
    const k = await talk(36);
    k.chat.patch(AGENT, (th) => ({
      messages: [
        ...th.messages,
        { role: "agent", text: "Here is a long answer.", ts: Date.now() / 1000 + 1 },
      ],
    }));
    await settle();
    await settle();
    expect(screen.getByText("The spoken response is too far ahead. Continue in chat.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Resume voice" })).toBeTruthy();
  });

  it("plays a short reply to its end without pausing", async () => {
    const k = await talk(2);
    k.chat.patch(AGENT, (th) => ({
      messages: [...th.messages, { role: "agent", text: "Short.", ts: Date.now() / 1000 + 1 }],
    }));
    await settle();
    expect(screen.queryByText("The spoken response is too far ahead. Continue in chat.")).toBeNull();
    expect(screen.queryByRole("button", { name: "Resume voice" })).toBeNull();
  });

  it("“Open chat” folds the panel and puts the person back in the composer, voice still on", async () => {
    await talk(1);
    fireEvent.click(screen.getByRole("button", { name: "Open chat" }));
    await settle();
    expect(document.activeElement).toBe(screen.getByLabelText("Message Ada"));
    expect(screen.getByRole("button", { name: "Expand voice conversation" })).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("Listening");
  });
});
