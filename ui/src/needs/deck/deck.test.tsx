import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../../core/mockBridge";
import { installMockBridge } from "../../core/testing";
import { createFrameStore, FrameContext, useFrame, type FrameStore } from "../../frame/store";
import { activateCatalogue, ENGLISH } from "../../i18n/runtime";
import type { Catalogue } from "../../i18n/types";
import { NEEDS_KINDS, parseItem, parseMission, parseStuck, type NeedsItem } from "../model";
import { newThread } from "../../agents/rows";
import { NeedsDeck } from "./Deck";
import { KEY_DELAY_MS } from "./cards";
import type { Form } from "./labels";

const NOW = new Date(2026, 5, 10, 15, 0, 0).getTime();

const raw = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind: "run_approval",
  title: `Title ${id}`,
  agent: "ada",
  can_decide: true,
  binding_digest: `d-${id}`,
  version: 2,
  ...extra,
});
const item = (id: string, extra: Record<string, unknown> = {}): NeedsItem => parseItem(raw(id, extra))!;
const low = (id: string) => item(id, { kind: "teamwork_decision" });
const commit = (id: string) => item(id, { risk_class: "external_write", content_verified: true });
const money = (id: string) =>
  item(id, { risk_class: "financial", spend_limit_usd: 40, content_verified: true });

let bridge: MockBridge;
let store: FrameStore;
let presence: ReturnType<typeof vi.fn<(reason: string) => Promise<boolean>>>;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  bridge = installMockBridge()
    .answer("needs_you_decide", {})
    .answer("needs_you_list", { items: [] })
    .answer("needs_snooze", {})
    .answer("needs_mission_continue", {})
    .answer("needs_stuck_clear", { cleared: 10 });
  store = createFrameStore();
  store.needsQueue.loaded.value = true;
  presence = vi.fn<(reason: string) => Promise<boolean>>().mockResolvedValue(true);
});
afterEach(() => vi.useRealTimers());

// The deck as the frame shows it: there while the place says so.
function Harness() {
  const frame = useFrame();
  const needs = frame.place.value.needs;
  return needs ? (
    <NeedsDeck
      form={needs.form}
      first={needs.first}
      onClose={() => frame.closeNeeds()}
      confirmPresence={presence}
    />
  ) : null;
}

function open(form: "full" | "panel", items: NeedsItem[], first: string | null = null) {
  store.needsQueue.items.value = items;
  store.openNeeds(first, form);
  return render(
    <FrameContext.Provider value={store}>
      <Harness />
    </FrameContext.Provider>,
  );
}

const tick = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const key = (k: string, extra: Record<string, unknown> = {}) =>
  act(
    () =>
      void fireEvent.keyDown(window, {
        key: k,
        code: /^[a-z]$/.test(k) ? `Key${k.toUpperCase()}` : k,
        ...extra,
      }),
  );
const decided = () => bridge.callsOf("needs_you_decide") as Array<Record<string, unknown>>;
const status = () => screen.queryAllByRole("status").map((e) => e.textContent);
const count = () => document.querySelector(".vantor-deck-count")?.textContent;
const onScreen = () => document.querySelector("article")?.getAttribute("aria-label");

