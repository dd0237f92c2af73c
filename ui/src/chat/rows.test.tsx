import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameContext } from "../frame/store";
import { flushPromises } from "../core/testing";
import { AGENT, chatKit, deferred, type ChatKit } from "./chatTestKit";
import { ChatView } from "./ChatView";
import { loadMarkdown } from "./markdown";
import type { ChatEntry } from "./records";
import { drawnRows, isStoppedReply, quoteIntoDraft, rowKey, startsDay } from "./rows";
import { visibleRange } from "./Transcript";
import { strongerLabel } from "./AboutReply";

const NOW = new Date("2026-12-01T10:00:00Z");
const ts = NOW.getTime() / 1000;
const user = (text: string, extra: Partial<ChatEntry> = {}): ChatEntry => ({
  role: "user",
  text,
  ts,
  ...extra,
});
const agent = (text: string, extra: Partial<ChatEntry> = {}): ChatEntry => ({
  role: "agent",
  text,
  ts,
  ...extra,
});

let kits: ChatKit[] = [];
beforeAll(() => loadMarkdown());
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  kits.forEach((k) => k.stop());
  kits = [];
  vi.useRealTimers();
});

function show(messages: ChatEntry[]): ChatKit {
  const k = chatKit();
  kits.push(k);
  k.chat.patch(AGENT, () => ({ messages }));
  render(
    <FrameContext.Provider value={k.store}>
      <ChatView agentId={AGENT} />
    </FrameContext.Provider>,
  );
  return k;
}

describe("the stopped pattern", () => {
  it.each([
    ["Failure in MCP tool execution: context canceled", "canceled", true],
    ["failure in mcp tool execution:context cancelled.", "cancelled", true],
    ["FAILURE IN MCP TOOL EXECUTION:\n  CONTEXT CANCELED!", "aborted", true],
    ["Failure in MCP tool execution: context cancelled", "completed", false],
    ["Failure in MCP tool execution: context canceled by peer", "canceled", false],
    ["Failure in MCP tool execution: context cancel", "canceled", false],
  ])("%j in state %s is stopped: %s", (text, state, stopped) => {
    expect(isStoppedReply(agent(text, { state }))).toBe(stopped);
  });

  it("collapses a stopped reply under its own summary with the raw text inside", () => {
    show([user("go"), agent("Failure in MCP tool execution: context cancelled.", { state: "cancelled" })]);
    const summary = screen.getByText("This reply was stopped");
    expect(summary.tagName).toBe("SUMMARY");
    expect((summary.parentElement as HTMLDetailsElement).open).toBe(false);
    expect(summary.parentElement?.textContent).toContain("context cancelled.");
    expect(screen.getByText(/Response stopped\./).textContent).toContain("send a message to continue.");
  });
});

