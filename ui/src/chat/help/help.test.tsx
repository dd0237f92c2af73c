import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AGENT, chatKit, type ChatKit } from "../chatTestKit";
import { flushPromises } from "../../core/testing";
import { FrameContext } from "../../frame/store";
import { ChatView } from "../ChatView";
import type { ChatEntry } from "../records";
import { resetSetupCaches } from "../../setup/requests";
import { recordOutcome, setupKey } from "../../setup/storage";
import { actionClass, consolePathOf, isReady, readStatuses, type CapabilityStatus } from "./capabilities";
import { helpText, helpTitle, HelpCard, type HelpFacts } from "./HelpCard";

function status(over: Partial<CapabilityStatus> = {}, action: Partial<CapabilityStatus["action"]> = {}) {
  return {
    id: "web-search",
    label: "Web search",
    detail: "Searches the web for you.",
    remediation: "Ask an admin.",
    effective: false,
    primaryState: "needs_setup",
    blockers: [],
    ...over,
    action: {
      kind: "open_settings",
      surface: "agent_abilities",
      settingKey: "",
      settingControl: "",
      callerCanAct: null,
      setupOwner: "",
      temporaryGrantSupported: false,
      provider: "",
      ...action,
    },
  } satisfies CapabilityStatus;
}

const DISABLED = { blockers: ["policy_disabled"] };

describe("capability statuses", () => {
  it.each([
    ["effective", { effective: true }, false, true],
    ["ready", { primaryState: "ready" }, false, true],
    ["available_unverified", { primaryState: "available_unverified" }, false, true],
    ["degraded", { primaryState: "degraded" }, false, true],
    ["needs_setup", {}, false, false],
    ["effective but the read failed", { effective: true }, true, false],
    ["degraded but the read failed", { primaryState: "degraded" }, true, false],
  ])("%s", (_, over, failed, ready) => {
    expect(isReady(status(over), failed)).toBe(ready);
  });

  it("reads the service's JSON text, and an answer without statuses as none", () => {
    const [s] = readStatuses(
      JSON.stringify({
        capability_statuses: [
          {
            id: "web-search",
            effective: false,
            blockers: [{ code: "policy_disabled" }, "odd"],
            action: { surface: "agent_abilities", setting_key: " web_search ", caller_can_act: false },
          },
          { label: "no id" },
        ],
      }),
    );
    expect(s).toMatchObject({
      id: "web-search",
      blockers: ["policy_disabled"],
      action: { settingKey: "web_search", callerCanAct: false },
    });
    expect(readStatuses('{"agent":"demo","capabilities":["chat"]}')).toEqual([]);
    expect(() => readStatuses("not json")).toThrow();
  });

  it.each([
    ["agent_desktop", {}, {}, "desktop"],
    ["agent_health", {}, {}, "health"],
    ["credits", {}, {}, "credits"],
    ["agent_email_phone", {}, {}, "email_phone"],
    ["models", {}, {}, "add_model"],
    ["coding", {}, {}, "coding"],
    ["workspace_connections", { id: "image-gen" }, {}, "provider_key"],
    ["workspace_connections", { id: "video-gen" }, {}, "provider_key"],
    ["workspace_connections", { id: "github" }, {}, "connect"],
    ["communication_accounts", DISABLED, { settingKey: "slack" }, "turn_on"],
    ["communication_accounts", { ...DISABLED, effective: true }, { settingKey: "slack" }, "connect"],
    ["communication_accounts", DISABLED, {}, "connect"],
    ["agent_abilities", DISABLED, { settingKey: "web_search" }, "turn_on"],
    ["agent_abilities", DISABLED, { settingKey: "web_search", settingControl: "choice" }, "settings"],
    ["agent_abilities", { ...DISABLED, effective: true }, { settingKey: "web_search" }, "settings"],
    ["agent_abilities", {}, { settingKey: "web_search" }, "settings"],
    ["agent_behavior", {}, {}, "settings"],
    ["agent_memory", {}, {}, "settings"],
    ["something_new", {}, {}, "none"],
  ])("surface %s %j %j is the %s class", (surface, over, action, cls) => {
    expect(actionClass(status(over, { surface, ...action }))).toBe(cls);
  });

  const agent = "/agents/ada%20%2F%20b";
  it.each([
    [
      "agent_health",
      {},
      {},
      "view",
      `${agent}?tab=customize&section=hosting&capability=web-search&intent=view&surface=agent_health`,
    ],
    ["credits", {}, {}, "view", "/settings?section=billing"],
    [
      "agent_email_phone",
      { id: "email" },
      {},
      "view",
      `${agent}?tab=customize&section=summary&capability=email&intent=view&surface=agent_email_phone#email-and-phone`,
    ],
    ["models", {}, {}, "view", "/models?add=1"],
    ["coding", {}, {}, "view", `${agent}?profile=apps&setting=capabilities.coding_apps_enabled`],
    [
      "workspace_connections",
      { id: "image-gen" },
      { provider: "together" },
      "view",
      "/settings?section=apps&app=providers#model-provider-together",
    ],
    [
      "workspace_connections",
      { id: "video-gen" },
      { provider: "openai" },
      "view",
      "/settings?section=apps&app=providers#model-provider-google",
    ],
    [
      "workspace_connections",
      { id: "microsoft-teams" },
      {},
      "enable",
      "/settings?section=apps&app=microsoft365&capability=microsoft-teams&intent=enable",
    ],
    [
      "workspace_connections",
      { id: "notion" },
      {},
      "view",
      "/settings?section=apps&capability=notion&intent=view",
    ],
    ["communication_accounts", { id: "slack" }, {}, "view", "/chat?agent=ada+%2F+b&setup=slack"],
    ["communication_accounts", { id: "collaboration" }, {}, "view", "/chat?agent=ada+%2F+b&setup=choose"],
    [
      "communication_accounts",
      { id: "slack" },
      { settingKey: "slack" },
      "enable",
      `${agent}?tab=customize&section=abilities&capability=slack&setting=slack&intent=enable&surface=communication_accounts`,
    ],
    [
      "agent_abilities",
      {},
      { settingKey: "web_search" },
      "enable",
      `${agent}?tab=customize&section=abilities&capability=web-search&setting=web_search&intent=enable&surface=agent_abilities`,
    ],
    [
      "agent_behavior",
      {},
      {},
      "view",
      `${agent}?tab=customize&section=style&capability=web-search&intent=view&surface=agent_behavior`,
    ],
    [
      "agent_memory",
      {},
      {},
      "view",
      `${agent}?tab=customize&section=memory&capability=web-search&intent=view&surface=agent_memory`,
    ],
  ] as const)("the console path of %s %j %j (%s)", (surface, over, action, intent, path) => {
    expect(consolePathOf("ada / b", status(over, { surface, ...action }), intent)).toBe(path);
  });

  it("opens no page for a name that would leave the agent's page", () => {
    expect(consolePathOf("..", status(), "view")).toBeNull();
  });
});

