import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../core/bridge";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import { FrameContext, FrameStore } from "../frame/store";
import { briefOf } from "./briefing";
import { itemOf } from "./parse";
import { RolePlans } from "./RolePlanCard";
import { connectRoute, connectorName, distinctPlans } from "./rolePlan";
import { forgetRoles } from "./roles";

let bridge: MockBridge;
beforeEach(() => {
  bridge = installMockBridge();
  forgetRoles();
});
afterEach(() => setTransport(null));

const PLAN = {
  roles: [{ id: "sales", name: "Sales lead", group_id: "g1" }],
  started: [{ routine_id: "rt1", label: "Morning pipeline check", when: "Weekdays 9:00", role_id: "sales" }],
  watching: [{ id: "w1", label: "New leads", role_id: "sales", enabled: false }],
  connect: [{ connector: "phone", why: "to call leads" }, { connector: "Bad Name!" }],
  first_projects: ["Clean up the CRM"],
};

async function show(role: string | null) {
  const store = new FrameStore();
  store.role.value = role;
  render(
    <FrameContext.Provider value={store}>
      <RolePlans plans={[PLAN, PLAN]} agent="ada" agentName="Ada" />
    </FrameContext.Provider>,
  );
  await act(() => flushPromises());
}

describe("role plans", () => {
  it("reads a plan once, drops empty ones and odd connectors", () => {
    const plans = distinctPlans([PLAN, PLAN, { roles: [{ id: "x" }] }]);
    expect(plans).toHaveLength(1);
    expect(plans[0]!.connect.map((c) => c.connector)).toEqual(["phone"]);
    expect(plans[0]!.started[0]).toMatchObject({ id: "rt1", enabled: true });
    expect(plans[0]!.watching[0]).toMatchObject({ id: "w1", enabled: false });
  });

  it.each([
    ["sms", "Phone number", { kind: "apps" }],
    ["mailbox", "Email address", { kind: "web", path: "/chat?agent=ada&setup=email" }],
    ["google_workspace", "Google Workspace", { kind: "web", path: "/chat?agent=ada&setup=google" }],
    ["stripe", "Stripe", { kind: "web", path: "/settings?section=apps" }],
    ["ai_search.tools", "Ai Search Tools", null],
  ])("names %s and routes its Connect", (connector, name, route) => {
    expect(connectorName(connector)).toBe(name);
    expect(connectRoute(connector, "ada")).toEqual(route);
  });

  it("switches a routine for owners, saying Saved, and restores it when the save fails", async () => {
    bridge
      .answer("agent_roles_list", { roles: [{ group_id: "g1", role_id: "sales" }] })
      .answer("role_switch_set", {});
    await show("owner");
    expect(screen.getAllByText("My plan for you", { selector: "h3" })).toHaveLength(1);
    screen.getByText("As your Sales lead");
    const routine = screen.getByRole("switch", {
      name: "Keep doing: Morning pipeline check",
    }) as HTMLInputElement;
    fireEvent.click(routine);
    expect(routine.checked).toBe(false);
    await act(() => flushPromises(10));
    expect(bridge.callsOf("role_switch_set")).toEqual([
      { groupId: "g1", routineId: "rt1", watchId: null, enabled: false },
    ]);
    screen.getByText("Saved");

    bridge.reject("role_switch_set", "HTTP 500");
    const watch = screen.getByRole("switch", { name: "Keep doing: New leads" }) as HTMLInputElement;
    fireEvent.click(watch);
    await act(() => flushPromises(10));
    expect(bridge.callsOf("role_switch_set")[1]).toEqual({
      groupId: "g1",
      routineId: null,
      watchId: "w1",
      enabled: true,
    });
    expect(watch.checked).toBe(false);
    screen.getByText("That didn’t save. Try again.");
  });

  it("connects Slack through the chat's setup, the phone through Apps", async () => {
    const store = new FrameStore();
    const setup = vi.spyOn(store.setup, "openSetup").mockResolvedValue(null);
    const plan = { ...PLAN, connect: [{ connector: "phone" }, { connector: "slack" }] };
    render(
      <FrameContext.Provider value={store}>
        <RolePlans plans={[plan]} agent="ada" agentName="Ada" />
      </FrameContext.Provider>,
    );
    await act(() => flushPromises());
    const [phone, slack] = screen.getAllByRole("button", { name: "Connect" });
    fireEvent.click(slack!);
    expect(setup).toHaveBeenCalledWith("ada", { provider: "slack", kind: "account" });
    fireEvent.click(phone!);
    expect(setup).toHaveBeenCalledTimes(1);
  });

  describe("Connect for Google", () => {
    async function connectGoogle() {
      const store = new FrameStore();
      const setup = vi.spyOn(store.setup, "openSetup").mockResolvedValue(null);
      bridge.answer("open_console_sheet", null);
      render(
        <FrameContext.Provider value={store}>
          <RolePlans
            plans={[{ ...PLAN, connect: [{ connector: "google_workspace" }] }]}
            agent="ada"
            agentName="Ada"
          />
        </FrameContext.Provider>,
      );
      await act(() => flushPromises());
      fireEvent.click(screen.getByRole("button", { name: "Connect" }));
      await act(() => flushPromises(10));
      expect(bridge.callsOf("connection_request")).toEqual([
        { path: "/me/google-oauth-app", method: "GET", body: null },
      ]);
      return { setup, pages: bridge.callsOf("open_console_sheet") as Array<{ path: string }> };
    }

    it.each(["customer", "vantorlabs"])(
      "opens the account setup once the workspace's app (%s) is there",
      async (source) => {
        bridge.answer("connection_request", { effective_source: source, source: "none" });
        const { setup, pages } = await connectGoogle();
        expect(setup).toHaveBeenCalledWith("ada", { provider: "google", kind: "account" });
        expect(pages).toEqual([]);
      },
    );

    it.each([{ source: "none" }, { source: "unknown" }, {}])(
      "opens the chat's Google setup page for %j",
      async (answer) => {
        bridge.answer("connection_request", answer);
        const { setup, pages } = await connectGoogle();
        expect(setup).not.toHaveBeenCalled();
        expect(pages.map((p) => p.path)).toEqual(["/chat?agent=ada&setup=google"]);
      },
    );

    it("says when the check failed, and checks again on the next Connect", async () => {
      bridge.rejectOnce("connection_request", "HTTP 502");
      bridge.answer("connection_request", { source: "customer" });
      const { setup } = await connectGoogle();
      screen.getByText("I couldn’t check how Google connects for this workspace. Try Connect again.");
      expect(setup).not.toHaveBeenCalled();
      fireEvent.click(screen.getByRole("button", { name: "Connect" }));
      await act(() => flushPromises(10));
      expect(setup).toHaveBeenCalledTimes(1);
      expect(screen.queryByText(/couldn’t check how Google connects/)).toBeNull();
    });
  });

  it("shows no switches to members", async () => {
    await show("member");
    expect(screen.queryByRole("switch")).toBeNull();
    screen.getByText("Switched off");
  });
});