describe("row kinds", () => {
  it("draws setup cards collapsed, notices as pills, spoken and attached messages marked", () => {
    show([
      user("Setup card: chose the Mac mini"),
      user("(stored secret: wifi)", { notice: true, secretNotice: true }),
      user("hello there", { spoken: true, attachments: ["plan.pdf"] }),
    ]);
    const setup = screen.getByText("Setup continued");
    expect(setup.parentElement?.textContent).toBe("Setup continuedchose the Mac mini");
    expect(screen.getByRole("note").textContent).toBe("🔒 (stored secret: wifi)");
    expect(screen.getByText("Said aloud")).toBeTruthy();
    expect(screen.getByText(/plan\.pdf/)).toBeTruthy();
  });

  it("gives error rows their sentence and the raw text under Details; resting and moving codes are muted", () => {
    show([
      user("hi"),
      agent("agent moved mid-turn (gen 4)", { error: true, errorCode: "agent_moving_resend" }),
      agent("HTTP 418: teapot", { error: true }),
      agent("resting", { error: true, errorCode: "agent_resting" }),
    ]);
    expect(
      screen.getByText("Ada is moving to another computer. Please send this again once it’s there."),
    ).toBeTruthy();
    const rows = document.querySelectorAll(".vantor-chat-row.is-agent");
    expect(rows[0]?.classList.contains("is-error")).toBe(true);
    expect(rows[0]?.querySelector("details")?.textContent).toBe("Detailsagent moved mid-turn (gen 4)");
    expect(rows[1]?.classList.contains("is-error")).toBe(true);
    expect(rows[2]?.classList.contains("is-muted")).toBe(true);
  });

  it("shows the partner badge for owner-visible engines and a second-answer mark", () => {
    show([
      agent("one", {
        engine: { trust_class: "owner-visible", provider_label: "Northwind" },
        secondAnswer: true,
      }),
      agent("two", { engine: { trust_class: "owner-visible" } }),
      agent("three", { engine: { trust_class: "private" } }),
    ]);
    expect(screen.getByText("Northwind’s computer")).toBeTruthy();
    expect(screen.getByText("A partner’s computer")).toBeTruthy();
    expect(document.querySelectorAll(".vantor-chat-partner").length).toBe(2);
    expect(screen.getByText("Second answer")).toBeTruthy();
  });

  it("renders agent text as Markdown and keeps user text plain", () => {
    show([user("**not bold**"), agent("**bold**")]);
    expect(document.querySelector(".is-agent strong")?.textContent).toBe("bold");
    expect(document.querySelector(".is-user strong")).toBeNull();
  });
});

describe("the error code table", () => {
  it.each([
    ["agent_moving", "Ada is moving to another computer."],
    ["agent_moving_resend", "Ada is moving to another computer. Please send this again once it’s there."],
    [
      "agent_restart",
      "Ada restarted, so this was interrupted. If it doesn’t continue on its own, send it again.",
    ],
    ["agent_resting", "Ada is resting or waking up. Your message will go through as soon as it’s ready."],
    ["agent_updating", "Ada is installing an update. Your message will go through as soon as that’s done."],
    [
      "agent_waking",
      "Ada was asleep and is taking longer than usual to wake up, so they didn’t get this message. Try again in a moment.",
    ],
    [
      "agent_waking_after_send",
      "Ada was waking up when your message arrived, and Vantor couldn’t confirm they got it. Wait for their reply before you send it again.",
    ],
    ["canceled", "This reply was stopped."],
    [
      "cell_route_unavailable",
      "The connection to your workspace was interrupted. Reconnect before continuing this conversation.",
    ],
    [
      "delivery_interrupted",
      "The connection was interrupted. Your Agent may still be working. Vantor will check for its reply; your message has not been sent again.",
    ],
    [
      "runtime_draining",
      "Ada can’t take new messages for a moment because it’s resting, moving or updating.",
    ],
    [
      "runtime_draining_resend",
      "Ada can’t take new messages for a moment because it’s resting, moving or updating. Please send this again in a minute.",
    ],
    [
      "runtime_not_admitted",
      "Ada isn’t ready for messages yet, so they didn’t get this one. The status at the top of the chat says what’s holding them up. Try again once it clears.",
    ],
    [
      "runtime_update",
      "Ada stopped this to install an update. If it doesn’t continue on its own, send it again.",
    ],
  ])("a row with code %s reads its own sentence, raw text under Details", (code, sentence) => {
    show([user("hi"), agent("raw   text\nhere", { error: true, errorCode: code })]);
    expect(screen.getByText(sentence)).toBeTruthy();
    expect(document.querySelector(".is-agent details")?.textContent).toBe("Detailsraw text here");
  });

  it("reads HTTP failures by status, not by a readable message, from 500 up", () => {
    show([
      user("hi"),
      agent('HTTP 503: {"code":"no_such_code","message":"The pool is overloaded now."}', { error: true }),
    ]);
    expect(screen.getByText("Vantor couldn’t reach Ada just now. Try again in a moment.")).toBeTruthy();
    expect(screen.queryByText("The pool is overloaded now.")).toBeNull();
  });
});