const card = (capabilityId: string) => ({
  capabilityId,
  agent: "",
  originContextId: "",
  originMessageId: "",
});

describe("the card's words", () => {
  it.each<[string, HelpFacts, string, string]>([
    [
      "loading, known provider",
      { card: card("slack"), failed: false, status: null },
      "Connect Slack",
      "Checking your connection and access…",
    ],
    [
      "failed read",
      { card: card("web-search"), failed: true, status: null },
      "One more step",
      "I couldn’t check the current status. Try checking again.",
    ],
    [
      "ready by provider",
      { card: card("google-meet"), failed: false, status: status({ id: "google-meet", effective: true }) },
      "Google Meet is ready",
      "You can continue the request you made before setup.",
    ],
    [
      "ready by label",
      { card: card("web-search"), failed: false, status: status({ primaryState: "degraded" }) },
      "Web search is ready",
      "You can continue the request you made before setup.",
    ],
    [
      "ready without a name",
      { card: card("x"), failed: false, status: status({ id: "x", label: "", effective: true }) },
      "This connection is ready",
      "You can continue the request you made before setup.",
    ],
    [
      "connect a known provider",
      {
        card: card("slack"),
        failed: false,
        status: status({ id: "slack" }, { surface: "communication_accounts" }),
      },
      "Connect Slack",
      "I can help you connect Slack here, one step at a time.",
    ],
    [
      "collaboration",
      {
        card: card("collaboration"),
        failed: false,
        status: status({ id: "collaboration" }, { surface: "workspace_connections" }),
      },
      "Connect your workplace app",
      "I can help you connect this here, one step at a time.",
    ],
    [
      "open models",
      {
        card: card("own-model"),
        failed: false,
        status: status({ id: "own-model" }, { kind: "open_models", surface: "models" }),
      },
      "Add a model of your own",
      "Searches the web for you.",
    ],
    [
      "policy-disabled",
      { card: card("web-search"), failed: false, status: status(DISABLED, { settingKey: "web_search" }) },
      "Web search",
      "This ability needs to be enabled before the Agent can use it.",
    ],
    [
      "nothing known",
      { card: card("x"), failed: false, status: status({ id: "x", label: "", detail: "" }) },
      "One more step",
      "There’s one setup step to finish before we can continue.",
    ],
  ])("%s", (_, facts, title, text) => {
    expect(helpTitle(facts)).toBe(title);
    expect(helpText(facts)).toBe(text);
  });
});

