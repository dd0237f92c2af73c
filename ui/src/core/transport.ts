// The shape of the road to the core: what the shell's native object and every stand-in offer.
export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
  // The label of the window that sent it; null for the core.
  source: string | null;
  // The label it was addressed to; null when sent to every window.
  target: string | null;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type Unlisten = () => void;

export interface BridgeChannel<T = unknown> {
  readonly id: number;
  onmessage: ((message: T) => void) | null;
  close(): void;
  toJSON(): string;
}

export interface InvokeOptions {
  // Only with a raw byte body.
  headers?: Record<string, string> | Array<[string, string]>;
}

export interface ListenOptions {
  target?: string | null;
}

// The shape of the native object (window.__VANTOR__) and of every stand-in.
export interface Transport {
  readonly label: string;
  // Stand-ins say whether they play the desktop shell; the native object always is it.
  readonly shell?: boolean;
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: EventHandler, options?: ListenOptions): Promise<Unlisten>;
  once(event: string, handler: EventHandler, options?: ListenOptions): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(label: string, event: string, payload?: unknown): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => BridgeChannel;
}
