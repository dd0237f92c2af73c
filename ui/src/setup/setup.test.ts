import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AGENT, chatKit, type ChatKit } from "../chat/chatTestKit";
import { readStored } from "../core/storage";
import { SETUP_PRESENCE_EVENT } from "../frame/streamEvents";
import { viewerInteractions } from "../live/viewer/interactions";
import { ACTIVITY_WAIT_MS, SCREEN_WAIT_MS, TASK_ID_WAIT_MS, type SetupFlow } from "./flow";
import { connectorCatalogue, resetSetupCaches } from "./requests";
import { statusLine, stepsOf, workspaceStatus, type LineFacts } from "./status";
import { setupKey } from "./storage";
import type { SetupTarget } from "./targets";

const GOOGLE: SetupTarget = { provider: "google", kind: "account" };
const SLACK: SetupTarget = { provider: "slack", kind: "account" };

// ---- pure rules

describe("workspace status", () => {
  const cases: [string, string, unknown, string][] = [
    ["slack", "ready", { integrations: [{ provider: "slack", state: "ready" }] }, "verified"],
    [
      "slack",
      "ready with an error",
      { integrations: [{ provider: "slack", state: "ready", last_error: "x" }] },
      "attention",
    ],
    [
      "slack",
      "error",
      {
        integrations: [
          { provider: "slack", state: "error" },
          { provider: "slack", last_error: "x" },
        ],
      },
      "attention",
    ],
    [
      "slack",
      "another provider's only",
      { integrations: [{ provider: "whatsapp", state: "ready" }] },
      "needs_setup",
    ],
    ["whatsapp", "configured", { integrations: [{ provider: "whatsapp", state: "pending" }] }, "configured"],
    ["vercel", "none", { connections: [] }, "needs_setup"],
    ["stripe", "not a list", { connections: {} }, "unavailable"],
    ["shopify", "ready", { connections: [{ state: "ready" }] }, "verified"],
    ["openai", "configured", { providers: [{ name: "openai", configured: true }] }, "configured"],
    ["google_ai", "byo by its key name", { providers: [{ name: "google", source: "byo" }] }, "configured"],
    ["meta_ai", "shared", { providers: { meta: { source: "shared" } } }, "configured"],
    ["mistral", "not configured", { providers: [{ name: "mistral", configured: false }] }, "needs_setup"],
    ["together", "no entry", { providers: [] }, "unavailable"],
    ["meta", "ad account", { accounts: [{ platform: "meta" }] }, "configured"],
    ["google_ads", "another platform", { accounts: [{ platform: "tiktok" }] }, "needs_setup"],
    ["google", "effective customer", { effective_source: "customer", source: "none" }, "google_ready"],
    ["google", "service app", { source: "vantorlabs" }, "google_ready"],
    ["google", "none", { source: "none" }, "google_none"],
    ["google", "unknown", { source: "unknown" }, "google_syncing"],
    ["google", "other", { source: "elsewhere" }, "unavailable"],
    ["zoom", "no such provider", {}, "unavailable"],
  ];
  it.each(cases)("%s %s", (provider, _what, answer, level) => {
    expect(workspaceStatus(provider, answer).level).toBe(level);
  });

  it("labels ads and unreadable lists by their own words", () => {
    expect(workspaceStatus("tiktok", { accounts: [{ platform: "tiktok" }] }).label).toBe(
      "Advertising account saved · access unverified",
    );
    expect(workspaceStatus("slack", { integrations: "x" }).label).toBe("Connection status is unavailable.");
    expect(workspaceStatus("anthropic", {}).label).toBe("Provider account status is unavailable.");
  });
});

describe("steps", () => {
  const account = (state: string) => ({ state }) as never;
  const ws = (level: string) => ({ level, label: "", detail: null }) as never;
  it.each([
    [SLACK, null, undefined, 0],
    [SLACK, account("connecting"), undefined, 1],
    [SLACK, account("active"), undefined, 2],
    [{ provider: "vercel", kind: "workspace" }, null, ws("verified"), 3],
    [{ provider: "vercel", kind: "workspace" }, null, ws("configured"), 2],
    [{ provider: "vercel", kind: "workspace" }, null, ws("needs_setup"), 0],
    [{ provider: "google", kind: "workspace" }, null, ws("google_ready"), 2],
  ] as const)("%o %o %o → %i", (target, acc, w, current) => {
    expect(stepsOf(target as SetupTarget, "Ada", acc, w ?? null).current).toBe(current);
  });

  it("names the Google app's steps with the agent", () => {
    expect(stepsOf({ provider: "google", kind: "workspace" }, "Ada", null, null).titles[2]).toBe(
      "Connect Ada’s Google account",
    );
  });
});