// ---- the card in a chat

const ORIGIN = "m-1";
const RAW = (id: string, extra: Record<string, unknown> = {}) => ({
  capability_id: id,
  agent: null,
  origin_context_id: "ctx-1",
  origin_message_id: ORIGIN,
  ...extra,
});
const answer = (...list: unknown[]) =>
  JSON.stringify({
    capability_statuses: list.map((s) => {
      const x = s as CapabilityStatus;
      return {
        id: x.id,
        label: x.label,
        detail: x.detail,
        remediation: x.remediation,
        effective: x.effective,
        primary_state: x.primaryState,
        blockers: x.blockers.map((code) => ({ code })),
        action: {
          kind: x.action.kind,
          surface: x.action.surface,
          setting_key: x.action.settingKey,
          setting_control: x.action.settingControl,
          caller_can_act: x.action.callerCanAct ?? undefined,
          setup_owner: x.action.setupOwner,
          temporary_grant_supported: x.action.temporaryGrantSupported,
          provider: x.action.provider,
        },
      };
    }),
  });

let k: ChatKit;
beforeEach(() => {
  sessionStorage.clear();
  resetSetupCaches();
  k = chatKit();
  k.chat.patch(AGENT, () => ({
    contextId: "ctx-1",
    messages: [
      { role: "user", text: "Search the news", ts: 1, originMessageId: ORIGIN },
      { role: "agent", text: "I need web search first.", ts: 2, originMessageId: ORIGIN },
    ],
  }));
  k.bridge.answer("open_console_sheet", null).answer("send_message_stream", () => new Promise(() => {}));
});
afterEach(() => {
  cleanup();
  k.stop();
});

async function show(raw = RAW("web-search")) {
  render(
    <FrameContext.Provider value={k.store}>
      <HelpCard raw={raw} agentId={AGENT} fleetName="ada" rowOrigin={ORIGIN} />
    </FrameContext.Provider>,
  );
  await act(() => flushPromises(10));
}
const click = async (name: string) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await act(() => flushPromises(10));
};