describe("row actions", () => {
  it("quotes at most 280 characters into the draft after a blank line", () => {
    const long = "x".repeat(300);
    expect(quoteIntoDraft("", "a\nb")).toBe("> a\n> b\n\n");
    expect(quoteIntoDraft("mine", long)).toBe(`mine\n\n> ${"x".repeat(280)}…\n\n`);
  });

  it("never cuts a quote inside a surrogate pair, which the bridge would refuse", () => {
    const text = `${"x".repeat(279)}😀`;
    expect(text.length).toBe(281);
    const quoted = quoteIntoDraft("", text);
    expect(quoted).toBe(`> ${"x".repeat(279)}…\n\n`);
    // Throws on a lone surrogate, as the bridge refuses one.
    expect(() => encodeURIComponent(quoted)).not.toThrow();
    expect(quoteIntoDraft("", `${"x".repeat(278)}😀y`)).toBe(`> ${"x".repeat(278)}😀…\n\n`);
  });

  it("Edit / reuse fills the draft, Copy copies, Retry resends and is gone before a provider error", async () => {
    const k = show([
      user("first"),
      agent("ok"),
      user("second"),
      agent("", { providerError: { http_status: 429 } }),
    ]);
    k.bridge.answer("plugin:clipboard-manager|write_text", null);
    k.chat.setDraft(AGENT, "draft");
    const edits = screen.getAllByLabelText("Edit or reuse this message");
    fireEvent.click(edits[0] as HTMLElement);
    expect(k.thread().draft).toBe("draft\n\n> first\n\n");

    fireEvent.click(screen.getAllByLabelText("Copy message")[1] as HTMLElement);
    await act(() => flushPromises());
    expect(k.bridge.callsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: "ok" }]);

    const retries = screen.getAllByLabelText("Retry this message");
    expect(retries.length).toBe(1);
    const resend = vi.spyOn(k.chat, "resend").mockImplementation(() => undefined);
    fireEvent.click(retries[0] as HTMLElement);
    expect(resend).toHaveBeenCalledWith(AGENT, "first");
  });
});

