import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameContext } from "../frame/store";
import { fakeVisibility, flushPromises, installMockBridge } from "../core/testing";
import { dollars, noticeOf, readAllowance } from "./allowance";
import { AUTO_PICK_TTL_MS, forgetAutoPicks, readAutoPick } from "./autoPick";
import { forgetModelNames, loadModelNames } from "./engineLine";
import { AGENT, chatKit, deferred, type ChatKit } from "./chatTestKit";
import { ChatView } from "./ChatView";
import type { ChatThread } from "./records";
import { PROPOSAL_POLL_MS } from "./ModelProposal";

let kits: ChatKit[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-01T10:00:00Z"));
});
afterEach(() => {
  kits.forEach((k) => k.stop());
  kits = [];
  forgetAutoPicks();
  forgetModelNames();
  vi.useRealTimers();
});

const tick = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const budget = (record: Record<string, unknown>) => JSON.stringify(record);
const agentAt = (used: number, limit = 1000) => budget({ limit_credits: limit, used_credits: used });

function show(
  script: (k: ChatKit) => void = () => {},
  agent: Record<string, unknown> = {},
  thread: Partial<ChatThread> = {},
) {
  const k = chatKit({ agent });
  kits.push(k);
  k.bridge.answer("open_console_sheet", null).answer("agent_auto_pick", { auto: false, objective: null });
  script(k);
  k.chat.patch(AGENT, () => thread);
  const view = render(
    <FrameContext.Provider value={k.store}>
      <ChatView agentId={AGENT} />
    </FrameContext.Provider>,
  );
  return { k, view };
}

const notice = () => document.querySelector(".vantor-chat-allowance");

describe("the allowance record", () => {
  it.each<[string, Record<string, unknown>, string | null]>([
    ["a zero limit", { limit_credits: 0, used_credits: 10 }, null],
    ["a used amount that is no number", { limit_credits: 1000, used_credits: "x" }, null],
    ["a used amount that is not finite", { limit: 1000, used: Number.POSITIVE_INFINITY }, null],
    ["the agent at 79 %", { limit: 1000, used: 790 }, null],
    [
      "workspace 85 % with the agent at 90 %",
      { limit_credits: 1000, used_credits: 900, workspace: { limit_credits: 100, used_credits: 85 } },
      "agent-warning",
    ],
    [
      "workspace 90 % with the agent at 50 %",
      { limit_credits: 1000, used_credits: 500, workspace: { limit_credits: 100, used_credits: 90 } },
      "workspace-warning",
    ],
    ["used = limit", { limit_credits: 1000, effective_used: 1000 }, "agent-blocked"],
    ["the agent's blocked flag", { limit_credits: 1000, used_credits: 10, blocked: true }, "agent-blocked"],
    [
      "the workspace blocked before the agent",
      {
        limit_credits: 1000,
        used_credits: 1000,
        workspace: { limit_credits: 100, used_credits: 10, blocked: true },
      },
      "workspace-blocked",
    ],
    [
      "the workspace's own members only",
      { limit_credits: 1000, used_credits: 0, workspace: { limit: 100, used: 100 } },
      null,
    ],
  ])("%s", (_, record, kind) => {
    expect(noticeOf(readAllowance(budget(record)))?.kind ?? null).toBe(kind);
  });

  it("reads nothing from text that is no record", () => {
    expect(readAllowance("not json")).toBeNull();
    expect(noticeOf(readAllowance("[]"))).toBeNull();
    expect(dollars(850)).toBe("$8.50");
  });
});

