import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFrameStore, type FrameStore } from "../frame/store";
import { createToasts } from "../frame/toasts";
import type { MockBridge } from "../core/mockBridge";
import { createStreamTrust } from "../core/streamTrust";
import { flushPromises, installMockBridge } from "../core/testing";
import { createLinkRouter, LAUNCH_LINK_KEY, type LinkActions } from "./links";
import { createAccountWiring, type AccountWiring } from "./wiring";
import { VoiceConversation } from "../voice/conversation/conversation";
import { LiveAnswers } from "../voice/conversation/mode";
import { settle, socketRig } from "../voice/voiceTestKit";

function recorder() {
  const acted: string[] = [];
  const actions: LinkActions = {
    jump: (p) => acted.push(`jump:${p.link.place}:${p.link.agent ?? ""}:${p.fromDevice ? "device" : "link"}`),
    completeSignIn: (code) => acted.push(`auth:${code}`),
    openDesktop: (p) => acted.push(`desktop:${p.agent}`),
  };
  return { acted, actions };
}

describe("link router", () => {
  let clock = 0;
  const now = () => clock;
  beforeEach(() => {
    clock = 1_000_000;
  });

  it("acts once on a link that comes by two roads within 3 s, again after", () => {
    const { acted, actions } = recorder();
    const router = createLinkRouter(actions, now);
    router.handle(["ombrelclient://auth?code=vc_1"], "shell");
    clock += 2_999;
    router.handle([" ombrelclient://auth?code=vc_1 "], "shell");
    expect(acted).toEqual(["auth:vc_1"]);
    clock += 3_000;
    router.handle(["ombrelclient://auth?code=vc_1"], "shell");
    expect(acted).toEqual(["auth:vc_1", "auth:vc_1"]);
  });

  it("handles a batch in order and stops at the first link that acts", () => {
    const { acted, actions } = recorder();
    const router = createLinkRouter(actions, now);
    router.handle(
      ["nonsense", "ombrelclient://auth", 7, "ombrelclient://talk?agent=ada", "ombrelclient://now"],
      "shell",
    );
    expect(acted).toEqual(["jump:talk:ada:link"]);
    expect(sessionStorage.getItem(LAUNCH_LINK_KEY)).toBe("ombrelclient://talk?agent=ada");
  });

  it("takes launch links once per window: never sign-ins, and not the one a reload sees again", () => {
    const { acted, actions } = recorder();
    createLinkRouter(actions, now).handle(
      ["ombrelclient://auth?code=vc_1", "ombrelclient://desktop?agent=ada"],
      "startup",
    );
    expect(acted).toEqual(["desktop:ada"]);
    expect(sessionStorage.getItem(LAUNCH_LINK_KEY)).toBe("ombrelclient://desktop?agent=ada");

    // the window reloads: a new router, the same launch links, much later
    clock += 60_000;
    createLinkRouter(actions, now).handle(
      ["ombrelclient://auth?code=vc_1", "ombrelclient://desktop?agent=ada"],
      "startup",
    );
    expect(acted).toEqual(["desktop:ada"]);
    // the same link from a second launch still counts
    createLinkRouter(actions, now).handle(["ombrelclient://desktop?agent=ada"], "shell");
    expect(acted).toEqual(["desktop:ada", "desktop:ada"]);
  });

  it("from the device: only jump links, a repeat within 5 s dropped, nothing remembered for a reload", () => {
    const { acted, actions } = recorder();
    const router = createLinkRouter(actions, now);
    router.handle(
      ["ombrelclient://auth?code=vc_1", "ombrelclient://desktop?agent=ada", "ombrelclient://watch"],
      "device",
    );
    expect(acted).toEqual(["jump:watch::device"]);
    clock += 4_000;
    router.handle(["ombrelclient://watch"], "device");
    clock += 4_000;
    router.handle(["ombrelclient://watch"], "device");
    expect(acted).toEqual(["jump:watch::device", "jump:watch::device"]);
    expect(sessionStorage.getItem(LAUNCH_LINK_KEY)).toBeNull();
  });
});

const agent = (name: string, extra: Record<string, unknown> = {}) => ({
  name,
  url: `https://cell.test/a/${name}/`,
  online: true,
  ...extra,
});
const SIGNED_IN = {
  signedIn: true,
  baseUrl: "https://coord.test",
  email: "pat@example.com",
  name: "Pat",
  isMobile: false,
  providers: { google: true, apple: false, email: false },
};

