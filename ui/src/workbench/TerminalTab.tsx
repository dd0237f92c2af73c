// A shell on the agent's computer: a one-time console ticket from the core, the socket it names,
// and the emulator relaying keys and screen output. Nothing here logs the ticket or a frame.
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp, Keyboard } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { inShell, invoke, readClipboardText, writeClipboardText } from "../core/bridge";
import { describeError } from "../errors/readers";
import { t } from "../i18n";
import {
  TOUCH_KEYS,
  arrowName,
  cleanText,
  closeReason,
  codePointCount,
  inputMessages,
  isReadyMessage,
  openMessage,
  readTicket,
  redLine,
  resizeMessage,
  type Emulator,
} from "./terminal";
import "./terminal.css";

export const NOTICE_MS = 3_000;

const ARROWS = { left: ArrowLeft, up: ArrowUp, down: ArrowDown, right: ArrowRight } as const;

interface Session {
  ready: boolean;
  emulator: Emulator | null;
  socket: WebSocket | null;
}

function coarsePointer(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(pointer: coarse)").matches;
}

function readClipboard(): Promise<string> {
  return inShell() ? readClipboardText() : navigator.clipboard.readText();
}

function writeClipboard(text: string): Promise<void> {
  return inShell() ? writeClipboardText(text) : navigator.clipboard.writeText(text);
}

function isVisible(element: HTMLElement): boolean {
  return element.offsetWidth > 0 && element.offsetHeight > 0;
}

