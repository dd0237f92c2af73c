import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import { cleanText, splitInput, type Emulator } from "./terminal";
import { NOTICE_MS, TerminalTab } from "./TerminalTab";

const TICKET = "cnsl_secret-ticket-1234";
const URL = "ws://localhost:4100/v1/console/connect";

class FakeEmulator implements Emulator {
  written: Array<string | Uint8Array> = [];
  pasted: string[] = [];
  focused = 0;
  disposed = false;
  selection = "";
  cols = 80;
  rows = 24;
  private data: (d: string) => void = () => undefined;
  private resize: (s: { cols: number; rows: number }) => void = () => undefined;
  open() {}
  write(d: string | Uint8Array) {
    this.written.push(d);
  }
  paste(text: string) {
    this.pasted.push(text);
    this.data(text);
  }
  onData(h: (d: string) => void) {
    this.data = h;
  }
  onResize(h: (s: { cols: number; rows: number }) => void) {
    this.resize = h;
  }
  fit() {}
  getSelection() {
    return this.selection;
  }
  focus() {
    this.focused++;
  }
  dispose() {
    this.disposed = true;
  }
  type(d: string) {
    this.data(d);
  }
  resized(cols: number, rows: number) {
    this.cols = cols;
    this.rows = rows;
    this.resize({ cols, rows });
  }
}

let emulator: FakeEmulator;
vi.mock("./terminalEmulator", () => ({ createEmulator: () => emulator }));