describe("account wiring", () => {
  let bridge: MockBridge;
  let store: FrameStore;
  let wiring: AccountWiring;
  let stop: () => void;
  let toasts: ReturnType<typeof createToasts>;
  let clock: number;
  const connectAgent = vi.fn(() => Promise.resolve());

  beforeEach(() => {
    clock = 5_000_000;
    bridge = installMockBridge()
      .answer("plugin:deep-link|get_current", null)
      .answer("device_capabilities", { available: false })
      .answer("show_main_window", null)
      .answer("disconnect", null);
    toasts = createToasts();
    connectAgent.mockClear();
    store = createFrameStore({
      trust: createStreamTrust(),
      hooks: { connectAgent },
      toasts,
      now: () => clock,
    });
    wiring = createAccountWiring(store, { toasts, now: () => clock });
    stop = wiring.start();
  });
  afterEach(() => stop());

  const signIn = (status: Record<string, unknown> = SIGNED_IN) => {
    store.status.value = { ...SIGNED_IN, ...status } as typeof store.status.value;
  };
  const loadAgents = (agents = [agent("Ada"), agent("Bo")]) => {
    store.agents.value = agents;
    store.agentsLoaded.value = true;
  };

  it("a jump that arrived signed out acts after sign-in within 120 s, and never after", async () => {
    store.status.value = { ...SIGNED_IN, signedIn: false };
    bridge.inject("single-instance://urls", ["ombrelclient://needs-you"]);
    clock += 120_000;
    signIn();
    await flushPromises();
    expect(store.place.value.needs).toEqual({ form: "full", first: null });

    store.closeNeeds();
    store.status.value = { ...SIGNED_IN, signedIn: false };
    bridge.inject("deep-link://new-url", ["ombrelclient://needs-you?again=1"]);
    clock += 120_001;
    signIn();
    await flushPromises();
    expect(store.place.value.needs).toBeNull();
    expect(wiring.pendingJump.value).toBeNull();
  });

  it("talk and watch wait for the list; talk opens the chat, a name not in the account is said", async () => {
    signIn();
    bridge.inject("single-instance://urls", ["ombrelclient://talk?agent=ADA"]);
    await flushPromises();
    expect(connectAgent).not.toHaveBeenCalled();
    loadAgents();
    await flushPromises();
    expect(store.place.value).toMatchObject({ conversation: agent("Ada").url, tool: null });
    expect(bridge.commands().some((c) => c.startsWith("voice"))).toBe(false);

    bridge.inject("single-instance://urls", ["ombrelclient://watch?agent=zed"]);
    await flushPromises();
    expect(toasts.current.value?.text).toBe(
      "zed isn’t one of the Agents in the account Vantor Chat is signed in to.",
    );
  });

  it("watch without a name takes a working agent, else the one opened last on this device", async () => {
    signIn();
    loadAgents();
    localStorage.setItem("a2a.agentMru", JSON.stringify({ [agent("Bo").url]: 5 }));
    bridge.inject("single-instance://urls", ["ombrelclient://watch"]);
    await flushPromises(10);
    expect(store.place.value).toMatchObject({ conversation: agent("Bo").url, tool: "screen" });

    store.replying.value = new Set([agent("Ada").url]);
    clock += 10_000;
    bridge.inject("single-instance://urls", ["ombrelclient://watch"]);
    await flushPromises(10);
    expect(store.place.value).toMatchObject({ conversation: agent("Ada").url, tool: "screen" });
  });

  it("a desktop link brings the window forward and waits as a pending desktop jump", () => {
    bridge.inject("single-instance://urls", ["ombrelclient://desktop?agent=ada"]);
    expect(bridge.commands()).toContain("show_main_window");
    expect(wiring.pendingDesktop.value).toEqual({ agent: "ada", at: clock, source: "link" });
  });

  it("another account drops the first one's keys and open conversations; the same account keeps them", async () => {
    localStorage.setItem("a2a.chat.draft.v1:old", "{}");
    localStorage.setItem("a2a.prefs.v1", "{}");
    signIn();
    loadAgents();
    await store.open(agent("Ada").url);
    expect(localStorage.getItem("a2a.signed-in-before")).toBe("1");

    signIn({ name: "Pat Lee", email: " PAT@example.com" });
    expect(localStorage.getItem("a2a.chat.draft.v1:old")).toBe("{}");
    expect(store.threads.value).toEqual([agent("Ada").url]);

    signIn({ email: "sam@example.com" });
    expect(localStorage.getItem("a2a.chat.draft.v1:old")).toBeNull();
    expect(localStorage.getItem("a2a.prefs.v1")).toBe("{}");
    expect(store.threads.value).toEqual([]);
    expect(store.place.value.conversation).toBeNull();
    expect(bridge.callsOf("disconnect")).toEqual([{ agentId: agent("Ada").url }]);
  });

  it("another account ends a running live voice session with live-end; the same account keeps it", async () => {
    signIn();
    const ops: string[] = [];
    const sockets = socketRig();
    const voice = new VoiceConversation({
      owner: "conversation:chat:ada",
      context: { agent: "Ada" },
      inRoom: false,
      send: () => Promise.resolve(),
      claim: () => Promise.resolve(true),
      answers: new LiveAnswers(() => Promise.resolve({ available: true, engine: "openai" })),
      request: (op) => {
        ops.push(op);
        return Promise.resolve(
          op === "live-session"
            ? { protocol: "cell-v1", websocket_url: "wss://cell.test/live", ticket: "t", session_ref: "r" }
            : {},
        );
      },
      audio: () => ({
        open: () => Promise.resolve(),
        play: () => {},
        finish: () => Promise.resolve(),
        pause: () => {},
        mute: () => {},
        clear: () => {},
        close: () => {},
      }),
      socket: sockets.factory,
      coarseOnly: () => false,
    });
    await voice.start();
    await settle();
    sockets.last().open();

    signIn({ name: "Pat Lee", email: " PAT@example.com" });
    await settle();
    expect(voice.state.value).toBe("loop");
    expect(ops).toEqual(["live-session"]);

    signIn({ email: "sam@example.com" });
    await settle();
    expect(voice.state.value).toBe("idle");
    expect(ops).toEqual(["live-session", "live-end"]);
  });
});