describe("status line", () => {
  const base: LineFacts = {
    target: SLACK,
    displayName: "Ada",
    busy: null,
    connected: false,
    humanControlling: false,
    started: false,
    paused: false,
    screenMissing: false,
    agentWorking: false,
    account: null,
    workspace: undefined,
  };
  const ws = { provider: "vercel", kind: "workspace" } as const;
  it.each<[Partial<LineFacts>, string]>([
    [{ busy: "cancelling", connected: true }, "Canceling setup…"],
    [{ busy: "changing", humanControlling: true }, "Changing how we work together…"],
    [{ busy: "pausing", connected: true }, "Pausing…"],
    [{ busy: "preparing", connected: true }, "Preparing your shared screen…"],
    [{ connected: true, humanControlling: true }, "Connected and verified"],
    [{ humanControlling: true, started: true, paused: true }, "You’re in control"],
    [{ started: true, paused: true, screenMissing: true }, "Paused · continue whenever you’re ready"],
    [{ started: true, screenMissing: true, agentWorking: true }, "The shared screen isn’t connected yet"],
    [{ started: true, agentWorking: true }, "Ada is working on the next step"],
    [{ started: true }, "Waiting for the next step"],
    [{ account: { state: "connecting" } as never }, "Account setup still needs a step"],
    [{}, "Let’s connect this together"],
    [{ target: ws, workspace: null }, "Workspace connection status is unavailable"],
    [{ target: ws, workspace: { level: "configured", label: "Saved", detail: null } }, "Saved"],
    [{ target: ws }, "Checking workspace configuration…"],
  ])("%o → %s", (facts, text) => {
    expect(statusLine({ ...base, ...facts })).toBe(text);
  });
});

// ---- flows

type Answer = unknown | ((body: unknown) => unknown);

interface Kit extends ChatKit {
  // By "METHOD path"; an Error rejects.
  routes: Map<string, Answer>;
  off(): void;
  requests(): { path: string; method: string; body: unknown }[];
  presences(): unknown[];
}

function kit(routes: Record<string, Answer> = {}): Kit {
  const k = chatKit();
  k.chat.patch(AGENT, () => ({ contextId: "ctx-1" }));
  const map = new Map<string, Answer>(Object.entries(routes));
  k.bridge.answer("me_presence", null).answer("cancel_connection_task", null);
  k.bridge.answer("connection_request", (args: unknown) => {
    const { path, method, body } = args as { path: string; method: string; body: unknown };
    const key = `${method} ${path}`;
    if (!map.has(key)) {
      if (path.endsWith("/introspect/activity")) return { active_tasks: 0 };
      return {};
    }
    const answer = map.get(key);
    const value = typeof answer === "function" ? (answer as (b: unknown) => unknown)(body) : answer;
    if (value instanceof Error) throw value.message;
    return value;
  });
  const off = k.store.setup.start();
  return {
    ...k,
    routes: map,
    off: () => {
      off();
      k.stop();
    },
    requests: () =>
      k.bridge.callsOf("connection_request") as { path: string; method: string; body: unknown }[],
    presences: () => (k.bridge.callsOf("me_presence") as { setup: unknown }[]).map((a) => a.setup),
  };
}

const SCOPE = `${encodeURIComponent("https://coord.test")}|pat@example.com`;
const key = () => setupKey(SCOPE, "ada", "ctx-1");

function start(k: Kit, target: SetupTarget = GOOGLE, card?: string): SetupFlow {
  return k.store.setup.startSetup(AGENT, null, target, card)!;
}