class FakeSocket {
  static all: FakeSocket[] = [];
  binaryType = "blob";
  sent: string[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: ((e: { code: number }) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  send(frame: string) {
    this.sent.push(frame);
  }
  close() {
    this.closed = true;
  }
  get messages(): Array<Record<string, unknown>> {
    return this.sent.map((f) => JSON.parse(f) as Record<string, unknown>);
  }
}

let bridge: MockBridge;
beforeEach(() => {
  emulator = new FakeEmulator();
  FakeSocket.all = [];
  vi.stubGlobal("WebSocket", FakeSocket);
  bridge = installMockBridge();
  bridge.answer("console_info", {
    protocol: "vantor.console.v1",
    websocket_url: URL,
    ticket: TICKET,
    expires_at: 4102444800,
  });
});
afterEach(() => vi.useRealTimers());

const settle = () => act(() => flushPromises(20));
const socket = () => FakeSocket.all[0] as FakeSocket;
const status = () => screen.getByRole("status").textContent;
const ready = JSON.stringify({ type: "console_ready", protocol: "vantor.console.v1" });

async function mount() {
  const view = render(<TerminalTab agentId="ada" />);
  await vi.waitFor(() => expect(FakeSocket.all).toHaveLength(1));
  return view;
}

async function opened() {
  const view = await mount();
  await act(() => socket().onopen?.());
  return view;
}

async function connected() {
  const view = await opened();
  await act(() => socket().onmessage?.({ data: ready }));
  socket().sent = [];
  return view;
}

describe("splitting input", () => {
  const bytes = (s: string) => new TextEncoder().encode(s).length;
  it.each([
    ["100,000 ASCII characters", "a".repeat(100_000), [65_536, 34_464]],
    ["exactly 65,536 bytes", "a".repeat(65_536), [65_536]],
    ["a 3-byte character across the boundary", "a".repeat(65_535) + "€b", [65_535, 4]],
    ["a 4-byte character across the boundary", "a".repeat(65_534) + "😀", [65_534, 4]],
    ["nothing", "", []],
  ])("%s", (_, data, sizes) => {
    const pieces = splitInput(data);
    expect(pieces.map(bytes)).toEqual(sizes);
    expect(pieces.join("")).toBe(data);
  });
});

describe("the connection", () => {
  it("authorises with the ticket, then becomes connected on the ready frame", async () => {
    await mount();
    expect(bridge.callsOf("console_info")).toEqual([{ agentId: "ada" }]);
    expect(socket().url).toBe(URL);
    expect(socket().binaryType).toBe("arraybuffer");
    expect(status()).toBe("connecting…");
    await act(() => socket().onopen?.());
    expect(status()).toBe("authorizing…");
    expect(socket().messages).toEqual([
      { type: "console_open", protocol: "vantor.console.v1", ticket: TICKET },
    ]);
    expect(screen.queryByRole("button", { name: "Paste" })).toBeNull();

    await act(() => socket().onmessage?.({ data: ready }));
    expect(status()).toBe("connected");
    expect(socket().messages[1]).toEqual({ type: "resize", cols: 80, rows: 24 });
    expect(emulator.focused).toBeGreaterThan(0);
    expect(screen.getByRole("button", { name: "Paste" }).title).toBe("Paste text from your clipboard");
    expect(screen.getByRole("button", { name: "Copy" }).title).toBe("Copy the selected text");
  });

  it("drops every frame before ready and sends nothing for input, resize or paste", async () => {
    await opened();
    socket().sent = [];
    await act(() => {
      socket().onmessage?.({ data: "early text" });
      socket().onmessage?.({ data: JSON.stringify({ type: "console_ready", protocol: "other" }) });
      socket().onmessage?.({ data: new Uint8Array([65]).buffer });
      emulator.type("ls\r");
      emulator.resized(100, 30);
      const paste = new Event("paste", { bubbles: true, cancelable: true });
      Object.assign(paste, { clipboardData: { getData: () => "pasted" } });
      document.querySelector(".vantor-terminal-screen")!.dispatchEvent(paste);
    });
    expect(emulator.written).toEqual([]);
    expect(emulator.pasted).toEqual([]);
    expect(socket().sent).toEqual([]);
    expect(status()).toBe("authorizing…");
  });

  it("writes binary frames as bytes and text frames as text, and relays keys and resizes", async () => {
    await connected();
    await act(() => {
      socket().onmessage?.({ data: new Uint8Array([104, 105]).buffer });
      socket().onmessage?.({ data: "text" });
      emulator.type("echo hi\r");
      emulator.resized(120, 40);
    });
    expect(emulator.written).toEqual([new Uint8Array([104, 105]), "text"]);
    expect(socket().messages).toEqual([
      { type: "input", data: "echo hi\r" },
      { type: "resize", cols: 120, rows: 40 },
    ]);
  });

  it.each([
    [4401, "disconnected (unauthorized)"],
    [4404, "disconnected (unknown agent)"],
    [4502, "disconnected (no reachable address)"],
    [4503, "disconnected (the Agent is still waking up; reopen the terminal in a moment)"],
    [1006, "disconnected (code 1006)"],
  ])("a close with %i reads %s, on the status and in red", async (code, line) => {
    await connected();
    await act(() => socket().onclose?.({ code }));
    expect(status()).toBe(line);
    expect(emulator.written.at(-1)).toBe(`\r\n\x1b[31m• ${line}\x1b[0m\r\n`);
    expect(screen.queryByRole("button", { name: "Paste" })).toBeNull();
    await act(() => emulator.type("x"));
    expect(socket().sent).toEqual([]);
  });

  it("an error reads connection error, and the close after it keeps that line", async () => {
    await connected();
    await act(() => {
      socket().onerror?.();
      socket().onclose?.({ code: 1006 });
    });
    expect(status()).toBe("connection error");
    expect(emulator.written).toEqual(["\r\n\x1b[31m• connection error\x1b[0m\r\n"]);
  });

  it.each([
    ["agent.not_connected: Not connected to ada.", "failed: This Agent isn’t connected right now."],
    [
      "coordinator returned an invalid console ticket",
      "failed: coordinator returned an invalid console ticket",
    ],
  ])("a refused ticket (%s) ends in its display text, and no socket", async (error, line) => {
    bridge.reject("console_info", error);
    render(<TerminalTab agentId="ada" />);
    await settle();
    expect(status()).toBe(line);
    expect(FakeSocket.all).toEqual([]);
  });

  it("a socket the page may not open reads connection error", async () => {
    vi.stubGlobal(
      "WebSocket",
      class {
        constructor() {
          throw new DOMException("refused", "SecurityError");
        }
      },
    );
    render(<TerminalTab agentId="ada" />);
    await vi.waitFor(() => expect(status()).toBe("connection error"));
    expect(emulator.written).toEqual(["\r\n\x1b[31m• connection error\x1b[0m\r\n"]);
  });

  it("unmount closes the socket and disposes the emulator", async () => {
    const view = await connected();
    act(() => view.unmount());
    expect(socket().closed).toBe(true);
    expect(emulator.disposed).toBe(true);
  });

  it("never writes the ticket to the console", async () => {
    const spies = (["log", "info", "warn", "error", "debug"] as const).map((m) =>
      vi.spyOn(console, m).mockImplementation(() => undefined),
    );
    await connected();
    await act(() => {
      socket().onmessage?.({ data: "output" });
      socket().onclose?.({ code: 4401 });
    });
    const printed = spies.flatMap((s) => s.mock.calls.flat().map(String)).join("\n");
    expect(printed).not.toContain(TICKET);
  });
});

describe("paste and copy", () => {
  it("cleans control characters but keeps tab, line feed and carriage return", () => {
    expect(cleanText("a\tb\nc\rd\x1b[31me\x07f\u0085g\u009bh\x7fi\x00")).toBe("a\tb\nc\rd[31mefghi");
  });

  it("the Paste button pastes the cleaned clipboard, in frames of at most 65,536 bytes", async () => {
    bridge.answer("plugin:clipboard-manager|read_text", "\x1b" + "a".repeat(100_000));
    await connected();
    await act(() => {
      fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    });
    await settle();
    expect(emulator.pasted).toEqual(["a".repeat(100_000)]);
    expect(socket().messages.map((m) => (m["data"] as string).length)).toEqual([65_536, 34_464]);
  });

  it.each([
    [
      "refused",
      (b: MockBridge) => b.reject("plugin:clipboard-manager|read_text", "denied"),
      "Couldn’t read your clipboard. Click the terminal and use your paste shortcut.",
    ],
    [
      "empty",
      (b: MockBridge) => b.answer("plugin:clipboard-manager|read_text", ""),
      "Your clipboard has no text to paste.",
    ],
  ])("a %s clipboard shows its notice for 3 s", async (_, script, notice) => {
    script(bridge);
    await connected();
    vi.useFakeTimers();
    await act(() => {
      fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    });
    await settle();
    expect(status()).toBe(notice);
    expect(socket().sent).toEqual([]);
    await act(() => {
      vi.advanceTimersByTime(NOTICE_MS);
    });
    expect(status()).toBe("connected");
  });

  it.each([
    ["😀", "Copied · 1 character", "😀"],
    ["ab\x1bc", "Copied · 3 characters", "abc"],
    ["", "Select text in the terminal first.", null],
  ])("copying %j reads %s", async (selection, notice, copied) => {
    bridge.answer("plugin:clipboard-manager|write_text", null);
    await connected();
    emulator.selection = selection;
    await act(() => {
      fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    });
    await settle();
    expect(status()).toBe(notice);
    expect(bridge.callsOf("plugin:clipboard-manager|write_text")).toEqual(
      copied === null ? [] : [{ text: copied }],
    );
  });

  it("a refused copy says so", async () => {
    bridge.reject("plugin:clipboard-manager|write_text", "denied");
    await connected();
    emulator.selection = "x";
    await act(() => {
      fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    });
    await settle();
    expect(status()).toBe("Couldn’t copy to your clipboard.");
  });
});

describe("the touch key row", () => {
  it("shows on coarse pointers and sends each key's sequence while connected", async () => {
    vi.stubGlobal("matchMedia", (q: string) => ({ matches: q === "(pointer: coarse)" }));
    await connected();
    for (const name of ["esc", "tab", "^C"]) fireEvent.click(screen.getByRole("button", { name }));
    for (const name of ["Left", "Up", "Down", "Right"]) fireEvent.click(screen.getByRole("button", { name }));
    expect(socket().messages.map((m) => m["data"])).toEqual([
      "\x1b",
      "\t",
      "\x03",
      "\x1b[D",
      "\x1b[A",
      "\x1b[B",
      "\x1b[C",
    ]);
    const before = emulator.focused;
    fireEvent.click(screen.getByRole("button", { name: "Show keyboard" }));
    expect(emulator.focused).toBe(before + 1);
  });

  it("is absent on fine pointers", async () => {
    vi.stubGlobal("matchMedia", () => ({ matches: false }));
    await mount();
    expect(screen.queryByRole("button", { name: "Show keyboard" })).toBeNull();
  });
});
