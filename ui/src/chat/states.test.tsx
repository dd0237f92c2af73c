import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameContext } from "../frame/store";
import { flushPromises } from "../core/testing";
import { AGENT, chatKit, type ChatKit } from "./chatTestKit";
import { ChatView } from "./ChatView";
import type { ChatThread } from "./records";

let kits: ChatKit[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-01T10:00:00Z"));
});
afterEach(() => {
  kits.forEach((k) => k.stop());
  kits = [];
  vi.useRealTimers();
});

function show(agent: Record<string, unknown> = {}, thread: Partial<ChatThread> = {}): ChatKit {
  const k = chatKit({ agent });
  kits.push(k);
  k.bridge.answer("open_console_sheet", null);
  k.chat.patch(AGENT, () => thread);
  render(
    <FrameContext.Provider value={k.store}>
      <ChatView agentId={AGENT} />
    </FrameContext.Provider>,
  );
  return k;
}

const placement = { generation: 1, hasComputer: true, desiredKind: "mac", currentKind: "mac" };
const provisioning = (readiness: Record<string, unknown>) => ({
  lifecycle: { phase: "provisioning", readiness, evidence: {}, placement },
});

describe("before the first row", () => {
  it("greets a ready agent", () => {
    show();
    expect(screen.getByText("Say hi to Ada.")).toBeTruthy();
  });

  it.each([
    [{ online: false }, "Preparing Ada’s computer", ["done", "current", "waiting", "waiting"]],
    [{ online: true, authReady: false }, "Ada is starting up", ["done", "done", "current", "waiting"]],
    [
      { online: true, authReady: true, transportReady: true, turnAdmitted: false },
      "Ada is almost ready",
      ["done", "done", "done", "current"],
    ],
  ])("shows the setup steps at the agent's step (%j)", (readiness, title, states) => {
    show({ online: readiness.online, ...provisioning(readiness) });
    expect(screen.getByText(title)).toBeTruthy();
    expect(
      [...document.querySelectorAll(".vantor-chat-steps li")].map((li) => li.className.replace("is-", "")),
    ).toEqual(states);
  });

  it("offers to choose a computer in the console sheet", async () => {
    const k = show({
      lifecycle: {
        phase: "parked",
        readiness: {},
        evidence: {},
        placement: { ...placement, hasComputer: false, desiredKind: "gke" },
      },
    });
    expect(screen.getByText("Ada doesn’t have a computer")).toBeTruthy();
    fireEvent.click(screen.getByText("Choose a computer"));
    await act(() => flushPromises());
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/chat?agent=ada&choose=computer", place: "sheet" },
    ]);
  });

  it("blocks a computer without AI, with the choice only for those who may make it", async () => {
    const k = show({ purpose: "computer", aiChosen: false, canChooseAi: true });
    expect(screen.getByText("Want Ada to help you?")).toBeTruthy();
    fireEvent.click(screen.getByText("Choose how it thinks"));
    await act(() => flushPromises());
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([
      { path: "/chat?agent=ada&ai=choose", place: "sheet" },
    ]);
    fireEvent.click(screen.getByText("Open screen"));
    expect(k.store.place.value.tool).toBe("screen");
  });
});

describe("the running turn", () => {
  it("shows dots, then the text, and Pausing… while stopping", () => {
    const k = show({}, { streaming: true });
    expect(screen.getByLabelText("Ada is preparing a reply")).toBeTruthy();
    act(() => k.chat.patch(AGENT, () => ({ stopping: true })));
    expect(screen.getByText("Pausing…")).toBeTruthy();
    act(() => k.chat.patch(AGENT, () => ({ liveText: "**so far**" })));
    expect(screen.getByText("Pausing…")).toBeTruthy();
    expect(screen.queryByLabelText("Ada is preparing a reply")).toBeNull();
  });

  it("announces the start and end of a reply", () => {
    const k = show();
    const line = () => document.querySelector("[aria-live='polite'].vantor-chat-sr")?.textContent;
    act(() => k.chat.patch(AGENT, () => ({ streaming: true })));
    expect(line()).toBe("Ada started replying.");
    act(() => k.chat.patch(AGENT, () => ({ streaming: false })));
    expect(line()).toBe("Ada finished replying.");
  });

  it("stops a mirrored turn through the remote task, once", async () => {
    const k = show({}, { mirror: { taskId: "t-9", text: "elsewhere" }, contextId: "ctx" });
    k.bridge.answer("cancel_remote_task", null);
    expect(screen.getByText("elsewhere")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Stop Ada’s reply"));
    await act(() => flushPromises());
    expect(k.bridge.callsOf("cancel_remote_task")).toEqual([{ agentId: AGENT, taskId: "t-9" }]);
    expect(screen.queryByLabelText("Stop Ada’s reply")).toBeNull();
    expect(screen.getByText("stopping…")).toBeTruthy();
  });
});

describe("the header", () => {
  it("opens the info card with what is known, and settings from it", () => {
    const k = show({ glance: { home: "mac", owner: "you", model: "Model Nine", privateAi: true } });
    fireEvent.click(screen.getByText("Ada"));
    const card = screen.getByRole("dialog", { name: "About Ada" });
    expect([...card.querySelectorAll("dt")].map((d) => d.textContent)).toEqual([
      "Model",
      "Where it runs",
      "Status",
    ]);
    expect(card.querySelector("dd")?.textContent).toBe("Model Nine");
    expect(card.textContent).toContain("Private AI: replies are made on your computers");
    fireEvent.click(screen.getByText("Open settings"));
    expect(k.bridge.callsOf("open_console_sheet")).toEqual([{ path: "/agents/ada", place: "sheet" }]);
    expect(screen.queryByRole("dialog", { name: "About Ada" })).toBeNull();
  });

  it("opens the agent's console page from Settings, and keeps the chat with a recovery card when it cannot", async () => {
    const k = show({}, { messages: [{ role: "agent", text: "Earlier reply", ts: 1 }] });
    k.bridge.reject("open_console_sheet", "sheet: HTTP 500").answer("console_base_url", "https://coord.test");
    k.bridge.answer("plugin:opener|open_url", null);
    fireEvent.click(screen.getByLabelText("More for Ada"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Settings" }));
    await act(() => flushPromises(10));
    expect(k.bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://coord.test/agents/ada" }]);
    expect(screen.queryByText("Couldn’t open settings")).toBeNull();

    k.bridge.reject("plugin:opener|open_url", "no browser");
    fireEvent.click(screen.getByLabelText("More for Ada"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Settings" }));
    await act(() => flushPromises(10));
    expect(screen.getByRole("alert").querySelector("h3")?.textContent).toBe("Couldn’t open settings");
    expect(screen.getByText("Earlier reply")).toBeTruthy();
    expect(k.store.signInError.value).toBeNull();
  });

  it("leaves out Screen, Files and the watch button for an agent without a computer", () => {
    show({
      lifecycle: {
        phase: "parked",
        readiness: {},
        evidence: {},
        placement: { ...placement, hasComputer: false, desiredKind: "gke" },
      },
    });
    expect(screen.queryByText("Watch Ada’s screen")).toBeNull();
    fireEvent.click(screen.getByLabelText("More for Ada"));
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual([
      "Settings",
      "Apps",
      "Agenda",
      "Search this chatCtrl+F",
    ]);
  });

  it("opens the workbench on the chosen tab", () => {
    const k = show();
    fireEvent.click(screen.getByText("Watch Ada’s screen"));
    expect(k.store.place.value.tool).toBe("screen");
    fireEvent.click(screen.getByLabelText("More for Ada"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Files" }));
    expect(k.store.place.value.tool).toBe("files");
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
