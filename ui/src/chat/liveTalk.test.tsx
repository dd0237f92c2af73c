// While a voice conversation is open in the chat, the newest spoken exchange stays drawn row by
// row instead of folding into its Talk card; ending the conversation folds it again.
import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameContext } from "../frame/store";
import { AGENT, chatKit, type ChatKit } from "./chatTestKit";
import { ChatView } from "./ChatView";
import type { ChatEntry } from "./records";

const T0 = Date.UTC(2026, 11, 1, 10, 0, 0);
const voice = { session: "s1", liveSpeech: "", previousCut: "", shownOnly: false };

let k: ChatKit;
beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  k = chatKit();
  // The speech service is not set up: the conversation opens and says so in its panel.
  k.bridge.answer("voice_request", { available: false, reason: "private_voice" });
});
afterEach(() => {
  k.stop();
  vi.useRealTimers();
});

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const talkCards = () => screen.queryAllByText(/^Talk · /);

function draw(spokenAgoS: number) {
  const at = T0 / 1000 - spokenAgoS;
  const rows: ChatEntry[] = [
    { role: "user", text: "What is on today?", ts: at - 10, voice, originMessageId: "o1" },
    { role: "agent", text: "Two meetings and a call.", ts: at, voice, originMessageId: "o1" },
  ];
  k.chat.patch(AGENT, () => ({ messages: rows }));
  render(
    <FrameContext.Provider value={k.store}>
      <ChatView agentId={AGENT} />
    </FrameContext.Provider>,
  );
}

async function talk() {
  fireEvent.click(screen.getByRole("button", { name: "Talk with Ada" }));
  for (let i = 0; i < 5; i++) await settle();
}

describe("a live talk in the chat", () => {
  it("keeps the newest spoken exchange open while it lasts", async () => {
    draw(20);
    expect(talkCards()).toHaveLength(1);
    await talk();
    expect(screen.getByRole("region", { name: "Voice conversation" })).toBeTruthy();
    expect(talkCards()).toHaveLength(0);
    expect(screen.getByText("Two meetings and a call.")).toBeTruthy();
    fireEvent.click(
      screen.getByRole("button", { name: "End voice conversation. Ongoing Agent work continues." }),
    );
    await settle();
    expect(talkCards()).toHaveLength(1);
  });

  it("leaves an exchange from more than a minute before the talk in its card", async () => {
    draw(61);
    await talk();
    expect(screen.getByRole("region", { name: "Voice conversation" })).toBeTruthy();
    expect(talkCards()).toHaveLength(1);
  });
});