describe("the allowance notice", () => {
  it("warns with the share, the dollars and the next midnight UTC in local time", async () => {
    show((k) => k.bridge.answer("agent_inference_budget", agentAt(850)));
    await act(() => flushPromises());
    const time = new Intl.DateTimeFormat("en", { hour: "numeric", minute: "2-digit" }).format(
      Date.UTC(2026, 11, 2),
    );
    expect(notice()?.textContent).toContain(
      `Ada has used 85% of today's model allowance ($8.50 of $10.00). It resets at ${time}.`,
    );
    expect(notice()?.className).toContain("is-warning");
  });

  it("leaves the availability banner to a blocked notice", async () => {
    const allowance = { aiAllowance: "agent_daily" };
    show(
      (k) =>
        k.bridge.answer(
          "agent_inference_budget",
          budget({
            limit_credits: 1000,
            used_credits: 1200,
            workspace: { limit_credits: 1000, used_credits: 1200 },
          }),
        ),
      {
        lifecycle: {
          phase: "running",
          readiness: {
            online: true,
            authReady: true,
            transportReady: true,
            turnAdmitted: false,
            ...allowance,
          },
          evidence: { runtimeAdmissionReasonCodes: [] },
          placement: { desiredKind: "mac", currentKind: "mac", generation: 1, hasComputer: true },
        },
      },
      { messages: [{ role: "agent", text: "hi", ts: 1 } as never] },
    );
    await act(() => flushPromises());
    expect(notice()?.textContent).toContain(
      "Your workspace has reached today's model spending limit ($10.00)",
    );
    expect(notice()?.className).toContain("is-danger");
    expect(document.querySelector(".vantor-chat-banner")).toBeNull();
  });

  it("says 100 % for a use beyond the limit in a warning", async () => {
    show((k) =>
      k.bridge.answer(
        "agent_inference_budget",
        budget({
          limit_credits: 1000,
          used_credits: 100,
          workspace: { limit_credits: 100, used_credits: 99.9 },
        }),
      ),
    );
    await act(() => flushPromises());
    expect(notice()?.textContent).toContain("Your workspace has used 100% of today's model spending limit");
  });

  it("polls every 60 s from half the allowance, every 300 s below, and not while hidden", async () => {
    const setVisible = fakeVisibility();
    const { k } = show((k) =>
      k.bridge
        .answerOnce("agent_inference_budget", agentAt(550))
        .answer("agent_inference_budget", agentAt(400)),
    );
    const reads = () => k.bridge.callsOf("agent_inference_budget").length;
    await act(() => flushPromises());
    expect(k.bridge.callsOf("agent_inference_budget")).toEqual([{ agentName: "ada" }]);
    await tick(59_999);
    expect(reads()).toBe(1);
    await tick(1);
    expect(reads()).toBe(2);
    // now at 40 %
    await tick(299_999);
    expect(reads()).toBe(2);
    await tick(1);
    expect(reads()).toBe(3);
    act(() => setVisible(false));
    await tick(900_000);
    expect(reads()).toBe(3);
    act(() => setVisible(true));
    await act(() => flushPromises());
    expect(reads()).toBe(4);
  });

  it("ignores a late answer for the agent shown before", async () => {
    const late = deferred();
    const { k } = show((k) => k.bridge.answerOnce("agent_inference_budget", () => late.promise));
    k.bridge.answer("agent_inference_budget", agentAt(100));
    await act(() => flushPromises());
    // The chat's agent changes to another name in the workspace.
    act(() => {
      k.store.agents.value = [{ ...k.store.agents.value[0]!, name: "bea", displayName: "Bea" }];
    });
    await act(() => flushPromises());
    expect(k.bridge.callsOf("agent_inference_budget")).toEqual([{ agentName: "ada" }, { agentName: "bea" }]);
    late.resolve(agentAt(900));
    await act(() => flushPromises());
    expect(notice()).toBeNull();
  });

  it("hides on a failed read", async () => {
    const { k } = show((k) => k.bridge.answerOnce("agent_inference_budget", agentAt(900)));
    k.bridge.reject("agent_inference_budget", "HTTP 500");
    await act(() => flushPromises());
    expect(notice()).not.toBeNull();
    await tick(60_000);
    expect(notice()).toBeNull();
  });

  it("resets today's allowance after the confirmation; a failure says so", async () => {
    const { k } = show((k) =>
      k.bridge
        .answer("agent_inference_budget", budget({ limit_credits: 1000, used_credits: 1000 }))
        .rejectOnce("reset_agent_inference_budget", "HTTP 500")
        .answer("reset_agent_inference_budget", budget({ limit_credits: 1000, used_credits: 0 })),
    );
    await act(() => flushPromises());
    expect(notice()?.textContent).toContain(
      "Ada has used today's model allowance ($10.00) and is paused until",
    );
    fireEvent.click(screen.getByText("Reset today's allowance"));
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("Reset Ada's allowance for today?");
    expect(dialog.textContent).toContain("Ada can spend up to another $10.00 on models today.");
    const confirm = () =>
      fireEvent.click(
        [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Reset today's allowance")!,
      );
    confirm();
    await act(() => flushPromises());
    expect(screen.getByRole("alert").textContent).toBe("The allowance couldn't be reset. Try again.");
    confirm();
    await act(() => flushPromises());
    expect(k.bridge.callsOf("reset_agent_inference_budget")).toEqual([
      { agentName: "ada" },
      { agentName: "ada" },
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(notice()).toBeNull();
  });

  it("opens the usage settings to change the limit", async () => {
    const { k } = show((k) => k.bridge.answer("agent_inference_budget", agentAt(900)));
    await act(() => flushPromises());
    fireEvent.click(screen.getByText("Change limit"));
    await act(() => flushPromises());
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/settings?section=usage", place: "sheet" },
    ]);
  });
});

describe("the AI connection actions", () => {
  const noAuth = {
    lifecycle: {
      phase: "running",
      readiness: { online: true, authReady: true, transportReady: true, turnAdmitted: false },
      evidence: { runtimeAdmissionReasonCodes: ["runtime_auth_ready_failed"] },
      placement: { desiredKind: "mac", currentKind: "mac", generation: 1, hasComputer: true },
    },
  };
  const connection = (answer: unknown, reject = false) =>
    show((k) => {
      k.bridge.answer("agent_inference_budget", agentAt(0));
      if (reject) k.bridge.reject("agent_ai_connection", answer);
      else k.bridge.answer("agent_ai_connection", JSON.stringify(answer));
    }, noAuth);
  const section = () => document.querySelector(".vantor-chat-state")!;
  const buttons = () => [...section().querySelectorAll("button")].map((b) => b.textContent);

  it.each<[string, unknown, boolean, string | null, string[]]>([
    [
      "cannot be managed",
      "not_manageable",
      true,
      "Ask your workspace owner or admin to choose how Ada thinks.",
      [],
    ],
    ["could not be read", "HTTP 500", true, "Couldn’t check Ada’s AI connection. Try again in a moment.", []],
    ["is managed", { mode: "managed" }, false, null, ["Choose how Ada thinks"]],
    [
      "is signed in",
      { mode: "personal", signed_in: true, sign_in: "claude" },
      false,
      null,
      ["Choose how Ada thinks"],
    ],
    [
      "names no plan",
      { mode: "personal", signed_in: false, sign_in: "other" },
      false,
      null,
      ["Choose how Ada thinks"],
    ],
  ])("when the connection %s", async (_, answer, reject, note, wanted) => {
    const { k } = connection(answer, reject);
    expect(buttons()).toEqual([]);
    await act(() => flushPromises());
    expect(k.bridge.callsOf("agent_ai_connection")).toEqual([{ agentName: "ada" }]);
    expect(buttons()).toEqual(wanted);
    if (note) expect(section().querySelector(".vantor-chat-note")?.textContent).toBe(note);
  });

  it("offers the plan's sign-in, waiting for the computer, and another way", async () => {
    const { k } = connection({
      mode: "personal",
      signed_in: false,
      sign_in: "chatgpt",
      computer_ready: false,
    });
    await act(() => flushPromises());
    const signIn = screen.getByText("Sign in to ChatGPT") as HTMLButtonElement;
    expect(signIn.disabled).toBe(true);
    expect(section().textContent).toContain("You can sign in as soon as Ada’s computer is ready.");
    fireEvent.click(screen.getByText("Choose another way"));
    await act(() => flushPromises());
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/chat?agent=ada&ai=choose", place: "sheet" },
    ]);
  });

  it("signs in from the chat banner once the computer is ready", async () => {
    const { k } = show(
      (k) =>
        k.bridge
          .answer("agent_inference_budget", agentAt(0))
          .answer(
            "agent_ai_connection",
            JSON.stringify({ mode: "personal", sign_in: "claude", computer_ready: true }),
          ),
      noAuth,
      { messages: [{ role: "agent", text: "hi", ts: 1 } as never] },
    );
    await act(() => flushPromises());
    const banner = document.querySelector(".vantor-chat-banner")!;
    fireEvent.click(
      [...banner.querySelectorAll("button")].find((b) => b.textContent === "Sign in to Claude")!,
    );
    await act(() => flushPromises());
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/chat?agent=ada&connect=signin", place: "sheet" },
    ]);
  });
});