describe("the deck's keys", () => {
  it("ignores A, D and N in the card's first 300 ms while J and K move at once", async () => {
    open("panel", [low("a"), commit("b")]);
    expect(count()).toBe("1 of 2");
    key("a");
    key("d");
    key("n");
    await tick();
    expect(decided()).toEqual([]);
    expect(bridge.callsOf("needs_snooze")).toEqual([]);
    key("j");
    expect(count()).toBe("2 of 2");
    key("j");
    expect(onScreen()).toBe("An Agent: Title a");
    key("k");
    key("ArrowDown");
    expect(count()).toBe("1 of 2");
    await tick(KEY_DELAY_MS);
    key("a");
    await tick();
    expect(decided()).toEqual([
      { itemId: "a", decision: "approve", bindingDigest: "d-a", expectedVersion: 2, attestation: null },
    ]);
    expect(status()).toContain("Accepted");
    expect(count()).toBe("1 thing needs you");
  });

  it("never approves a money item by key", async () => {
    open("panel", [money("m")]);
    await tick(KEY_DELAY_MS);
    key("a");
    await tick(1_000);
    expect(decided()).toEqual([]);
    expect(presence).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("holds a commit approval with a count-down; Z undoes it and nothing is sent", async () => {
    open("panel", [commit("c")]);
    await tick(KEY_DELAY_MS);
    key("a");
    await tick();
    expect(status()).toContain("Sending in 5 secondsUndoZSend now");
    expect(count()).toBe("All clear");
    key("Escape");
    expect(store.place.value.needs).not.toBeNull();
    await tick(1_100);
    expect(status()[0]).toContain("Sending in 4 seconds");
    key("z");
    await tick();
    expect(status()).toContain("Undone · nothing was sent");
    expect(onScreen()).toBe("An Agent: Title c");
    await tick(10_000);
    expect(decided()).toEqual([]);
  });

  it("sends a held commit approval at once when the deck closes before the 5 s are up", async () => {
    open("panel", [commit("c")]);
    await tick(KEY_DELAY_MS);
    key("a");
    await tick(2_000);
    expect(decided()).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Close Needs you" }));
    await tick();
    expect(store.place.value.needs).toBeNull();
    expect(decided().map((c) => c.itemId)).toEqual(["c"]);
  });

  it("N snoozes for an hour, in whole seconds, and the card leaves at once", async () => {
    open("panel", [low("a"), low("b")]);
    await tick(KEY_DELAY_MS);
    key("n");
    expect(onScreen()).toBe("An Agent: Title b");
    await tick();
    const [call] = bridge.callsOf("needs_snooze") as Array<{ itemId: string; until: number }>;
    expect(call).toEqual({ itemId: "a", until: Math.floor((Date.now() + 3_600_000) / 1000) });
    expect(Number.isInteger(call!.until)).toBe(true);
    expect(status()).toContain("Not now · The Agent will ask again later");
  });
});

describe("swipes on a full-screen card", () => {
  const card = () => document.querySelector("article") as HTMLElement;
  const drag = async (...xs: number[]) => {
    fireEvent.pointerDown(card(), { clientX: 0, pointerId: 1 });
    for (const x of xs) fireEvent.pointerMove(card(), { clientX: x, pointerId: 1 });
    await tick();
  };
  const release = async (x: number) => {
    fireEvent.pointerUp(card(), { clientX: x, pointerId: 1 });
    await tick();
  };

  it("starts after 8 px sideways and approves a quick item released beyond 110 px", async () => {
    open("full", [low("a"), low("b")]);
    await drag(7);
    expect(card().style.transform).toBe("");
    await drag(8);
    expect(card().style.transform).toContain("translateX(8px)");
    await drag(60, 110);
    expect(document.querySelector(".vantor-deck-tag")?.textContent).toBe("Accept");
    await release(110);
    expect(decided()).toEqual([]);
    await tick(1_000);
    await drag(50, 111);
    await release(111);
    expect(decided().map((c) => [c.itemId, c.decision])).toEqual([["a", "approve"]]);
    expect(status()).toContain("Accepted");
  });

  it("never pays on a swipe, and holds a commit card at 40 px to the right", async () => {
    open("full", [money("m"), commit("c")]);
    await drag(20, 200);
    expect(card().style.transform).toContain("translateX(40px)");
    await release(200);
    expect(status()).toContain("Money never moves on a swipe. Tap or hold the button to pay.");
    expect(decided()).toEqual([]);
    await tick(3_300);
    expect(status()).toEqual([]);
    await drag(-60, -120);
    await release(-120);
    expect(bridge.callsOf("needs_snooze").length).toBe(1);
    expect(onScreen()).toBe("An Agent: Title c");
  });

  it("does not start a drag on a button", async () => {
    open("full", [low("a")]);
    const button = screen.getByRole("button", { name: "Accept" });
    fireEvent.pointerDown(button, { clientX: 0, pointerId: 1 });
    fireEvent.pointerMove(card(), { clientX: 200, pointerId: 1 });
    await tick();
    expect(card().style.transform).toBe("");
  });
});

describe("money", () => {
  it.each<[Form, string]>([
    ["full", "Confirm"],
    ["panel", "Confirm and pay"],
  ])("the %s deck confirms, then checks it is the person, then pays", async (form, confirm) => {
    open(form as "full" | "panel", [money("m")]);
    fireEvent.click(screen.getByRole("button", { name: "Pay $40. Hold, or tap to confirm" }));
    const dialog = screen.getByRole("dialog", { name: "Confirm payment" });
    fireEvent.click(within(dialog).getByRole("button", { name: confirm }));
    await tick();
    expect(presence).toHaveBeenCalledWith("Approve: Title m");
    expect(decided().map((c) => c.itemId)).toEqual(["m"]);
    expect(status()).toContain("Approved · the Agent will take it from here");
  });

  it("a refused presence check pays nothing and keeps the card", async () => {
    presence.mockResolvedValue(false);
    open("full", [money("m")]);
    fireEvent.click(screen.getByRole("button", { name: "Pay $40. Hold, or tap to confirm" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Confirm" }));
    await tick();
    expect(decided()).toEqual([]);
    expect(status()).toContain("Not approved · nothing was paid");
    expect(onScreen()).toBe("An Agent: Title m");
  });

  it("holding 900 ms opens the confirmation; Escape closes it and sends nothing", async () => {
    open("panel", [money("m")]);
    const hold = screen.getByRole("button", { name: "Pay $40. Hold, or tap to confirm" });
    fireEvent.pointerDown(hold);
    await tick(899);
    expect(screen.queryByRole("dialog")).toBeNull();
    await tick(1);
    expect(screen.getByRole("dialog", { name: "Confirm payment" })).toBeTruthy();
    key("Escape");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(store.place.value.needs).not.toBeNull();
    expect(decided()).toEqual([]);
  });
});

describe("mission and stuck cards", () => {
  it.each([
    ["google-workspace", "Connect Google", { provider: "google", kind: "account" }],
    ["microsoft-teams", "Connect Microsoft Teams", { provider: "microsoft_teams", kind: "account" }],
    ["github", "Connect GitHub", null],
  ])(
    "%s: an account setup opens the agent's chat, other services their settings page",
    async (capability, label, target) => {
      store.agents.value = [
        { name: "ada", displayName: "Ada", url: "https://cell.test/a/ada/", online: true },
      ];
      const setup = vi.spyOn(store.setup, "openSetup").mockResolvedValue(null);
      bridge.answer("open_console_sheet", null);
      store.needsQueue.missions.value = [
        parseMission({ id: "mission:c", title: "Digest", agent: "ada", capability_id: capability })!,
      ];
      open("panel", []);
      fireEvent.click(screen.getByRole("button", { name: label }));
      await tick();
      if (target) {
        expect(setup).toHaveBeenCalledWith("ada", target);
        expect(bridge.callsOf("open_console_sheet")).toEqual([]);
        expect(store.place.value.needs).toBeNull();
      } else {
        expect(setup).not.toHaveBeenCalled();
        expect(bridge.callsOf("open_console_sheet")).toEqual([
          { path: "/settings?section=apps&app=github&capability=github", place: "sheet" },
        ]);
      }
    },
  );

  it("approving a review card continues with approval and the version shown", async () => {
    store.needsQueue.missions.value = [
      parseMission({
        id: "mission:r",
        title: "Post",
        version: 4,
        review: { title: "Draft", text: "Hello" },
      })!,
    ];
    open("full", []);
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    await tick();
    expect(bridge.callsOf("needs_mission_continue")).toEqual([
      { itemId: "mission:r", answer: "Approved as shown. Go ahead.", expectedVersion: 4, approve: true },
    ]);
    expect(status()).toContain("Approved. Your Agent carries on from here.");
    expect(count()).toBe("All clear");
  });

  it.each<[string, "answer" | "reject", unknown, string, "toast" | "card"]>([
    [
      "a held answer",
      "answer",
      { held: { reason: "It waits.", action: "Connect it." } },
      "It waits. Connect it.",
      "card",
    ],
    ["a failure", "reject", "mission.gone: That mission ended.", "That mission ended.", "card"],
    [
      "a changed review",
      "reject",
      'HTTP 409: {"detail":{"code":"review_changed"}}',
      "Your Agent changed it since you looked. Have another look.",
      "card",
    ],
    ["a conflict", "reject", 'HTTP 409: {"detail":"conflict"}', "Your Agent is already back on it.", "toast"],
  ])("after %s the sentence shows on the %s", async (_name, how, value, sentence, where) => {
    if (how === "answer") bridge.answer("needs_mission_continue", value);
    else bridge.reject("needs_mission_continue", value);
    // The cell still lists the card when it is read again after the answer.
    const mission = { id: "mission:q", title: "Trip", waiting_for: "Which dates?" };
    bridge.answer("needs_you_list", { waiting_missions: [mission] });
    store.needsQueue.missions.value = [parseMission(mission)!];
    open("full", []);
    fireEvent.input(screen.getByPlaceholderText("Type your answer"), { target: { value: "May" } });
    fireEvent.click(screen.getByRole("button", { name: "Send answer" }));
    await tick();
    expect(bridge.callsOf("needs_mission_continue")).toEqual([
      { itemId: "mission:q", answer: "May", expectedVersion: null, approve: false },
    ]);
    if (where === "card") {
      expect(screen.getByRole("alert").textContent).toBe(sentence);
      expect(count()).toBe("1 thing needs you");
    } else {
      expect(status()).toContain(sentence);
      expect(count()).toBe("All clear");
    }
  });

  it.each([
    [
      "an empty composer",
      "",
      "Please show me here what you’d like me to look at for “Trip”, so I can read it before I answer.",
    ],
    ["a draft of the person's own", "half a thought", "half a thought"],
  ])("Ask {name} to show it opens the chat and fills %s only when empty", async (_name, draft, after) => {
    const url = "https://cell.test/a/ada/";
    // Connecting the agent gives it its thread, as the roster's own connect does.
    const connectAgent = async () => {
      store.agentRoster.threadState.value = { [url]: newThread(url, {}, "Ada") };
    };
    store = createFrameStore({ hooks: { connectAgent } });
    store.needsQueue.loaded.value = true;
    store.agents.value = [{ name: "ada", url, online: true, displayName: "Ada" } as never];
    store.needsQueue.missions.value = [parseMission({ id: "mission:q", agent: "ada", title: "Trip" })!];
    open("full", []);
    fireEvent.click(screen.getByRole("button", { name: "Ask Ada to show it" }));
    await tick();
    expect(store.place.value.conversation).toBe(url);
    expect(store.place.value.needs).toBeNull();
    if (draft) {
      store.chat.setDraft(url, draft);
      store.openNeeds(null, "full");
      await tick();
      fireEvent.click(screen.getByRole("button", { name: "Ask Ada to show it" }));
      await tick();
    }
    expect(store.chat.thread(url)?.draft).toBe(after);
  });

  it("clears all 10 runs of a stuck card that lists 8", async () => {
    const runs = Array.from({ length: 10 }, (_, i) => ({
      run_id: `r${i}`,
      sequence: i + 1,
      steps: ["mcp__fleet__send_email"],
    }));
    store.needsQueue.stuck.value = [parseStuck({ id: "unsettled:1", runs })!];
    open("full", []);
    expect(screen.getByText("Did Your Agent’s last 10 requests finish?")).toBeTruthy();
    expect(document.querySelectorAll(".vantor-deck-runs li").length).toBe(8);
    expect(screen.getByText("+2 more requests")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "I checked, clear them" }));
    expect(screen.getByText("Clear all 10 requests?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Yes, clear" }));
    await tick();
    const [call] = bridge.callsOf("needs_stuck_clear") as Array<{ clearId: string; runs: unknown[] }>;
    expect(call!.runs).toEqual(runs.map((r) => ({ run_id: r.run_id, expected_sequence: r.sequence })));
    expect(call!.clearId).toMatch(/^clear-[0-9a-f]{32}$/);
    expect(status()).toContain("Cleared.");
  });
});

describe("every form", () => {
  it.each<[Form, string[]]>([
    ["full", ["Back", "Back to Now"]],
    ["panel", ["Close Needs you", "Close"]],
    ["embedded", []],
  ])("shows All clear with nothing to do (%s)", (form, buttons) => {
    render(
      <FrameContext.Provider value={store}>
        <NeedsDeck form={form} {...(form === "embedded" ? {} : { onClose: () => {} })} />
      </FrameContext.Provider>,
    );
    expect(screen.getAllByText("All clear").length).toBeGreaterThan(0);
    expect(
      screen.getByText("Your Agents are back at work. They’ll ask here and on your Lock Screen."),
    ).toBeTruthy();
    expect(screen.queryAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent)).toEqual(
      buttons,
    );
  });

  // One item of each kind, and the mission and stuck cards of each shape.
  const FIXTURE = {
    items: NEEDS_KINDS.map((kind, i) =>
      raw(`k${i}`, {
        kind,
        summary: "A plain summary of it.",
        why_human: "Because it matters.",
        changes: ["one", "two", "three", "four", "five"],
        created_at: NOW / 1000 - 60,
        expires_at: NOW / 1000 + 7_200,
        ...(kind === "tool_pin"
          ? {
              pin: {
                binding_id: "b",
                tool: "t",
                provider: "p",
                effect: "admin",
                reads_untrusted: true,
                more: 2,
                added: [{ name: "a", type: "string" }],
                hints: [{ hint: "destructiveHint", was: false, now: true }],
              },
            }
          : {}),
        ...(kind === "run_approval"
          ? {
              connector: {
                provider: "mail",
                operation: "send",
                effect: "write",
                reason_code: "moves_money",
                destination: { kind: "file", label: "x" },
              },
              reply: { channel: "sms", to: "+14155550123", message: "Hi", name: "Bo" },
              spend_limit_usd: 3,
              data_boundary: "local",
            }
          : {}),
        ...(kind === "call_confirm"
          ? { call: { to: "+14155550123", purpose: "Book", calling_for: "Ada", callback: "+14155550100" } }
          : {}),
      }),
    ),
    waiting_missions: [
      {
        id: "mission:c",
        title: "Launch",
        capability_id: "slack",
        waiting_for: "Slack",
        also: [{ id: "mission:z", title: "Z" }],
      },
      { id: "mission:r", title: "Post", version: 1, review: { title: "Draft", text: "Body" } },
      { id: "mission:q", title: "Trip" },
    ],
    unsettled: [
      { id: "unsettled:s", runs: [{ run_id: "r", sequence: 1, at: NOW / 1000, steps: ["Bash", "odd"] }] },
    ],
  };

  it.each<Form>(["full", "panel", "embedded"])(
    "draws every kind of card in the %s form from the catalogue",
    async (form) => {
      const missing = new Set<string>();
      const watched = new Proxy(ENGLISH, {
        getOwnPropertyDescriptor(target, id) {
          const found = Reflect.getOwnPropertyDescriptor(target, id);
          if (!found) missing.add(String(id));
          return found;
        },
      }) as Catalogue;
      activateCatalogue("en", watched, "ltr");
      try {
        bridge.answer("needs_you_list", FIXTURE);
        await store.needsQueue.refresh();
        const ids = [
          ...store.needsQueue.items.value.map((i) => i.id),
          ...store.needsQueue.missions.value.map((m) => m.id),
          ...store.needsQueue.stuck.value.map((s) => s.id),
        ];
        expect(ids.length).toBe(NEEDS_KINDS.length + 4);
        for (const id of ids) {
          const view = render(
            <FrameContext.Provider value={store}>
              <NeedsDeck form={form} first={id} onClose={() => {}} />
            </FrameContext.Provider>,
          );
          for (const button of screen.queryAllByRole("button", { name: /^Show all/ }))
            fireEvent.click(button);
          const text = document.body.textContent ?? "";
          expect(text, id).not.toMatch(/\{[A-Za-z0-9_]+\}/);
          view.unmount();
        }
      } finally {
        activateCatalogue("en", ENGLISH, "ltr");
      }
      expect([...missing]).toEqual([]);
    },
  );
});