describe("the transcript", () => {
  it("puts a date divider before the first row and at each new local day", () => {
    const day = 86400;
    const rows = [
      user("a", { ts: ts - 2 * day }),
      agent("b", { ts: ts - 2 * day + 5 }),
      user("c", { ts: ts - day }),
      agent("d", { ts }),
    ];
    expect(rows.map((_, i) => startsDay(rows, i))).toEqual([true, false, true, true]);
    show(rows);
    expect([...document.querySelectorAll(".vantor-chat-day")].map((d) => d.textContent)).toEqual([
      expect.any(String),
      "Yesterday",
      "Today",
    ]);
  });

  it("keys rows by id, origin and role, else by a serial kept for the object", () => {
    const loose = user("x");
    expect(rowKey(user("x", { id: "m1", originMessageId: "o" }))).toBe("m1");
    expect(rowKey(agent("x", { originMessageId: "o" }))).toBe("o:agent");
    expect(rowKey(loose)).toBe(rowKey(loose));
    expect(rowKey(loose)).not.toBe(rowKey(user("x")));
  });

  it("finds the rows that touch a window", () => {
    const heights = [100, 100, 100, 100, 100];
    expect(visibleRange(heights, 150, 250)).toEqual({ start: 1, end: 3, before: 100, after: 200 });
    expect(visibleRange(heights, -800, 0)).toEqual({ start: 0, end: 1, before: 0, after: 400 });
    expect(visibleRange([], 0, 100)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });

  const many = (n: number) =>
    Array.from({ length: n }, (_, i) =>
      i % 2 ? agent(`reply ${i}`, { id: `a${i}` }) : user(`message ${i}`, { id: `u${i}` }),
    );

  it("keeps the DOM bounded for 5,000 rows", () => {
    show(many(5000));
    const mounted = document.querySelectorAll(".vantor-chat-item").length;
    expect(mounted).toBeGreaterThan(0);
    expect(mounted).toBeLessThan(40);
    expect(document.querySelectorAll("*").length).toBeLessThan(1000);
    expect(document.querySelectorAll(".vantor-chat-spacer").length).toBeGreaterThan(0);
  });

  it("draws every row in reading mode", () => {
    show(many(200));
    fireEvent.click(screen.getByText("Read all loaded messages"));
    expect(document.querySelectorAll(".vantor-chat-item").length).toBe(200);
    fireEvent.click(screen.getByText("Exit reading mode"));
    expect(document.querySelectorAll(".vantor-chat-item").length).toBeLessThan(40);
  });

  // A layout of our own, as jsdom has none: rows 60 px high, 12 px apart, in a 600 px view.
  function fakeLayout() {
    const VIEW = 600;
    const GAP = 12;
    const heightOf = (e: Element) =>
      e.classList.contains("vantor-chat-spacer")
        ? parseFloat((e as HTMLElement).style.height) || 0
        : e.classList.contains("vantor-chat-item")
          ? 60
          : e.classList.contains("vantor-chat-history")
            ? 40
            : 0;
    const list = () => document.querySelector(".vantor-chat-transcript");
    const contentHeight = () =>
      Array.from(list()?.children ?? []).reduce((sum, e, i) => sum + heightOf(e) + (i ? GAP : 0), 32);
    const scrolled = { top: 0, sets: 0 };
    const isScroller = (e: Element) => e.classList.contains("vantor-chat-scroll");
    const restore = [
      vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
        return isScroller(this) ? Math.max(contentHeight(), VIEW) : 0;
      }),
      vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
        return isScroller(this) ? VIEW : 0;
      }),
      vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(() => scrolled.top),
      vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation((v: number) => {
        if (++scrolled.sets > 1000) throw new Error("the view never settles");
        scrolled.top = Math.max(0, Math.min(v, Math.max(contentHeight(), VIEW) - VIEW));
      }),
      vi
        .spyOn(window, "getComputedStyle")
        .mockImplementation(() => ({ rowGap: `${GAP}px` }) as CSSStyleDeclaration),
      vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
        let top = 0;
        if (this.parentElement === list()) {
          top = 16 - scrolled.top;
          for (const e of Array.from(list()!.children)) {
            if (e === this) break;
            top += heightOf(e) + GAP;
          }
        }
        const height = isScroller(this) ? VIEW : heightOf(this);
        return { top, bottom: top + height, height, left: 0, right: 0, width: 0, x: 0, y: top } as DOMRect;
      }),
    ];
    return { stop: () => restore.forEach((r) => r.mockRestore()) };
  }

  it("keeps the row at the top in place while older rows go in above it", () => {
    const layout = fakeLayout();
    try {
      const rows = many(80);
      const k = show(rows.slice(40));
      const scroller = document.querySelector(".vantor-chat-scroll") as HTMLElement;
      const topOf = (key: string) =>
        document.querySelector(`.vantor-chat-item[data-key="${key}"]`)?.getBoundingClientRect().top ?? null;
      act(() => {
        vi.advanceTimersByTime(200);
      });
      scroller.scrollTop = 0;
      fireEvent.scroll(scroller);
      act(() => {
        vi.advanceTimersByTime(200);
      });
      const before = topOf("u40");
      expect(before).not.toBeNull();

      act(() => k.chat.patch(AGENT, (th) => ({ messages: [...rows.slice(0, 40), ...th.messages] })));
      act(() => {
        vi.advanceTimersByTime(200);
      });
      expect(topOf("u40")).toBe(before);
    } finally {
      layout.stop();
    }
  });
});