describe("the model choice", () => {
  it.each<[unknown, { auto: boolean; objective: string | null }]>([
    [
      { auto: true, objective: "best" },
      { auto: true, objective: "best" },
    ],
    [
      { auto: true, objective: "lowest_cost" },
      { auto: true, objective: "lowest_cost" },
    ],
    [
      { auto: true, objective: "fastest" },
      { auto: true, objective: "balanced" },
    ],
    [
      { auto: false, objective: "best" },
      { auto: false, objective: null },
    ],
    [null, { auto: false, objective: null }],
  ])("reads %j as %j", (answer, pick) => {
    expect(readAutoPick(answer)).toEqual(pick);
  });

  it("shows Auto in the header and the objective in the info card, read again after a minute", async () => {
    const { k, view } = show(
      (k) =>
        k.bridge
          .answer("agent_inference_budget", agentAt(0))
          .answer("agent_auto_pick", { auto: true, objective: "lowest_cost" }),
      { glance: { home: "mac", model: "Model M" } },
    );
    await act(() => flushPromises());
    expect(k.bridge.callsOf("agent_auto_pick")).toEqual([{ agent: "ada" }]);
    expect(document.querySelector(".vantor-chat-model")?.textContent).toBe("Auto: Model M");
    fireEvent.click(document.querySelector(".vantor-chat-identity-button")!);
    expect(screen.getByRole("dialog").textContent).toContain("Model MPicked by Auto to keep costs low");
    vi.setSystemTime(Date.now() + AUTO_PICK_TTL_MS - 1);
    view.rerender(
      <FrameContext.Provider value={k.store}>
        <ChatView agentId={AGENT} />
      </FrameContext.Provider>,
    );
    expect(k.bridge.callsOf("agent_auto_pick").length).toBe(1);
    vi.setSystemTime(Date.now() + 1);
    act(() => {
      fireEvent.click(document.querySelector(".vantor-chat-identity-button")!);
    });
    await act(() => flushPromises());
    expect(k.bridge.callsOf("agent_auto_pick").length).toBe(2);
  });

  it("empties both caches when the account changes", async () => {
    const { k } = show((k) =>
      k.bridge
        .answer("agent_inference_budget", agentAt(0))
        .answer("ai_model_names", { providers: { a: " ", b: "B" }, natives: {}, makers: {} }),
    );
    await act(() => loadModelNames());
    await act(() => flushPromises());
    k.chat.dropAccountState();
    await act(() => loadModelNames());
    expect(k.bridge.callsOf("ai_model_names").length).toBe(2);
    // The header reads the agent's pick again at once.
    act(() => {
      k.store.place.value = { ...k.store.place.value };
    });
    expect(k.bridge.callsOf("agent_auto_pick").length).toBe(2);
  });
});

