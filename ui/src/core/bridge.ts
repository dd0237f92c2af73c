// The page's only road to the core: commands, events, channels and the shell's own operations.
// In the desktop shell the transport is the object its injected script installs on window;
// tests and the development page install a MockBridge instead.
import { useEffect, useRef } from "preact/hooks";
import type { CommandAnswer, CommandArgs, CommandName, Commands } from "../commands.gen";
import { MockBridge } from "./mockBridge";
import type { BridgeChannel, EventHandler, InvokeOptions, Transport, Unlisten } from "./transport";

export type {
  BridgeChannel,
  BridgeEvent,
  EventHandler,
  InvokeOptions,
  ListenOptions,
  Transport,
  Unlisten,
} from "./transport";

declare global {
  interface Window {
    __VANTOR__?: Transport;
    __VANTOR_DEV_BRIDGE__?: MockBridge;
  }
}

let override: Transport | null = null;
let fallback: Transport | null = null;

function nativeTransport(): Transport | null {
  return typeof window !== "undefined" && window.__VANTOR__ ? window.__VANTOR__ : null;
}

let absentChannelId = 1;

class AbsentChannel implements BridgeChannel {
  readonly id = absentChannelId++;
  constructor(public onmessage: ((message: unknown) => void) | null = null) {}
  close() {}
  toJSON() {
    return `__CHANNEL__:${this.id}`;
  }
}

// Outside the shell with no stand-in: every command fails, events never come.
const ABSENT: Transport = {
  label: "main",
  shell: false,
  invoke: (cmd) => Promise.reject(`no native bridge for ${cmd}`),
  listen: () => Promise.resolve(() => {}),
  once: () => Promise.resolve(() => {}),
  emit: () => Promise.resolve(null),
  emitTo: () => Promise.resolve(null),
  Channel: AbsentChannel,
};

function transport(): Transport {
  if (override) return override;
  const native = nativeTransport();
  if (native) return native;
  if (!fallback) {
    if (import.meta.env.DEV && import.meta.env.MODE !== "test") {
      // The development page runs in a plain browser: script its answers from the console.
      const dev = new MockBridge({ shell: false });
      window.__VANTOR_DEV_BRIDGE__ = dev;
      fallback = dev;
    } else {
      fallback = ABSENT;
    }
  }
  return fallback;
}

// Tests and the development page put a stand-in in place; null goes back to the default.
export function setTransport(next: Transport | null): void {
  override = next;
}

export function inShell(): boolean {
  const current = transport();
  return current === nativeTransport() || current.shell === true;
}

export function windowLabel(): string {
  return transport().label;
}

// The shell's published operations, which the core's command table does not list.
export type ShellOperation = `plugin:${string}|${string}`;

// The commands whose arguments may all be left out.
type BareCommand = { [C in CommandName]: Commands[C] extends { required: true } ? never : C }[CommandName];

// A command of the core, its arguments checked against the core's table.
export function invoke<C extends CommandName>(
  cmd: C,
  args: CommandArgs<C>,
  options?: InvokeOptions,
): Promise<CommandAnswer<C>>;
export function invoke<C extends BareCommand>(cmd: C): Promise<CommandAnswer<C>>;
export function invoke<T = unknown>(cmd: ShellOperation, args?: Record<string, unknown>): Promise<T>;
export function invoke(cmd: string, args: unknown = {}, options?: InvokeOptions): Promise<unknown> {
  try {
    return transport().invoke(cmd, args, options);
  } catch (error) {
    return Promise.reject(error);
  }
}

// A call that only means something inside the desktop shell: elsewhere it is not made.
export function invokeInShell<C extends CommandName>(
  cmd: C,
  args: CommandArgs<C>,
): Promise<CommandAnswer<C> | null>;
export function invokeInShell<C extends BareCommand>(cmd: C): Promise<CommandAnswer<C> | null>;
export function invokeInShell(cmd: CommandName, args: unknown = {}): Promise<unknown> {
  if (!inShell()) return Promise.resolve(null);
  return sendCommand(cmd, args);
}