describe("interrupted copies", () => {
  const rows = [
    user("go", { originMessageId: "o1" }),
    agent("The connection dropped", { originMessageId: "o1", deliveryInterrupted: true }),
    agent("", { originMessageId: "o0", error: true, errorCode: "agent_restart" }),
  ];

  it("are left out only while their own origin streams", () => {
    expect(drawnRows(rows, "o1")).toEqual([rows[0], rows[2]]);
    expect(drawnRows(rows, "o9")).toBe(rows);
    expect(drawnRows(rows, null)).toBe(rows);
  });

  it("are not drawn beside the resumed turn, and come back when it ends without replacing them", () => {
    const k = show(rows);
    expect(screen.getByText("The connection dropped")).toBeTruthy();
    act(() => k.chat.patch(AGENT, () => ({ streaming: true, liveOriginMessageId: "o1" })));
    expect(screen.queryByText("The connection dropped")).toBeNull();
    expect(screen.getByText("go")).toBeTruthy();
    act(() => k.chat.patch(AGENT, () => ({ streaming: false, liveOriginMessageId: null })));
    expect(screen.getByText("The connection dropped")).toBeTruthy();
  });
});

describe("About this reply", () => {
  const receipt = {
    turn_id: "turn-7",
    total_ms: 12_400,
    coordinator_offsets_ms: { first_text: 850 },
    runtime_acquisition: "held",
    interaction_shape: "chat",
  };
  const engine = {
    framework: "loom",
    software_revision: "r42",
    model: "m-large",
    model_ref: "maker/m-large",
    provider: "acme",
  };

  it("reads the reply's information and shows its summary and technical facts", async () => {
    const k = show([
      user("hi", { originMessageId: "o1" }),
      agent("done", { originMessageId: "o1", receipt, engine, ts: ts - 30 }),
    ]);
    k.bridge.answer("chat_reply_info", {
      recorded: true,
      finished_at: ts - 30,
      worked_ms: 4_250,
      model_label: "Small",
      main_model_label: "Large",
      lane: "cheap",
      why: { code: "auto_goal", objective: "lowest_cost" },
      cost: { vantor_usd: 0.004, paid_by: "vantor" },
    });
    fireEvent.click(screen.getByText("About this reply"));
    await act(() => flushPromises());
    expect(k.bridge.callsOf("chat_reply_info")).toEqual([
      { agent: "ada", turnId: "turn-7", originMessageId: "o1" },
    ]);
    const dialog = screen.getByRole("dialog", { name: "Which AI answered this reply." });
    const text = dialog.textContent ?? "";
    expect(text).toContain("after 4.3 seconds of work.");
    expect(text).toContain(
      "Answered by Small, a lower-cost model, because this was a simple message. Harder ones use Large.",
    );
    expect(text).toContain("Auto picked this model because your team asked for the lowest cost.");
    expect(text).toContain("About <$0.01 from your usage balance.");
    expect(text).not.toContain("More detail about this reply");
    expect([...dialog.querySelectorAll("details p")].map((p) => p.textContent)).toEqual([
      "Answered in 850 ms · warm start",
      "First text: 850 ms",
      "Completed: 12 s",
      "Turn: chat",
      "Model ID: maker/m-large",
      "AI service: acme",
      "Agent software: loom r42",
    ]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(60_000)));
    expect(k.bridge.callsOf("chat_reply_info").length).toBe(1);
  });

  it("reads again every 20 s while not recorded, for ten minutes after the reply", async () => {
    const k = show([agent("done", { receipt, ts: ts - 500 })]);
    k.bridge.answer("chat_reply_info", { recorded: false });
    fireEvent.click(screen.getByText("About this reply"));
    await act(() => flushPromises());
    expect(screen.getByText("More detail about this reply shows here in a minute or two.")).toBeTruthy();
    for (let i = 0; i < 6; i++) await act(async () => void (await vi.advanceTimersByTimeAsync(20_000)));
    // Reads at 0, 20, 40, 60, 80 and 100 s; the reply is ten minutes old at 100 s.
    expect(k.bridge.callsOf("chat_reply_info").length).toBe(6);
  });
});