describe("the help card", () => {
  it("reads the statuses of the card's agent, else the chat's", async () => {
    k.bridge.answer("agent_capabilities", answer(status({ effective: true })));
    await show(RAW("web-search", { agent: "bob" }));
    cleanup();
    await show();
    expect(k.bridge.callsOf("agent_capabilities")).toEqual([{ agentName: "bob" }, { agentName: "ada" }]);
  });

  it("continues a degraded ability's request with its origin, only in its own context", async () => {
    k.bridge.answer("agent_capabilities", answer(status({ primaryState: "degraded" })));
    for (const other of [{ origin_context_id: "ctx-other" }, { origin_message_id: "m-other" }]) {
      await show(RAW("web-search", other));
      await click("Continue original request");
      cleanup();
    }
    expect(k.bridge.callsOf("agent_capabilities")).toHaveLength(4);
    expect(k.bridge.callsOf("send_message_stream")).toHaveLength(0);

    await show();
    expect(document.querySelector(".vantor-help-card")?.classList.contains("is-success")).toBe(true);
    screen.getByRole("heading", { name: "Web search is ready" });
    expect(screen.queryByRole("button", { name: "Check again" })).toBeNull();
    await click("Continue original request");
    const sent = k.bridge.callsOf("send_message_stream") as Array<Record<string, unknown>>;
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ text: "Search the news", originMessageId: ORIGIN, contextId: "ctx-1" });
    expect(k.thread().messages.filter((m) => m.role === "user")).toHaveLength(1);
  });

  it("does not continue once the re-read finds the ability not ready", async () => {
    k.bridge.answerOnce("agent_capabilities", answer(status({ effective: true })));
    k.bridge.answer("agent_capabilities", answer(status()));
    await show();
    await click("Continue original request");
    expect(k.bridge.callsOf("send_message_stream")).toHaveLength(0);
    screen.getByRole("button", { name: "Check again" });
  });

  it("turns an ability on after the confirmation and reads the statuses afresh", async () => {
    const off = status(DISABLED, { settingKey: "web_search" });
    k.bridge.answerOnce("agent_capabilities", answer(off));
    k.bridge.answer("agent_capabilities", answer(status({ effective: true }, { settingKey: "web_search" })));
    k.bridge.answer("agent_ability_enable", { effective: true });
    await show();
    screen.getByText("This ability needs to be enabled before the Agent can use it.");
    await click("Turn on");
    const dialog = screen.getByRole("dialog", { name: "Turn on Web search for this Agent?" });
    expect(dialog.querySelector("p")?.textContent).toBe("Searches the web for you.");
    fireEvent.click(screen.getAllByRole("button", { name: "Turn on" }).at(-1)!);
    await act(() => flushPromises(10));
    expect(k.bridge.callsOf("agent_ability_enable")).toEqual([
      { agentName: "ada", settingKey: "web_search", capabilityId: "web-search" },
    ]);
    expect(k.bridge.callsOf("agent_capabilities")).toHaveLength(2);
    screen.getByRole("heading", { name: "Web search is ready" });
    screen.getByRole("button", { name: "Continue original request" });
  });

  it.each([
    ["session_expired", "Your session expired. Sign in again.", 0],
    ["not_allowed", null, 1],
  ])("a turn-on failing with %s", async (error, sentence, pages) => {
    k.bridge.answer("agent_capabilities", answer(status(DISABLED, { settingKey: "web_search" })));
    k.bridge.reject("agent_ability_enable", error);
    await show();
    await click("Turn on");
    fireEvent.click(screen.getAllByRole("button", { name: "Turn on" }).at(-1)!);
    await act(() => flushPromises(10));
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(sentence);
    const opened = k.bridge.callsOf("open_console_sheet") as Array<{ path: string }>;
    expect(opened).toHaveLength(pages);
    if (pages)
      expect(opened[0]!.path).toBe(
        "/agents/ada?tab=customize&section=abilities&capability=web-search&setting=web_search&intent=enable&surface=agent_abilities",
      );
  });

  it("shows the not-found variant for a capability the agent does not list", async () => {
    k.bridge.answer("agent_capabilities", answer(status()));
    await show(RAW("teleport"));
    screen.getByRole("heading", { name: "I couldn’t find this ability" });
    await click("Open abilities");
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/agents/ada?tab=customize&section=abilities&intent=view", place: "sheet" },
    ]);
    // The sheet closed: the card reads again.
    expect(k.bridge.callsOf("agent_capabilities")).toHaveLength(2);
  });

  it("says a read failed, keeps its step disabled, and checks again", async () => {
    k.bridge.rejectOnce("agent_capabilities", "HTTP 502: bad gateway");
    k.bridge.answer(
      "agent_capabilities",
      answer(status({ id: "slack" }, { surface: "communication_accounts" })),
    );
    await show(RAW("slack"));
    screen.getByText("I couldn’t check the current status. Try checking again.");
    expect(
      (screen.getByRole("button", { name: "Connect Slack together" }) as HTMLButtonElement).disabled,
    ).toBe(true);
    await click("Check again");
    screen.getByText("I can help you connect Slack here, one step at a time.");
    expect(
      (screen.getByRole("button", { name: "Connect Slack together" }) as HTMLButtonElement).disabled,
    ).toBe(false);
  });

  it("names who must act when the person may not, and offers no step", async () => {
    k.bridge.answer(
      "agent_capabilities",
      answer(
        status(DISABLED, { settingKey: "web_search", callerCanAct: false, setupOwner: "workspace_admin" }),
      ),
    );
    await show();
    screen.getByText("A workspace Owner or Admin must save the change.");
    expect(screen.queryByRole("button", { name: "Turn on" })).toBeNull();
    screen.getByText("One-time action approval cannot turn on a disabled ability.");
  });

  it("starts the chat's setup with the card as its invitation, then hides the card", async () => {
    k.bridge
      .answer("agent_capabilities", answer(status({ id: "slack" }, { surface: "workspace_connections" })))
      .answer("connection_request", { integrations: [] });
    await show(RAW("slack"));
    await click("Connect Slack together");
    const flow = k.store.setup.flowOf(AGENT)!;
    expect(flow.state.peek().target).toEqual({ provider: "slack", kind: "workspace" });
    expect(k.store.setup.flows.peek().get(AGENT)?.invitations).toEqual([`${ORIGIN}:slack`]);
    expect(document.querySelector(".vantor-help-card")).toBeNull();
  });

  describe("after its setup ran", () => {
    const SCOPE = `${encodeURIComponent("https://coord.test")}|pat@example.com`;
    const record = (outcome: "finished" | "cancelled", invitations: string[]) =>
      recordOutcome(setupKey(SCOPE, "ada", "ctx-1"), {
        target: { provider: "slack", kind: "account" },
        outcome,
        invitations,
      });
    const mine = `${ORIGIN}:slack`;

    it.each([
      ["finished", [mine], "Slack setup finished", true],
      ["cancelled", [mine], "Slack setup cancelled", true],
      ["finished", [mine, "m-2:slack"], "Earlier setup invitation", false],
    ] as const)("%s with %j shows %s", async (outcome, invitations, words, again) => {
      k.bridge.answer("agent_capabilities", answer(status({ id: "slack" })));
      record(outcome, [...invitations]);
      await show(RAW("slack"));
      screen.getByRole("region", { name: "Slack setup history" });
      screen.getByText(words);
      expect(screen.queryByRole("button", { name: "Start again" }) !== null).toBe(again);
      expect(k.bridge.callsOf("agent_capabilities")).toHaveLength(0);
      if (!again) return;
      await click("Start again");
      expect(k.store.setup.flowOf(AGENT)?.state.peek().target).toEqual({
        provider: "slack",
        kind: "account",
      });
    });
  });
});