export function TerminalTab({ agentId }: { agentId: string }) {
  const host = useRef<HTMLDivElement>(null);
  const session = useRef<Session>({ ready: false, emulator: null, socket: null });
  const [status, setStatus] = useState(() => t("connecting…"));
  const [connected, setConnected] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [touch] = useState(coarsePointer);

  const notify = (text: string) => {
    if (noticeTimer.current !== null) clearTimeout(noticeTimer.current);
    setNotice(text);
    noticeTimer.current = setTimeout(() => {
      noticeTimer.current = null;
      setNotice(null);
    }, NOTICE_MS);
  };

  const send = (data: string) => {
    const s = session.current;
    if (!s.ready || !s.socket) return;
    for (const frame of inputMessages(data)) s.socket.send(frame);
  };

  const pasteText = (text: string) => {
    const s = session.current;
    if (!s.ready || !s.emulator) return;
    const cleaned = cleanText(text);
    if (!cleaned) {
      notify(t("Your clipboard has no text to paste."));
      return;
    }
    s.emulator.paste(cleaned);
    s.emulator.focus();
  };

  useEffect(() => {
    let gone = false;
    const s: Session = { ready: false, emulator: null, socket: null };
    session.current = s;
    const element = host.current as HTMLDivElement;
    let observer: ResizeObserver | null = null;
    let shown = false;

    const refit = () => {
      const visible = isVisible(element);
      if (visible && s.emulator) {
        s.emulator.fit();
        if (!shown && s.ready) s.emulator.focus();
      }
      shown = visible;
    };
    const onPaste = (e: ClipboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      pasteText(e.clipboardData?.getData("text/plain") ?? "");
    };
    const onPress = () => s.emulator?.focus();
    element.addEventListener("paste", onPaste, true);
    element.addEventListener("pointerdown", onPress);

    void (async () => {
      let websocketUrl: string;
      let ticket: string;
      try {
        const info = readTicket(await invoke("console_info", { agentId }));
        if (!info) throw new Error(t("The console ticket could not be read."));
        ({ websocketUrl, ticket } = info);
      } catch (error) {
        if (!gone) setStatus(t("failed: {reason}", { reason: describeError(error) }));
        return;
      }
      const { createEmulator } = await import("./terminalEmulator");
      if (gone) return;
      const emulator = createEmulator();
      s.emulator = emulator;
      emulator.open(element);
      requestAnimationFrame(() => {
        if (!gone) refit();
      });
      emulator.onData((data) => send(data));
      emulator.onResize(({ cols, rows }) => {
        if (s.ready) s.socket?.send(resizeMessage(cols, rows));
      });
      if (typeof ResizeObserver === "function") {
        observer = new ResizeObserver(() => refit());
        observer.observe(element);
      }

      let socket: WebSocket;
      try {
        socket = new WebSocket(websocketUrl);
      } catch {
        // Some webviews refuse a URL their policy forbids at once rather than with an error event.
        const line = t("connection error");
        setStatus(line);
        emulator.write(redLine(line));
        return;
      }
      s.socket = socket;
      socket.binaryType = "arraybuffer";
      let failed = false;
      socket.onopen = () => {
        setStatus(t("authorizing…"));
        socket.send(openMessage(ticket));
      };
      socket.onmessage = (e: MessageEvent) => {
        const data: unknown = e.data;
        if (!s.ready) {
          if (typeof data !== "string" || !isReadyMessage(data)) return;
          s.ready = true;
          setStatus(t("connected"));
          setConnected(true);
          socket.send(resizeMessage(emulator.cols, emulator.rows));
          emulator.focus();
          return;
        }
        if (typeof data === "string") emulator.write(data);
        else if (data instanceof ArrayBuffer) emulator.write(new Uint8Array(data));
      };
      socket.onclose = (e: CloseEvent) => {
        s.ready = false;
        setConnected(false);
        // The close that follows an error keeps the error's line.
        if (failed) return;
        const line = t("disconnected ({why})", { why: closeReason(e.code) });
        setStatus(line);
        emulator.write(redLine(line));
      };
      socket.onerror = () => {
        failed = true;
        s.ready = false;
        setConnected(false);
        const line = t("connection error");
        setStatus(line);
        emulator.write(redLine(line));
      };
    })();

    return () => {
      gone = true;
      s.ready = false;
      element.removeEventListener("paste", onPaste, true);
      element.removeEventListener("pointerdown", onPress);
      observer?.disconnect();
      const socket = s.socket;
      if (socket) {
        socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
        socket.close();
      }
      s.emulator?.dispose();
      s.emulator = null;
      s.socket = null;
      if (noticeTimer.current !== null) clearTimeout(noticeTimer.current);
    };
  }, [agentId]);

  const paste = async () => {
    if (!session.current.ready) return;
    let text: string;
    try {
      text = await readClipboard();
    } catch {
      notify(t("Couldn’t read your clipboard. Click the terminal and use your paste shortcut."));
      return;
    }
    pasteText(text);
  };

  const copy = async () => {
    const emulator = session.current.emulator;
    const text = emulator ? cleanText(emulator.getSelection()) : "";
    if (!text) {
      notify(t("Select text in the terminal first."));
      return;
    }
    try {
      await writeClipboard(text);
    } catch {
      notify(t("Couldn’t copy to your clipboard."));
      return;
    }
    notify(
      t("{result, plural, one{Copied · # character} other{Copied · # characters}}", {
        result: codePointCount(text),
      }),
    );
  };

  const press = (sends: string) => {
    send(sends);
    session.current.emulator?.focus();
  };

  return (
    <div class="vantor-terminal" data-vantor-view="workbench-terminal">
      <div class="vantor-terminal-bar">
        <span class="vantor-terminal-status" role="status">
          {notice ?? status}
        </span>
        {connected ? (
          <span class="vantor-terminal-actions">
            {[
              { label: t("Copy"), title: t("Copy the selected text"), run: copy },
              { label: t("Paste"), title: t("Paste text from your clipboard"), run: paste },
            ].map(({ label, title, run }) => (
              <button
                key={label}
                type="button"
                class="vantor-button vantor-button-ghost"
                title={title}
                onClick={() => void run()}
              >
                {label}
              </button>
            ))}
          </span>
        ) : null}
      </div>
      <div class="vantor-terminal-screen" ref={host} />
      {touch ? (
        <div class="vantor-terminal-keys">
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            aria-label={t("Show keyboard")}
            title={t("Show keyboard")}
            onClick={() => session.current.emulator?.focus()}
          >
            <Keyboard size="1em" aria-hidden="true" />
          </button>
          {TOUCH_KEYS.map((key) => {
            if ("legend" in key) {
              return (
                <button
                  key={key.id}
                  type="button"
                  class="vantor-button vantor-button-secondary"
                  data-key={key.id}
                  onClick={() => press(key.sends)}
                >
                  {key.legend}
                </button>
              );
            }
            const Arrow = ARROWS[key.arrow];
            return (
              <button
                key={key.id}
                type="button"
                class="vantor-button vantor-button-secondary"
                data-key={key.id}
                aria-label={arrowName(key.arrow)}
                title={arrowName(key.arrow)}
                onClick={() => press(key.sends)}
              >
                <Arrow size="1em" aria-hidden="true" />
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