// A fire-and-forget call: nobody waits for it and its failure is nobody's concern.
export function fireAndForget<C extends CommandName>(cmd: C, args: CommandArgs<C>, shellOnly?: boolean): void;
export function fireAndForget<C extends BareCommand>(cmd: C): void;
export function fireAndForget(cmd: CommandName, args: unknown = {}, shellOnly = false): void {
  if (shellOnly && !inShell()) return;
  sendCommand(cmd, args).catch(() => {});
}

function sendCommand(cmd: string, args: unknown): Promise<unknown> {
  return (invoke as (cmd: string, args: unknown) => Promise<unknown>)(cmd, args);
}

// A subscription that cannot be made counts as none: it resolves to a no-op.
export function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  target?: string | null,
): Promise<Unlisten> {
  try {
    return transport()
      .listen(event, handler as EventHandler, target != null ? { target } : undefined)
      .catch(() => () => {});
  } catch {
    return Promise.resolve(() => {});
  }
}

export function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  try {
    return transport()
      .once(event, handler as EventHandler)
      .catch(() => () => {});
  } catch {
    return Promise.resolve(() => {});
  }
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invokeVoid(() => transport().emit(event, payload));
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invokeVoid(() => transport().emitTo(label, event, payload));
}

function invokeVoid(send: () => Promise<unknown>): Promise<void> {
  try {
    return send().then(() => undefined);
  } catch (error) {
    return Promise.reject(error);
  }
}

// Subscribes now and answers a plain unsubscribe; one that comes before the subscription is
// made undoes it as soon as it is.
export function subscribe<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  target?: string | null,
): Unlisten {
  let off: Unlisten | null = null;
  let cancelled = false;
  void listen(event, handler, target).then((unlisten) => {
    if (cancelled) unlisten();
    else off = unlisten;
  });
  return () => {
    if (cancelled) return;
    cancelled = true;
    off?.();
    off = null;
  };
}

// A screen's subscription, undone when the screen goes away.
export function useBridgeEvent<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  target?: string | null,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => subscribe<T>(event, (e) => latest.current(e), target), [event, target]);
}

export function channel<T = unknown>(onmessage: (message: T) => void): BridgeChannel<T> {
  const Channel = transport().Channel;
  return new Channel(onmessage as (message: unknown) => void) as BridgeChannel<T>;
}

// ---- the shell's own operations

export interface Position {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}
// Physical pixels, as the Host reports windows; divided by scaleFactor they are the logical
// pixels of window positions and sizes.
export interface Monitor extends Position, Size {
  name: string | null;
  workArea: Position & Size;
  scaleFactor: number;
}

export interface ShellWindow {
  readonly label: string;
  outerPosition(): Promise<Position>;
  outerSize(): Promise<Size>;
  scaleFactor(): Promise<number>;
  currentMonitor(): Promise<Monitor | null>;
  setPosition(x: number, y: number): Promise<void>;
  setSize(width: number, height: number): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  setBackgroundColor(color: string | null): Promise<void>;
}

export function shellWindow(label: string): ShellWindow {
  const op = <T>(name: string, args: Record<string, unknown> = {}) =>
    invoke<T>(`plugin:window|${name}`, { label, ...args });
  const act = (name: string, args?: Record<string, unknown>) => op<unknown>(name, args).then(() => undefined);
  return {
    label,
    outerPosition: () => op<Position>("outer_position"),
    outerSize: () => op<Size>("outer_size"),
    scaleFactor: () => op<number>("scale_factor"),
    currentMonitor: () => op<Monitor | null>("current_monitor"),
    setPosition: (x, y) => act("set_position", { x, y }),
    setSize: (width, height) => act("set_size", { width, height }),
    show: () => act("show"),
    hide: () => act("hide"),
    setFocus: () => act("set_focus"),
    close: () => act("close"),
    startDragging: () => act("start_dragging"),
    setBackgroundColor: (color) => act("set_background_color", { color }),
  };
}