describe("the model proposal card", () => {
  const ID = "mpr_0123456789abcdef01234567";
  const proposal = (extra: Record<string, unknown> = {}) =>
    JSON.stringify({
      state: "pending",
      actionable: true,
      summary: {
        title: "Move to a newer model",
        facts: ["Faster", "Cheaper"],
        affected_agents: ["Ada", "Bea"],
        other_affected_agents: 2,
        warnings: ["Replies may read differently"],
        action_label: "Switch",
      },
      technical: { from: "m1", to: "m2" },
      ...extra,
    });
  const withCard = (script: (k: ChatKit) => void) =>
    show(
      (k) => {
        k.bridge.answer("agent_inference_budget", agentAt(0));
        script(k);
      },
      {},
      {
        messages: [
          { role: "agent", text: "Here is an offer", ts: 1, modelActions: [{ proposal_id: ID }] } as never,
        ],
      },
    );
  const card = () => document.querySelector(".vantor-chat-proposal")!;

  it("loads, then shows the offer with its texts and buttons", async () => {
    const { k } = withCard((k) => k.bridge.answer("model_proposal", proposal()));
    expect(card().textContent).toBe("ModelLoading…");
    await act(() => flushPromises());
    expect(k.bridge.callsOf("model_proposal")).toEqual([{ proposalId: ID, surface: "direct" }]);
    const text = card().textContent;
    expect(text).toContain("Move to a newer model");
    expect(text).toContain("Faster · Cheaper");
    expect(text).toContain("Affects Ada and Bea and 2 more.");
    expect(text).toContain("Replies may read differently");
    expect(text).toContain("Technical details");
    expect(screen.getByText("Not now")).toBeTruthy();
  });

  it("says when the offer cannot be read", async () => {
    withCard((k) => k.bridge.reject("model_proposal", "HTTP 404"));
    await act(() => flushPromises());
    expect(card().textContent).toBe("ModelI couldn’t load this offer. It may be for a different workspace.");
  });

  it.each<[Record<string, unknown>, boolean]>([
    [{ state: "accepted", status: { state: "running" } }, false],
    [{ state: "accepted", status: { state: "queued" } }, true],
    [{ state: "executing" }, true],
    [{ state: "pending" }, false],
  ])("re-reads every 3 s while it executes: %j", async (extra, again) => {
    const { k } = withCard((k) =>
      k.bridge.answer("model_proposal", proposal({ actionable: false, ...extra })),
    );
    await act(() => flushPromises());
    await tick(PROPOSAL_POLL_MS * 2);
    expect(k.bridge.callsOf("model_proposal").length).toBe(again ? 3 : 1);
    expect(card().textContent?.includes("Working on it…")).toBe(again);
  });

  it.each([
    ["room", "Open a direct chat with this Agent to do this."],
    ["needs_admin", "A workspace Owner or Admin can do this."],
    ["support_view", "Only someone signed in to this workspace can do this."],
    ["expired", "This offer expired. Ask again and I’ll make a new one."],
    ["dismissed", "You chose not now."],
  ])("names why it cannot be decided: %s", async (reason, text) => {
    withCard((k) =>
      k.bridge.answer("model_proposal", proposal({ actionable: false, blocked_reason: reason })),
    );
    await act(() => flushPromises());
    expect(card().textContent).toContain(text);
    expect(screen.queryByText("Not now")).toBeNull();
  });

  it("says Affects without a count when no one else is", async () => {
    withCard((k) =>
      k.bridge.answer(
        "model_proposal",
        proposal({ summary: { title: "T", affected_agents: ["Ada"], other_affected_agents: 1 } }),
      ),
    );
    await act(() => flushPromises());
    expect(card().textContent).toContain("Affects Ada and 1 more.");
  });

  it("decides: a failure shows its text and re-reads; the answer replaces the card", async () => {
    const { k } = withCard((k) =>
      k.bridge
        .answer("model_proposal", proposal())
        .rejectOnce("decide_model_proposal", "proposal.conflict: This offer changed. Look again.")
        .answer(
          "decide_model_proposal",
          proposal({ state: "accepted", actionable: false, status: { state: "done", text: "Switched" } }),
        ),
    );
    await act(() => flushPromises());
    fireEvent.click(screen.getByText("Switch"));
    expect(screen.getByText("Working…")).toBeTruthy();
    await act(() => flushPromises());
    expect(screen.getByRole("alert").textContent).toBe("This offer changed. Look again.");
    expect(k.bridge.callsOf("model_proposal").length).toBe(2);
    fireEvent.click(screen.getByText("Switch"));
    await act(() => flushPromises());
    expect(k.bridge.callsOf("decide_model_proposal")).toEqual([
      { proposalId: ID, decision: "accept", surface: "direct" },
      { proposalId: ID, decision: "accept", surface: "direct" },
    ]);
    expect(card().className).toContain("is-success");
    expect(card().textContent).toContain("Switched");
  });
});

describe("the admin flag", () => {
  it("follows the chat context until a role answers", async () => {
    const bridge = installMockBridge();
    const k = chatKit({ bridge });
    kits.push(k);
    bridge.answerOnce("chat_context_read", { workspace_admin: true, pool_scheduler: false, hosts: [] });
    k.store.readChatContext();
    await flushPromises();
    expect(k.store.admin.value).toBe(true);
    bridge.answer("workspace_role", "member");
    k.store.askRole();
    await flushPromises();
    expect(k.store.admin.value).toBe(false);
    expect(k.store.workspaceAdmin.value).toBe(true);
    bridge.answer("chat_context_read", { workspace_admin: false });
    bridge.answer("workspace_role", null);
    k.store.askRole();
    k.store.readChatContext();
    await flushPromises();
    expect(k.store.admin.value).toBe(false);
  });
});