beforeEach(() => {
  vi.useFakeTimers();
  sessionStorage.clear();
  resetSetupCaches();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("pausing", () => {
  it("is confirmed once the activity read finds no active task", async () => {
    const counts = [2, 1, 0];
    const k = kit({
      "GET /fleet/agents/ada/introspect/activity": () => ({ active_tasks: counts.shift() ?? 0 }),
    });
    const flow = start(k);
    const done = flow.pause();
    await vi.advanceTimersByTimeAsync(1_000);
    await done;
    expect(flow.state.value.pauseConfirmed).toBe(true);
    expect(flow.state.value.alert).toBeNull();
    expect(k.requests().filter((r) => r.path.endsWith("/activity"))).toHaveLength(3);
    expect(k.bridge.callsOf("cancel_connection_task")).toEqual([]);
    k.off();
  });

  it("cancels the running turn's task", async () => {
    const k = kit();
    k.chat.patch(AGENT, () => ({ streaming: true, activeTaskId: "task-9" }));
    const flow = start(k);
    await flow.pause();
    expect(k.bridge.callsOf("cancel_connection_task")).toEqual([{ agentName: "ada", taskId: "task-9" }]);
    expect(flow.state.value.pauseConfirmed).toBe(true);
    k.off();
  });

  it("a running turn that never reports its task is not confirmed, and nothing is cancelled", async () => {
    const k = kit();
    k.chat.patch(AGENT, () => ({ streaming: true, activeTaskId: null }));
    const flow = start(k);
    const done = flow.pause();
    await vi.advanceTimersByTimeAsync(TASK_ID_WAIT_MS - 200);
    expect(flow.state.value.busy).toBe("pausing");
    await vi.advanceTimersByTimeAsync(400);
    await done;
    expect(flow.state.value.alert?.text).toBe(
      "The pause hasn’t been confirmed. Screen control is still held. Try Pause again.",
    );
    expect(k.bridge.callsOf("cancel_connection_task")).toEqual([]);
    expect(flow.state.value.pauseConfirmed).toBe(false);
    k.off();
  });

  it("tasks still active after 12 s, or an unreadable activity, leave the pause unconfirmed", async () => {
    const k = kit({ "GET /fleet/agents/ada/introspect/activity": { active_tasks: 1 } });
    const flow = start(k);
    const done = flow.pause();
    await vi.advanceTimersByTimeAsync(ACTIVITY_WAIT_MS + 1_000);
    await done;
    expect(flow.state.value.alert?.text).toBe(
      "The pause hasn’t been confirmed. Screen control is still held. Try Pause again.",
    );
    k.routes.set("GET /fleet/agents/ada/introspect/activity", new Error("setup.unavailable: gone"));
    await flow.pause();
    expect(flow.state.value.alert?.text).toBe("The pause couldn’t be confirmed. Reconnect and try again.");
    k.off();
  });
});

describe("the screen's part of the presence", () => {
  it("carries what the agent's screen viewers report, and a screen that connects reports at once", async () => {
    const k = kit();
    const flow = start(k, SLACK);
    await flow.pause();
    const beats: Event[] = [];
    const beat = (e: Event) => beats.push(e);
    window.addEventListener(SETUP_PRESENCE_EVENT, beat);
    const ada = { kind: "agent", id: AGENT } as const;
    viewerInteractions.put("main#pane", ada, {
      window_id: 4,
      screen_connected: true,
      human_controlling: true,
      interaction_seq: 3,
    });
    expect(beats).toHaveLength(1);
    expect(flow.presence()).toMatchObject({
      window_id: 4,
      screen_connected: true,
      human_controlling: true,
      interaction_seq: flow.state.value.interactionSeq + 3,
    });
    expect(k.store.setup.screenConnected(AGENT)).toBe(true);
    // More inputs wait for the next beat.
    viewerInteractions.put("main#pane", ada, {
      window_id: 4,
      screen_connected: true,
      human_controlling: true,
      interaction_seq: 9,
    });
    expect(beats).toHaveLength(1);
    viewerInteractions.reset();
    expect(beats).toHaveLength(2);
    expect(flow.presence()).toMatchObject({
      window_id: 0,
      screen_connected: false,
      human_controlling: false,
    });
    window.removeEventListener(SETUP_PRESENCE_EVENT, beat);
    k.off();
  });
});

describe("continue", () => {
  it("pauses, hands the chat over to the Google connect and resumes", async () => {
    const k = kit({ "GET /fleet/agents/ada/google": { enabled: true } });
    const resend = vi.spyOn(k.store.chat, "resend").mockImplementation(() => {});
    const flow = start(k);
    await flow.continueSetup();
    const order = k.bridge.calls
      .filter((c) => c.cmd === "connection_request" || c.cmd === "me_presence")
      .map((c) => {
        const a = c.args as Record<string, unknown>;
        if (c.cmd === "connection_request") return `${a["method"]} ${a["path"]}`;
        return `presence ${(a["setup"] as { paused?: boolean } | null)?.paused ?? "none"}`;
      });
    expect(order).toEqual([
      "GET /fleet/agents/ada/introspect/activity",
      "GET /fleet/agents/ada/google",
      "presence true",
      "POST /fleet/agents/ada/google/connect",
      "presence false",
    ]);
    expect(k.requests()[2]!.body).toEqual({ chat_handoff: true });
    expect(k.presences()[0]).toEqual({
      provider: "google",
      kind: "account",
      mode: "assist",
      paused: true,
      window_id: 0,
      screen_connected: false,
      human_controlling: false,
      interaction_seq: 1,
    });
    expect(resend).toHaveBeenCalledWith(
      AGENT,
      "Setup card: Help me connect Google Workspace. Prepare the setup screen first, and wait for it to connect before guiding sign-in.",
    );
    expect(JSON.parse(readStored(key(), "session")!)).toEqual({
      provider: "google",
      kind: "account",
      mode: "assist",
      started: true,
    });
    k.off();
  });

  it("continues a connecting attempt with its id", async () => {
    const k = kit({
      "GET /fleet/agents/ada/workplace/accounts": {
        accounts: [{ provider: "slack", state: "connecting", can_continue: true, attempt_id: "att-3" }],
      },
    });
    k.store.setup.screenConnected = () => true;
    vi.spyOn(k.store.chat, "resend").mockImplementation(() => {});
    await start(k, SLACK).continueSetup();
    const post = k.requests().find((r) => r.method === "POST")!;
    expect(post).toEqual({
      path: "/fleet/agents/ada/connections/slack/continue",
      method: "POST",
      body: { chat_handoff: true, attempt_id: "att-3" },
    });
    k.off();
  });

  const failures: [string, Record<string, Answer>, SetupTarget, string][] = [
    [
      "the account read fails",
      { "GET /fleet/agents/ada/google": new Error("HTTP 502") },
      GOOGLE,
      "I couldn’t check this connection. Try checking again.",
    ],
    [
      "the account is missing",
      { "GET /fleet/agents/ada/workplace/accounts": { accounts: [] } },
      SLACK,
      "Connection status is unavailable. Try checking again.",
    ],
    [
      "someone else connects",
      { "GET /fleet/agents/ada/google": { state: "connecting", can_continue: false } },
      GOOGLE,
      "Someone else is finishing this connection. They can finish or cancel their setup first.",
    ],
    [
      "the core refuses the step",
      {
        "POST /fleet/agents/ada/google/connect": new Error(
          "setup.request_unsupported: Unsupported connection setup request",
        ),
      },
      GOOGLE,
      "This setup step isn’t supported here.",
    ],
    [
      "the step fails",
      { "POST /fleet/agents/ada/google/connect": new Error("boom") },
      GOOGLE,
      "The connection couldn’t complete this step. Setup is paused; try again.",
    ],
    [
      "the workspace read fails",
      { "GET /me/service-connections?provider=vercel": new Error("HTTP 500") },
      { provider: "vercel", kind: "workspace" },
      "I couldn’t read the workspace connection status. An Owner or Admin can check Connection settings, then try again.",
    ],
    [
      "the screen never connects",
      { "GET /fleet/agents/ada/workplace/accounts": { accounts: [{ provider: "slack" }] } },
      SLACK,
      "The shared screen isn’t connected yet. Open it, then continue setup.",
    ],
    [
      "the pause is not confirmed",
      { "GET /fleet/agents/ada/introspect/activity": new Error("x") },
      GOOGLE,
      "Ada hasn’t confirmed a pause yet. Try again in a moment.",
    ],
  ];
  it.each(failures)("%s: its sentence, and the setup stays paused", async (_what, routes, target, text) => {
    const k = kit(routes);
    const resend = vi.spyOn(k.store.chat, "resend").mockImplementation(() => {});
    const flow = start(k, target);
    const done = flow.continueSetup();
    await vi.advanceTimersByTimeAsync(SCREEN_WAIT_MS + 1_000);
    await done;
    expect(flow.state.value.alert?.text).toBe(text);
    expect(flow.state.value.paused).toBe(true);
    expect(flow.state.value.started).toBe(false);
    expect(flow.state.value.busy).toBeNull();
    expect(flow.presence()?.paused).toBe(true);
    expect(resend).not.toHaveBeenCalled();
    expect(readStored(key(), "session")).not.toBeNull();
    k.off();
  });

  it("a conversation that changed stops the step, and Reconnect setup carries on in the new one", async () => {
    const k = kit();
    const resend = vi.spyOn(k.store.chat, "resend").mockImplementation(() => {});
    const flow = start(k, GOOGLE, "card-1");
    k.chat.patch(AGENT, () => ({ contextId: "ctx-2" }));
    await flow.continueSetup();
    expect(flow.state.value.alert?.text).toBe(
      "The conversation connection changed. Reconnect setup here to continue.",
    );
    expect(flow.state.value.connectionChanged).toBe(true);
    expect(resend).not.toHaveBeenCalled();
    await k.store.setup.reconnect(AGENT);
    const now = k.store.setup.flowOf(AGENT)!;
    expect(now.context).toBe("ctx-2");
    expect(now.state.value).toMatchObject({ started: true, paused: false, alert: null });
    expect(resend).toHaveBeenCalledTimes(1);
    expect(readStored(key(), "session")).toBeNull();
    expect(readStored(setupKey(SCOPE, "ada", "ctx-2"), "session")).not.toBeNull();
    k.off();
  });

  it("a failed presence report reads as the shared session", async () => {
    const k = kit();
    k.bridge.reject("me_presence", "HTTP 503");
    const flow = start(k);
    await flow.continueSetup();
    expect(flow.state.value.alert?.text).toBe("The shared session couldn’t reconnect. Try again.");
    expect(k.requests().some((r) => r.method === "POST")).toBe(false);
    k.off();
  });
});

describe("the health watch", () => {
  async function running(k: Kit): Promise<SetupFlow> {
    vi.spyOn(k.store.chat, "resend").mockImplementation(() => {});
    const flow = start(k);
    await flow.continueSetup();
    expect(flow.state.value.paused).toBe(false);
    return flow;
  }
  const path = "GET /me/agents/ada/setup-status?context_id=ctx-1";
  const healthy = { available: true, paused: false, provider: "google", kind: "account", mode: "assist" };

  it("keeps a setup the service agrees on, and pauses one for another provider", async () => {
    const k = kit({ [path]: healthy });
    const flow = await running(k);
    await vi.advanceTimersByTimeAsync(3_100);
    expect(flow.state.value.paused).toBe(false);
    k.routes.set(path, { ...healthy, provider: "slack" });
    await vi.advanceTimersByTimeAsync(3_100);
    expect(flow.state.value.paused).toBe(true);
    expect(flow.state.value.alert).toBeNull();
    k.off();
  });

  it("an unavailable session pauses with its sentence", async () => {
    const k = kit({ [path]: { ...healthy, available: false } });
    const flow = await running(k);
    await vi.advanceTimersByTimeAsync(3_100);
    expect(flow.state.value.paused).toBe(true);
    expect(flow.state.value.alert?.text).toBe(
      "The shared setup session stopped responding or is no longer current. Reconnect setup here to continue.",
    );
    k.off();
  });
});

describe("cancel", () => {
  it.each([
    [
      SLACK,
      "GET /fleet/agents/ada/workplace/accounts",
      { accounts: [{ provider: "slack", state: "connecting", attempt_id: "a-7" }] },
      "/fleet/agents/ada/workplace/accounts/slack/cancel",
    ],
    [
      GOOGLE,
      "GET /fleet/agents/ada/google",
      { state: "connecting", attempt_id: "a-7" },
      "/fleet/agents/ada/google/cancel",
    ],
  ] as const)("%o posts the connecting attempt to its cancel", async (target, read, answer, cancel) => {
    const k = kit({ [read]: answer });
    const flow = start(k, target, "card-1");
    await flow.cancel();
    const post = k.requests().filter((r) => r.method === "POST");
    expect(post).toEqual([{ path: cancel, method: "POST", body: { attempt_id: "a-7" } }]);
    expect(k.presences().at(-1)).toBeNull();
    expect((k.bridge.callsOf("me_presence").at(-1) as { view: string }).view).toBe("chat");
    expect(readStored(key(), "session")).toBeNull();
    expect(k.store.setup.flowOf(AGENT)).toBeNull();
    expect(k.store.setup.outcomeOf(AGENT, target, "card-1")).toBe("cancelled");
    k.off();
  });

  it("posts no cancel without an attempt, and records an active account as finished", async () => {
    const k = kit({ "GET /fleet/agents/ada/google": { state: "active" } });
    await start(k, GOOGLE).cancel();
    expect(k.requests().filter((r) => r.method === "POST")).toEqual([]);
    expect(k.store.setup.historyOf(AGENT).map((h) => h.outcome)).toEqual(["finished"]);
    k.off();
  });

  it("a later help card for the target supersedes the earlier one", async () => {
    const k = kit();
    start(k, GOOGLE, "card-1");
    const flow = start(k, GOOGLE, "card-2");
    await flow.cancel();
    expect(k.store.setup.outcomeOf(AGENT, GOOGLE, "card-2")).toBe("cancelled");
    expect(k.store.setup.outcomeOf(AGENT, GOOGLE, "card-1")).toBeNull();
    k.off();
  });
});

describe("the help style", () => {
  it("changes only after a confirmed pause once the setup runs", async () => {
    const k = kit();
    vi.spyOn(k.store.chat, "resend").mockImplementation(() => {});
    const flow = start(k);
    await flow.continueSetup();
    await flow.changeMode("guide");
    expect(flow.state.value.mode).toBe("assist");
    expect(flow.state.value.alert?.text).toBe(
      "The pause hasn’t been confirmed. Try again before changing the help style.",
    );
    await flow.pause();
    await flow.changeMode("guide");
    expect(flow.state.value.mode).toBe("guide");
    expect(k.presences().at(-1)).toMatchObject({ mode: "guide", paused: true });
    expect(JSON.parse(readStored(key(), "session")!).mode).toBe("guide");
    k.off();
  });
});

describe("the chat around a setup", () => {
  it("vetoes sends while a step runs", async () => {
    const k = kit({ "GET /fleet/agents/ada/introspect/activity": { active_tasks: 1 } });
    const flow = start(k);
    void flow.pause();
    expect(await k.store.setup.allows(AGENT)).toBe(false);
    expect(k.store.setupUnderWay.value).toBe(true);
    await vi.advanceTimersByTimeAsync(ACTIVITY_WAIT_MS + 1_000);
    expect(await k.store.setup.allows(AGENT)).toBe(true);
    expect(k.store.setupUnderWay.value).toBe(false);
    k.off();
  });

  it("reports the setup with the presence of its agent and context only", () => {
    const k = kit();
    const flow = start(k);
    expect(k.store.events.mePresence(true).setup).toBeNull();
    void flow.pause();
    expect(k.store.events.mePresence(true).setup).toMatchObject({ provider: "google", paused: true });
    k.chat.patch(AGENT, () => ({ contextId: "ctx-2" }));
    expect(k.store.events.mePresence(true).setup).toBeNull();
    k.off();
  });

  it("a stored setup comes back paused when its chat opens", () => {
    sessionStorage.setItem(
      key(),
      JSON.stringify({ provider: "slack", kind: "account", mode: "ask", started: true }),
    );
    const k = kit();
    const flow = k.store.setup.flowOf(AGENT)!;
    expect(flow.state.value).toMatchObject({ started: true, paused: true, mode: "ask", target: SLACK });
    expect(flow.presence()?.paused).toBe(true);
    k.off();
  });
});

describe("the connector catalogue", () => {
  it("reads once at a time, keeps the answer 5 s and forgets it on sign-out", async () => {
    const k = kit({ "GET /me/connectors": { connectors: [] } });
    k.bridge.delay("connection_request", 100);
    const reads = () => k.requests().filter((r) => r.path === "/me/connectors").length;
    const both = Promise.all([connectorCatalogue(), connectorCatalogue()]);
    await vi.advanceTimersByTimeAsync(200);
    await both;
    expect(reads()).toBe(1);
    await connectorCatalogue();
    expect(reads()).toBe(1);
    await vi.advanceTimersByTimeAsync(5_000);
    void connectorCatalogue();
    expect(reads()).toBe(2);
    await vi.advanceTimersByTimeAsync(200);
    resetSetupCaches();
    void connectorCatalogue();
    expect(reads()).toBe(3);
    k.off();
  });
});