describe("Report a problem", () => {
  it("sends a user report, then marks the reply reported; a failure says so and keeps the action", async () => {
    const k = show([user("hi"), agent("odd answer", { state: "completed", engine: { model: "m" } })]);
    k.chat.patch(AGENT, () => ({ contextId: "ctx-r" }));
    k.bridge.rejectOnce("submit_report", "offline");
    fireEvent.click(screen.getByLabelText("Report a problem with this reply"));
    fireEvent.click(screen.getByText("Send report"));
    await act(() => flushPromises());
    expect(screen.getByRole("alert").textContent).toBe("Couldn't send report.");

    fireEvent.click(screen.getByText("Send report"));
    await act(() => flushPromises());
    const payloads = k.bridge.callsOf("submit_report") as { payload: Record<string, unknown> }[];
    expect(payloads.length).toBe(2);
    const sent = payloads[1]?.payload as Record<string, unknown>;
    expect(sent).toMatchObject({
      source: "user_report",
      agent_url: AGENT,
      context_id: "ctx-r",
      turn_state: "completed",
      is_error: false,
    });
    expect((sent["client"] as Record<string, unknown>)["engine"]).toEqual({ model: "m" });
    expect(JSON.stringify(sent)).not.toContain("odd answer");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Reported — thank you")).toBeTruthy();
    expect(screen.queryByLabelText("Report a problem with this reply")).toBeNull();
  });
});

describe("the provider-error card", () => {
  it("offers billing pages for a 402", async () => {
    const k = show([user("hi"), agent("", { providerError: { http_status: 402, action: "add_credits" } })]);
    k.bridge.answer("open_console_sheet", null);
    expect(screen.getByText("More credits needed")).toBeTruthy();
    fireEvent.click(screen.getByText("Open billing"));
    fireEvent.click(screen.getByText("Use a free model on your computer"));
    await act(() => flushPromises());
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/settings?section=billing", place: "browser" },
      { path: "/models/deployments/local", place: "sheet" },
    ]);
  });

  it("tells a pending payment from a billing check", () => {
    show([
      agent("", { providerError: { http_status: 402, action: "review_billing", type: "payment_pending" } }),
      agent("", { providerError: { http_status: 402, action: "review_billing", type: "audit" } }),
    ]);
    expect(screen.getAllByText("Paid work is paused").length).toBe(2);
    expect(
      screen.getByText(
        "Your credit purchase is awaiting payment confirmation. Continue after the credits arrive.",
      ),
    ).toBeTruthy();
    expect(
      screen.getByText(
        "Vantor is verifying outstanding provider charges. Buying more credits does not resolve this check.",
      ),
    ).toBeTruthy();
  });

  it("counts down to a safe retry that resends the message before the reply", async () => {
    const k = show([
      user("do it"),
      agent("busy", {
        providerError: { http_status: 429, retryable: true, retry_allowed_at: ts + 3, request_ref: "req-5" },
      }),
    ]);
    const resend = vi.spyOn(k.chat, "resend").mockImplementation(() => undefined);
    expect(screen.getByText("The AI service is busy")).toBeTruthy();
    expect(screen.getByText("Try again in 3.")).toBeTruthy();
    expect((screen.getByText("Wait 3") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Request req-5")).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(3_000)));
    expect(
      screen.getByText("This step can be retried. Any earlier work remains in the conversation."),
    ).toBeTruthy();
    fireEvent.click(screen.getByText("Retry safely"));
    expect(resend).toHaveBeenCalledWith(AGENT, "do it");
  });

  it("offers no retry when a step may already have taken effect", () => {
    show([
      user("do it"),
      agent("failed", {
        providerError: { http_status: 500, retryable: true, tool_effect_may_have_occurred: true },
      }),
    ]);
    expect(screen.getByText("The AI service couldn’t finish")).toBeTruthy();
    expect(
      screen.getByText(
        "Some steps may already be complete. Ask the Agent to check its progress before continuing.",
      ),
    ).toBeTruthy();
    expect(screen.queryByText("Retry safely")).toBeNull();
  });
});