export function currentWindow(): ShellWindow {
  return shellWindow(windowLabel());
}

export async function allWindowLabels(): Promise<string[]> {
  const labels = await invoke<unknown>("plugin:window|get_all_windows");
  return Array.isArray(labels) ? labels.filter((l): l is string => typeof l === "string") : [];
}

export async function findWindow(label: string): Promise<ShellWindow | null> {
  return (await allWindowLabels()).includes(label) ? shellWindow(label) : null;
}

export interface WebviewWindowOptions {
  label: string;
  url: string;
  title?: string;
  parent?: string;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  center?: boolean;
  decorations?: boolean;
  transparent?: boolean;
  shadow?: boolean;
  resizable?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  visible?: boolean;
  focus?: boolean;
  // "disabled": a hidden window's page keeps its timers and animations going.
  backgroundThrottling?: "disabled" | "suspend" | "throttle";
}

export async function createWebviewWindow(options: WebviewWindowOptions): Promise<ShellWindow> {
  await invoke("plugin:webview|create_webview_window", { ...options });
  return shellWindow(options.label);
}

export interface FileDragEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: Position | null;
}

export const FILE_DRAG_EVENT = "vantor://file-drag";

// File drags over this window's webview, as the shell reports them.
export function onFileDrag(handler: (event: FileDragEvent) => void): Unlisten {
  return subscribe<FileDragEvent>(FILE_DRAG_EVENT, (e) => handler(e.payload), windowLabel());
}

// Labels are shown as written: no mnemonics, no markup.
export type MenuItem =
  | { kind: "separator" }
  | { id: string; text: string; kind?: "normal"; enabled?: boolean }
  | { id: string; text: string; kind: "check"; checked?: boolean; enabled?: boolean }
  | { text: string; kind: "submenu"; items: MenuItem[]; enabled?: boolean };

// A native popup menu with its top-left corner at a logical point of this window: the chosen
// item's id, or null when it was dismissed.
export async function popupMenu(items: MenuItem[], at: Position): Promise<string | null> {
  const rid = await invoke<number>("plugin:menu|new", { items });
  try {
    const chosen = await invoke<unknown>("plugin:menu|popup", { rid, x: at.x, y: at.y });
    return typeof chosen === "string" ? chosen : null;
  } finally {
    invoke("plugin:resources|close", { rid }).catch(() => {});
  }
}

export type DialogButtons = "ok" | "ok-cancel" | "yes-no" | { ok: string; cancel?: string };

// The system message dialog; answers the label of the button pressed.
export function messageDialog(
  message: string,
  options: { title?: string; kind?: "info" | "error"; buttons?: DialogButtons } = {},
): Promise<string> {
  return invoke<string>("plugin:dialog|message", {
    message,
    title: options.title ?? null,
    kind: options.kind ?? "info",
    buttons: options.buttons ?? "ok",
  });
}

export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url }).then(() => undefined);
}

export async function startupDeepLinks(): Promise<string[]> {
  const links = await invoke<unknown>("plugin:deep-link|get_current");
  return Array.isArray(links) ? links.filter((l): l is string => typeof l === "string") : [];
}

export const DEEP_LINK_EVENT = "deep-link://new-url";

export function onDeepLinks(handler: (urls: string[]) => void): Unlisten {
  return subscribe<unknown>(DEEP_LINK_EVENT, (e) => {
    if (Array.isArray(e.payload)) handler(e.payload.filter((l): l is string => typeof l === "string"));
  });
}

export async function notificationsPermitted(): Promise<boolean> {
  return (await invoke<unknown>("plugin:notification|is_permission_granted")) === true;
}

export async function readClipboardText(): Promise<string> {
  const text = await invoke<unknown>("plugin:clipboard-manager|read_text");
  return typeof text === "string" ? text : "";
}

export function writeClipboardText(text: string): Promise<void> {
  return invoke("plugin:clipboard-manager|write_text", { text }).then(() => undefined);
}
