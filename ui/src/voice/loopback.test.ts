// One dictation stream against a real WebSocket server on loopback.
import { afterEach, expect, it } from "vitest";
import { WebSocketServer, WebSocket as Client, type RawData } from "ws";
import type { AddressInfo } from "node:net";
import { VOICE_TICKET_PREFIX } from "./ticket";
import { DictationStream, type SocketFactory, type VoiceSocket } from "./transcription";

let server: WebSocketServer | null = null;
afterEach(async () => {
  await new Promise<void>((resolve) => (server ? server.close(() => resolve()) : resolve()));
  server = null;
});

it("runs one dictation: ticket first, binary audio, ready, partial, final, end", async () => {
  const heard: Array<string | number> = [];
  server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  server.on("connection", (socket, request) => {
    heard.push(`path ${request.url}`);
    socket.on("message", (data: RawData, binary: boolean) => {
      if (binary) {
        heard.push((data as Buffer).length);
        socket.send(JSON.stringify({ type: "partial", utterance_id: "u1", text: "hello" }));
        socket.send(JSON.stringify({ type: "final", utterance_id: "u1", text: "hello there" }));
        return;
      }
      const message = JSON.parse(String(data)) as Record<string, unknown>;
      if (typeof message.ticket === "string") {
        heard.push(message.ticket.startsWith(VOICE_TICKET_PREFIX) ? "ticket" : "bad ticket");
        socket.send(JSON.stringify({ type: "ready" }));
      } else if (message.type === "end") {
        heard.push("end");
        socket.send(JSON.stringify({ type: "end", reason: "finished" }));
        socket.close(1000);
      }
    });
  });
  await new Promise<void>((resolve) => server!.once("listening", () => resolve()));
  const { port } = server.address() as AddressInfo;

  const texts: string[] = [];
  let ready!: () => void;
  const isReady = new Promise<void>((resolve) => (ready = resolve));
  let gotFinal!: () => void;
  const final = new Promise<void>((resolve) => (gotFinal = resolve));
  const socket: SocketFactory = (url) => new Client(url) as unknown as VoiceSocket;
  const stream = new DictationStream({
    ticket: async () => ({
      websocket_url: `ws://127.0.0.1:${port}/v1/voice-talk/stream`,
      ticket: `${VOICE_TICKET_PREFIX}loopback`,
      expires_at: Date.now() / 1000 + 60,
      dictation: 1,
    }),
    socket,
    events: {
      onReady: () => ready(),
      onText: (kind, id, text) => {
        texts.push(`${kind} ${id} ${text}`);
        if (kind === "final") gotFinal();
      },
      onFailure: (error) => texts.push(`failed: ${error.message}`),
    },
  });
  await stream.start();
  await isReady;
  stream.sendAudio(new Int16Array(1600));
  await final;
  await stream.finish();

  expect(heard).toEqual(["path /v1/voice-talk/stream", "ticket", 3200, "end"]);
  expect(texts).toEqual(["partial u1 hello", "final u1 hello there"]);
});