describe("the stronger offer", () => {
  it.each<[Record<string, unknown>, string]>([
    [{ model_label: "Big", cost: { vantor_usd: 0.004 } }, "Try again with Big · less than $0.01"],
    [{ model_label: "Big", cost: { vantor_usd: 0.236 } }, "Try again with Big · about $0.24"],
    [{ model_label: "Big", times: 3 }, "Try again with Big · about 3 times the cost of this reply"],
    [{ model_label: "Big", times: 1.5, price: "similar" }, "Try again with Big · About the same cost"],
    [{ price: "higher" }, "Try again with a stronger model · Higher cost"],
    [{}, "Try again with a stronger model"],
  ])("labels %j as %s", (stronger, label) => {
    expect(strongerLabel(stronger)).toBe(label);
  });

  it("is offered on the newest lower-cost reply and asks for a second answer", async () => {
    const k = show([
      user("q", { originMessageId: "o1" }),
      agent("cheap", { originMessageId: "o0", lowerCost: true }),
      user("q2", { originMessageId: "o2" }),
      agent("also cheap", { originMessageId: "o2", lowerCost: true }),
    ]);
    k.bridge.answer("chat_reply_info", {
      stronger: { message_id: "m-9", model_label: "Big", price: "higher" },
    });
    const ask = vi.spyOn(k.chat, "askSecondAnswer").mockImplementation(() => undefined);
    const offers = screen.getAllByText("Try a stronger AI");
    expect(offers.length).toBe(1);
    fireEvent.click(offers[0] as HTMLElement);
    await act(() => flushPromises());
    expect(screen.getByText("Not what you needed?")).toBeTruthy();
    fireEvent.click(screen.getByText("Try again with Big · Higher cost"));
    expect(ask).toHaveBeenCalledWith(AGENT, "m-9");
  });

  // Both offers must make the very same call: the row's and the one inside "About this reply".
  it.each(["under the reply", "inside About this reply"])("%s sends the second answer", async (where) => {
    const k = show([
      user("q", { originMessageId: "o1" }),
      agent("cheap", { originMessageId: "o1", lowerCost: true, receipt: { turn_id: "turn-1" } }),
    ]);
    k.chat.patch(AGENT, () => ({ contextId: "ctx-1" }));
    k.bridge.answer("chat_reply_info", {
      recorded: true,
      lane: "cheap",
      stronger: { message_id: "m-9", model_label: "Big", cost: { vantor_usd: 0.236 } },
    });
    k.bridge.answer("send_message_stream", deferred().promise);
    const sentence =
      "Not what you needed? A stronger model can answer the same message again. This reply stays.";
    if (where === "under the reply") {
      fireEvent.click(screen.getByText("Try a stronger AI"));
      await act(() => flushPromises());
      expect(screen.queryByText(sentence)).toBeNull();
      fireEvent.click(screen.getByText("Try again with Big · about $0.24"));
    } else {
      fireEvent.click(screen.getByText("About this reply"));
      await act(() => flushPromises());
      const dialog = screen.getByRole("dialog", { name: "Which AI answered this reply." });
      expect(dialog.textContent).toContain(sentence);
      fireEvent.click(within(dialog).getByText("Try again with Big · about $0.24"));
      expect(screen.queryByRole("dialog")).toBeNull();
    }
    await act(() => flushPromises());
    const sends = k.bridge.callsOf("send_message_stream");
    expect(sends.length).toBe(1);
    expect(sends[0]).toMatchObject({
      agentId: AGENT,
      text: "",
      contextId: "ctx-1",
      strongerAnswerOfMessageId: "m-9",
    });
  });

  it("is left out of About this reply when the information offers none", async () => {
    const k = show([
      user("q", { originMessageId: "o1" }),
      agent("fine", { originMessageId: "o1", receipt: { turn_id: "turn-1" } }),
    ]);
    k.bridge.answer("chat_reply_info", {
      recorded: true,
      answered_again: true,
      stronger: { model_label: "Big" },
    });
    fireEvent.click(screen.getByText("About this reply"));
    await act(() => flushPromises());
    const text = screen.getByRole("dialog").textContent ?? "";
    expect(text).toContain(
      "You asked a stronger model to answer this message again. Its answer is the next reply.",
    );
    expect(text).not.toContain("Not what you needed?");
  });

  it("is not offered for an ordinary reply", () => {
    show([user("q", { originMessageId: "o1" }), agent("fine", { originMessageId: "o1" })]);
    expect(screen.queryByText("Try a stronger AI")).toBeNull();
  });
});

