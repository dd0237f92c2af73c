import { describe, expect, it } from "vitest";
import { checkTicket, VOICE_TICKET_PREFIX } from "./ticket";
import { TranscriptionStream } from "./transcription";
import { settle, socketRig, TALK_URL, voiceTicket } from "./voiceTestKit";

describe("voice tickets", () => {
  it.each([
    ["a query", { websocket_url: `${TALK_URL}?a=1` }],
    ["an empty query", { websocket_url: `${TALK_URL}?` }],
    ["a fragment", { websocket_url: `${TALK_URL}#x` }],
    ["a user part", { websocket_url: "wss://me@cell.example/v1/voice-talk/stream" }],
    ["another path", { websocket_url: "wss://cell.example/v1/voice-talk/stream/" }],
    ["another scheme", { websocket_url: "https://cell.example/v1/voice-talk/stream" }],
    ["a wrong prefix", { ticket: "xxxx_secret" }],
    ["the prefix alone", { ticket: VOICE_TICKET_PREFIX }],
    ["an expired ticket", { expires_at: Date.now() / 1000 - 1 }],
    ["no expiry", { expires_at: undefined }],
  ])("refuses %s without opening a socket", async (_, extra) => {
    expect(() => checkTicket(voiceTicket(extra))).toThrow("Invalid voice ticket");
    const rig = socketRig();
    const stream = new TranscriptionStream({ ticket: async () => voiceTicket(extra), socket: rig.factory });
    await stream.start();
    await expect(stream.result).rejects.toThrow("Invalid voice ticket");
    await settle();
    expect(rig.sockets).toHaveLength(0);
  });

  it("takes ws and wss tickets of the stream path", () => {
    expect(checkTicket(voiceTicket()).websocket_url).toBe(TALK_URL);
    const plain = "ws://localhost:4100/v1/voice-talk/stream";
    expect(checkTicket(voiceTicket({ websocket_url: plain, dictation: 1 })).dictation).toBe(1);
  });
});