describe("the brief", () => {
  const NOW = Date.UTC(2026, 2, 18, 9);
  const item = (id: string, extra: Record<string, unknown>) =>
    itemOf({ id, agent: "ada", title: id, ...extra })!;
  it("keeps the last day's work, today's plans and ideas, within their caps", () => {
    const brief = briefOf(
      [
        item("done", { lane: "done", at: (NOW - 3_600_000) / 1000 }),
        item("old", { lane: "done", at: (NOW - 30 * 3_600_000) / 1000 }),
        item("quiet", { lane: "done", at: (NOW - 3_600_000) / 1000, status: "quiet" }),
        item("failed", { lane: "done", at: (NOW - 3_600_000) / 1000, status: "failed" }),
        item("paused", { lane: "coming_up", at: (NOW + 3_600_000) / 1000, status: "paused" }),
        item("watch", { lane: "coming_up", at: (NOW + 3_600_000) / 1000, kind: "watch" }),
        ...[1, 2, 3, 4, 5, 6].map((n) =>
          item(`soon${n}`, { lane: "coming_up", at: (NOW + n * 60_000) / 1000 }),
        ),
      ],
      NOW,
    );
    expect(brief.done.map((r) => r.title)).toEqual(["done"]);
    expect(brief.unfinished.map((r) => r.title)).toEqual(["failed"]);
    expect(brief.today.map((i) => i.id)).toEqual(["soon1", "soon2", "soon3", "soon4", "soon5"]);
  });
});
