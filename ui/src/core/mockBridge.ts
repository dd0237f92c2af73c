// A stand-in for the shell's bridge: scripted answers, rejections and delays per command, an
// event injector and a log of every call. Arguments travel as JSON, as they do to the core, so
// a value the real bridge could not send fails here too.
import type {
  BridgeChannel,
  BridgeEvent,
  EventHandler,
  InvokeOptions,
  ListenOptions,
  Transport,
  Unlisten,
} from "./transport";

export interface MockCall {
  cmd: string;
  // The arguments as the core would read them (channels appear as their "__CHANNEL__:" text).
  args: unknown;
  // Raw byte bodies, when the call carried one.
  bytes: Uint8Array | null;
  headers: Array<[string, string]>;
}

export interface EmittedEvent {
  event: string;
  payload: unknown;
  // null for an event sent to every window.
  target: string | null;
}

export type MockAnswer = unknown | ((args: unknown, call: MockCall) => unknown);

type Script = { kind: "answer"; value: MockAnswer } | { kind: "reject"; error: unknown };

interface Listener {
  id: number;
  event: string;
  handler: EventHandler;
  target: string | null;
  once: boolean;
}

export interface MockBridgeOptions {
  label?: string;
  // Whether the page should think it runs inside the desktop shell.
  shell?: boolean;
}

export class MockBridge implements Transport {
  readonly label: string;
  readonly shell: boolean;
  readonly calls: MockCall[] = [];
  readonly emitted: EmittedEvent[] = [];
  readonly Channel: new (onmessage?: (message: unknown) => void) => BridgeChannel;

  private readonly scripts = new Map<string, Script>();
  private readonly onceScripts = new Map<string, Script[]>();
  private readonly delays = new Map<string, number>();
  private readonly listeners = new Map<number, Listener>();
  private readonly channels = new Map<number, BridgeChannel>();
  private nextListener = 1;
  private nextEvent = 1;

  constructor(options: MockBridgeOptions = {}) {
    this.label = options.label ?? "main";
    this.shell = options.shell ?? true;
    const channels = this.channels;
    let nextChannel = 1;
    this.Channel = class implements BridgeChannel {
      readonly id = nextChannel++;
      constructor(public onmessage: ((message: unknown) => void) | null = null) {
        channels.set(this.id, this);
      }
      close() {
        channels.delete(this.id);
      }
      toJSON() {
        return `__CHANNEL__:${this.id}`;
      }
    };
  }

  // ---- scripting

  // Every later call of `cmd` answers this value (or what the function returns or throws).
  answer(cmd: string, value: MockAnswer): this {
    this.scripts.set(cmd, { kind: "answer", value });
    return this;
  }

  reject(cmd: string, error: unknown): this {
    this.scripts.set(cmd, { kind: "reject", error });
    return this;
  }

  // The next call of `cmd` answers this; queued ones are used up before the standing script.
  answerOnce(cmd: string, value: MockAnswer): this {
    return this.queue(cmd, { kind: "answer", value });
  }

  rejectOnce(cmd: string, error: unknown): this {
    return this.queue(cmd, { kind: "reject", error });
  }

  // Answers of `cmd` arrive this many milliseconds after the call (fake timers drive it).
  delay(cmd: string, ms: number): this {
    this.delays.set(cmd, ms);
    return this;
  }

  private queue(cmd: string, script: Script): this {
    const list = this.onceScripts.get(cmd) ?? [];
    list.push(script);
    this.onceScripts.set(cmd, list);
    return this;
  }

  // ---- what the page did

  callsOf(cmd: string): unknown[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  // ---- what the core and other windows do

  // Delivers an event as the shell would: `target` null reaches every listener of this window.
  inject(
    event: string,
    payload: unknown = null,
    from: { source?: string | null; target?: string | null } = {},
  ): void {
    const target = from.target ?? null;
    const record = { event, payload: clone(payload), source: from.source ?? null, target };
    for (const [id, l] of [...this.listeners]) {
      if (l.event !== event) continue;
      if (l.target !== null && target !== null && l.target !== target) continue;
      if (l.once) this.listeners.delete(id);
      l.handler({ ...record, id: this.nextEvent++ } as BridgeEvent);
    }
  }

  // A message on a channel the page passed to a command.
  sendOnChannel(id: number, message: unknown): void {
    this.channels.get(id)?.onmessage?.(clone(message));
  }

  // ---- the transport

  invoke(cmd: string, args: unknown = {}, options?: InvokeOptions): Promise<unknown> {
    let call: MockCall;
    try {
      call = record(cmd, args, options);
    } catch (error) {
      return Promise.reject(error);
    }
    this.calls.push(call);
    const script = this.onceScripts.get(cmd)?.shift() ?? this.scripts.get(cmd);
    const settle = (): Promise<unknown> => {
      if (!script) return Promise.reject(`Command ${cmd} not found`);
      if (script.kind === "reject") return Promise.reject(script.error);
      try {
        const value = typeof script.value === "function" ? script.value(call.args, call) : script.value;
        return Promise.resolve(value).then(clone);
      } catch (error) {
        return Promise.reject(error);
      }
    };
    const ms = this.delays.get(cmd);
    if (ms === undefined) return settle();
    return new Promise((resolve) => setTimeout(resolve, ms)).then(settle);
  }

  listen(event: string, handler: EventHandler, options?: ListenOptions): Promise<Unlisten> {
    return Promise.resolve(this.add(event, handler, options, false));
  }

  once(event: string, handler: EventHandler, options?: ListenOptions): Promise<Unlisten> {
    return Promise.resolve(this.add(event, handler, options, true));
  }

  emit(event: string, payload: unknown = null): Promise<unknown> {
    this.emitted.push({ event, payload: clone(payload), target: null });
    this.inject(event, payload, { source: this.label });
    return Promise.resolve(null);
  }

  emitTo(label: string, event: string, payload: unknown = null): Promise<unknown> {
    this.emitted.push({ event, payload: clone(payload), target: label });
    if (label === this.label) this.inject(event, payload, { source: this.label, target: label });
    return Promise.resolve(null);
  }

  private add(
    event: string,
    handler: EventHandler,
    options: ListenOptions | undefined,
    once: boolean,
  ): Unlisten {
    const id = this.nextListener++;
    this.listeners.set(id, { id, event, handler, target: options?.target ?? null, once });
    return () => {
      this.listeners.delete(id);
    };
  }
}

// Raw byte answers pass as they are; everything else is sent as JSON.
function clone<T>(value: T): T {
  if (value === undefined || value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return value;
  return JSON.parse(JSON.stringify(value)) as T;
}

function record(cmd: string, args: unknown, options?: InvokeOptions): MockCall {
  const headers = options?.headers
    ? (Array.isArray(options.headers) ? options.headers : Object.entries(options.headers)).map(
        ([k, v]) => [String(k), String(v)] as [string, string],
      )
    : [];
  if (args instanceof ArrayBuffer) return { cmd, args: null, bytes: new Uint8Array(args.slice(0)), headers };
  if (ArrayBuffer.isView(args)) {
    const bytes = new Uint8Array(args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength));
    return { cmd, args: null, bytes, headers };
  }
  return { cmd, args: JSON.parse(JSON.stringify(args ?? {})) as unknown, bytes: null, headers };
}