describe("the live turn", () => {
  it("carries the help cards while it streams, one per capability", async () => {
    const { applyStreamEvent } = await import("../merge");
    const { emptyExtras } = await import("../records");
    const extras = emptyExtras();
    const event = (id: string, origin: string) => ({
      msg: { type: "capability_help", card: RAW(id, { origin_message_id: origin }) },
      taskId: "t-1",
      resume: false,
      extras,
      now: 0,
      cardName: "Ada",
    });
    const th = { ...k.thread(), streaming: true };
    applyStreamEvent(th, event("slack", "m-1"));
    const change = applyStreamEvent(th, event("slack", "m-2"));
    expect(change?.liveCapabilityHelp).toEqual([RAW("slack", { origin_message_id: "m-2" })]);
    expect(extras.capabilityHelp).toHaveLength(1);
    expect(applyStreamEvent({ ...th, streaming: false }, event("zoom", "m-1"))).toBeNull();
  });
});

describe("Google through the service's own sign-in", () => {
  const google = status(
    { id: "google-workspace", label: "Google Workspace", detail: "" },
    { surface: "communication_accounts" },
  );
  const opened = () => (k.bridge.callsOf("open_console_sheet") as Array<{ path: string }>).map((c) => c.path);

  it("explains itself and opens the agent's Email & phone page or its accounts, with no setup", async () => {
    k.bridge
      .answer("agent_capabilities", answer(google))
      .answer("connection_request", { effective_source: "vantorlabs" });
    await show(RAW("google-workspace"));
    expect(k.bridge.callsOf("connection_request")).toEqual([
      { path: "/me/google-oauth-app", method: "GET", body: null },
    ]);
    screen.getByText(/through Vantor’s own sign-in, so there’s no setup to do here/);
    expect(screen.queryByRole("button", { name: "Connect Google Workspace together" })).toBeNull();
    await click("Open Email & phone");
    await click("Open Accounts settings");
    expect(opened()).toEqual([
      "/agents/ada?tab=customize&section=summary&capability=google-workspace&intent=view&surface=communication_accounts#email-and-phone",
      "/agents/ada?tab=customize&section=abilities&capability=google-workspace&intent=view&surface=communication_accounts",
    ]);
  });

  it.each([{ effective_source: "customer" }, { source: "none" }])(
    "keeps the setup in the chat when the workspace's app is %j",
    async (app) => {
      k.bridge.answer("agent_capabilities", answer(google)).answer("connection_request", app);
      await show(RAW("google-workspace"));
      screen.getByRole("button", { name: "Connect Google Workspace together" });
      expect(screen.queryByRole("button", { name: "Open Accounts settings" })).toBeNull();
    },
  );

  it("keeps the setup when the app's source cannot be read", async () => {
    k.bridge.answer("agent_capabilities", answer(google)).reject("connection_request", "HTTP 502");
    await show(RAW("google-workspace"));
    screen.getByRole("button", { name: "Connect Google Workspace together" });
  });

  it("routes the accounts surface to the Email & phone page only for Google's own sign-in", () => {
    expect(consolePathOf("ada", google, "view", true)).toMatch(/#email-and-phone$/);
    expect(consolePathOf("ada", google, "view", false)).toBe("/chat?agent=ada&setup=google");
    const slack = { ...google, id: "slack" };
    expect(consolePathOf("ada", slack, "view", true)).toBe("/chat?agent=ada&setup=slack");
  });
});

describe("About this connection", () => {
  it("lists the workspace catalogue's connector for the capability", async () => {
    const github = status(
      { id: "github", label: "GitHub" },
      { surface: "agent_abilities", provider: "github" },
    );
    k.bridge.answer("agent_capabilities", answer(github)).answer("connection_request", {
      connectors: [
        { id: "slack", name: "Slack" },
        { id: "github", name: "GitHub", description: "Code and pull requests.", auth: "oauth", scopes: 3 },
      ],
    });
    await show(RAW("github"));
    const about = screen.getByText("About this connection").parentElement as HTMLDetailsElement;
    about.open = true;
    fireEvent(about, new Event("toggle"));
    await act(() => flushPromises(10));
    expect(k.bridge.callsOf("connection_request")).toEqual([
      { path: "/me/connectors", method: "GET", body: null },
    ]);
    const facts = [...about.querySelectorAll("dt")].map((dt) => [
      dt.textContent,
      dt.nextElementSibling?.textContent,
    ]);
    expect(facts).toEqual([
      ["Name", "GitHub"],
      ["Provider", "github"],
      ["auth", "oauth"],
      ["scopes", "3"],
    ]);
    within(about).getByText("Code and pull requests.");
  });
});

describe("in the chat", () => {
  const web = (over: Partial<CapabilityStatus> = {}) => answer(status(over));
  function showChat(messages: ChatEntry[]) {
    k.chat.patch(AGENT, () => ({ contextId: "ctx-1", messages }));
    render(
      <FrameContext.Provider value={k.store}>
        <ChatView agentId={AGENT} />
      </FrameContext.Provider>,
    );
  }
  const asked: ChatEntry = { role: "user", text: "Search the news", ts: 1, originMessageId: ORIGIN };
  const reply = (text: string, ts: number): ChatEntry => ({
    role: "agent",
    text,
    ts,
    originMessageId: ORIGIN,
    capabilityHelp: [RAW("web-search")],
  });
  const needsYou = () => k.store.agentRoster.rowOf(AGENT)?.needsYou;

  it("continues from the newest reply's card only, and only once", async () => {
    k.bridge.answer("agent_capabilities", web({ effective: true }));
    showChat([asked, reply("I need web search first.", 2), asked, reply("Still no web search.", 4)]);
    await act(() => flushPromises(10));
    const cards = document.querySelectorAll(".vantor-help-card");
    expect(cards).toHaveLength(2);
    expect(
      within(cards[0] as HTMLElement).queryByRole("button", { name: "Continue original request" }),
    ).toBeNull();
    expect(cards[0]!.textContent).not.toContain("You can continue the request");
    await click("Continue original request");
    expect(k.bridge.callsOf("send_message_stream")).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "Continue original request" })).toBeNull();
  });

  it("counts on the roster only the cards that still need the person", async () => {
    k.bridge.answerOnce("agent_capabilities", web());
    k.bridge.answer("agent_capabilities", web({ effective: true }));
    showChat([asked, reply("I need web search first.", 2)]);
    expect(needsYou()).toBe(1);
    await act(() => flushPromises(10));
    expect(needsYou()).toBe(1);
    await click("Check again");
    screen.getByRole("heading", { name: "Web search is ready" });
    expect(needsYou()).toBe(0);
    expect(k.store.agentRoster.rowOf(AGENT)?.status.sentence).not.toBe("Needs you · 1");
  });
});