describe("panel and app cards", () => {
  it("title, describe and open the shared view on its tab", () => {
    const k = show([
      agent("see", {
        panelCards: [
          { action: "desktop" },
          { action: "file", window_title: "Reports", note: "Here they are" },
          { action: "app" },
        ],
        appCards: [{ slug: "budget", title: "Budget" }],
      }),
    ]);
    expect(screen.getByText("Look over my shoulder")).toBeTruthy();
    expect(screen.getByText("Open the shared view. Taking control is a separate action.")).toBeTruthy();
    expect(screen.getByText("Reports")).toBeTruthy();
    expect(screen.getByText("Here they are")).toBeTruthy();
    expect(screen.getByText("Shared app")).toBeTruthy();
    fireEvent.click(screen.getByText("View files"));
    expect(k.store.place.value.tool).toBe("files");
    fireEvent.click(screen.getByText("View screen"));
    expect(k.store.place.value.tool).toBe("screen");
    const budget = screen.getByText("Budget").closest(".vantor-app-card") as HTMLElement;
    fireEvent.click(within(budget).getByRole("button", { name: "Open app" }));
    expect(k.store.place.value.tool).toBe("apps");
  });
});

describe("recalled references", () => {
  it("loads remembered passages when opened, and refuses answers that are not the passage", async () => {
    const k = show([
      agent("recall", {
        refs: [
          { episode_id: "e1", passage_id: "p1" },
          { episode_id: "e1", passage_id: "p2" },
        ],
      }),
    ]);
    k.bridge.answer("agent_episode", (args: unknown) => {
      const a = args as Record<string, string>;
      return JSON.stringify(
        a["passageId"] === "p1"
          ? { id: "p1", kind: "meeting_note", text: "We chose blue.", event_at_ms: Date.now() }
          : { id: "other", kind: "x", text: "?", event_at_ms: 1 },
      );
    });
    const details = screen.getByText("Remembered context").parentElement as HTMLDetailsElement;
    expect(k.bridge.callsOf("agent_episode")).toEqual([]);
    details.open = true;
    fireEvent(details, new Event("toggle"));
    await act(() => flushPromises());
    await act(() => flushPromises());
    expect(k.bridge.callsOf("agent_episode")).toEqual([
      { agentId: AGENT, episodeId: "e1", passageId: "p1" },
      { agentId: AGENT, episodeId: "e1", passageId: "p2" },
    ]);
    expect(screen.getByText("meeting note")).toBeTruthy();
    expect(screen.getByText("We chose blue.").tagName).toBe("BLOCKQUOTE");
    expect(screen.getByText("This material is no longer available to you.")).toBeTruthy();
  });

  it("opens a past conversation once, with sealed messages hidden", async () => {
    const k = show([agent("recall", { refs: [{ episode_id: "e2", title: "Trip plans" }] })]);
    k.bridge.answer(
      "agent_episode",
      JSON.stringify({
        messages: [
          { role: "user", text: "Book it" },
          { role: "agent", text: "**Booked**" },
          { role: "agent", text: "pin 1234", sealed: true },
        ],
      }),
    );
    const open = screen.getByTitle("Open this past conversation");
    expect(open.textContent).toBe("Trip plans");
    fireEvent.click(open);
    await act(() => flushPromises());
    expect(screen.getByText("Book it")).toBeTruthy();
    expect(document.querySelector(".vantor-chat-episode strong + .vantor-md strong")?.textContent).toBe(
      "Booked",
    );
    expect(screen.getByText("🔒 hidden")).toBeTruthy();
    expect(screen.queryByText("pin 1234")).toBeNull();
    fireEvent.click(open);
    fireEvent.click(open);
    await act(() => flushPromises());
    expect(k.bridge.callsOf("agent_episode").length).toBe(1);
  });
});
