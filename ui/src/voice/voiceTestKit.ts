// A scripted voice-talk socket and tickets for the transcription tests.
import { VOICE_TICKET_PREFIX } from "./ticket";
import type { SocketFactory, VoiceSocket } from "./transcription";

export const TALK_URL = "wss://cell.example/v1/voice-talk/stream";

export function voiceTicket(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    websocket_url: TALK_URL,
    ticket: `${VOICE_TICKET_PREFIX}secret`,
    expires_at: Date.now() / 1000 + 300,
    ...extra,
  };
}

export class ScriptedSocket implements VoiceSocket {
  binaryType: BinaryType = "blob";
  bufferedAmount = 0;
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  readonly sent: Array<string | Int16Array> = [];
  closed = false;

  constructor(readonly url: string) {}

  send(data: string | ArrayBufferView<ArrayBuffer>): void {
    this.sent.push(typeof data === "string" ? data : (data as Int16Array));
  }
  close(): void {
    this.closed = true;
  }

  // What the page sent as text, read as JSON.
  texts(): unknown[] {
    return this.sent.filter((m): m is string => typeof m === "string").map((m) => JSON.parse(m) as unknown);
  }
  audio(): Int16Array[] {
    return this.sent.filter((m): m is Int16Array => typeof m !== "string");
  }

  open(): void {
    this.onopen?.(new Event("open"));
  }
  frame(value: unknown): void {
    this.raw(JSON.stringify(value));
  }
  raw(text: string): void {
    this.onmessage?.(new MessageEvent("message", { data: text }));
  }
  drop(): void {
    this.onclose?.(new Event("close") as CloseEvent);
  }
  fail(): void {
    this.onerror?.(new Event("error"));
  }
}

export function socketRig(): { factory: SocketFactory; sockets: ScriptedSocket[]; last(): ScriptedSocket } {
  const sockets: ScriptedSocket[] = [];
  return {
    sockets,
    factory: (url) => {
      const socket = new ScriptedSocket(url);
      sockets.push(socket);
      return socket;
    },
    last: () => sockets[sockets.length - 1]!,
  };
}

// Lets pending promise callbacks run under fake timers.
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}
