// A signed-in frame with one opened agent, for the chat screen's tests and benchmark.
import { readStatus } from "../frame/records";
import { createFrameStore, NO_PLACE, type FrameStore } from "../frame/store";
import { createToasts, type Toasts } from "../frame/toasts";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { installMockBridge } from "../core/testing";
import type { ChatOptions } from "./controller";
import { createChatController, type ChatController } from "./controller";
import { createThread, MID_TASK_EXTENSION, TURN_RESUME_EXTENSION, type ChatThread } from "./records";

export const AGENT = "https://cell.test/a/ada/";
export const SIGNED_IN = {
  signedIn: true,
  baseUrl: "https://coord.test",
  email: "pat@example.com",
  name: "Pat",
};
const ready = { online: true, authReady: true, transportReady: true, turnAdmitted: true };
const onMac = {
  phase: "running",
  readiness: ready,
  evidence: {},
  placement: { desiredKind: "mac", currentKind: "mac", generation: 1, hasComputer: true },
};

export interface CardFacts {
  streaming?: boolean;
  midTask?: boolean;
  resume?: boolean;
}

export function cardOf({ streaming = true, midTask = true, resume = false }: CardFacts = {}) {
  const extensions = [];
  if (midTask) extensions.push({ uri: MID_TASK_EXTENSION });
  if (resume) extensions.push({ uri: TURN_RESUME_EXTENSION });
  return { name: "ada-card", capabilities: { streaming, extensions } };
}

export interface ChatKit {
  bridge: MockBridge;
  store: FrameStore;
  chat: ChatController;
  toasts: Toasts;
  thread(): ChatThread;
  stop(): void;
}

export function chatKit(
  options: {
    card?: CardFacts;
    agent?: Record<string, unknown>;
    chat?: ChatOptions;
    bridge?: MockBridge;
    // Whether the thread's history is read as the chat opens; off, it counts as read.
    restore?: boolean;
  } = {},
): ChatKit {
  const bridge = options.bridge ?? installMockBridge();
  bridge
    .answer("me_typing", null)
    .answer("submit_report", null)
    .answer("stop_chat_turn", null)
    .answer("cancel_task", null)
    .answer("list_my_agents", [])
    .answer("agent_timeline", JSON.stringify({ version: 1, messages: [] }))
    .answer("chat_live_turns", { retention_policies: [], turns: [] })
    .answer("set_context", null)
    .answer("plugin:notification|is_permission_granted", true)
    .answer("plugin:notification|notify", null);
  const toasts = createToasts();
  const store = createFrameStore({ trust: createStreamTrust(), toasts });
  store.setStatus(readStatus(SIGNED_IN)!);
  store.agents.value = [
    { name: "ada", displayName: "Ada", url: AGENT, online: true, lifecycle: onMac, ...options.agent },
  ];
  // A controller of the test's own, so options (clock, history reader) can be given.
  const chat = createChatController(store, { toasts, hasFocus: () => true, ...options.chat });
  (store as { chat: ChatController }).chat = chat;
  store.threads.value = [AGENT];
  const thread = createThread(AGENT, cardOf(options.card), "Ada");
  if (!options.restore) thread.historyTouched = Date.now();
  store.agentRoster.threadState.value = { [AGENT]: thread };
  store.place.value = { ...NO_PLACE, conversation: AGENT };
  const stop = chat.start();
  return { bridge, store, chat, toasts, thread: () => chat.thread(AGENT)!, stop };
}

// The pending answer of a command the test settles when it likes.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function result(extra: Record<string, unknown> = {}) {
  return {
    task_id: "task-1",
    context_id: "ctx-1",
    recovery_context_id: null,
    state: "completed",
    text: "Hello Pat",
    files: [],
    error: null,
    delivery_interrupted: false,
    reason_code: null,
    provider_error: null,
    receipt: null,
    ...extra,
  };
}
