import { signal } from "@preact/signals";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../core/bridge";
import { flushPromises } from "../core/testing";
import { VIEW_CONTEXT_V1, VIEW_CONTEXT_V2 } from "../desktop/viewContext";
import type { RosterItem } from "../frame/records";
import { AttachmentMap } from "../panels/local/attachments";
import { windowBridge, XTERM, type WindowBridge } from "../panels/local/testWindows";
import { WindowAttach } from "./main";

const ID = "http://127.0.0.1:9/a/demo";
const ROW = { id: ID, name: "Demo Agent", fleetName: "demo", online: true, computer: false } as RosterItem;
const PANEL = "panel-attached-http___127_0_0_1_9_a_demo-5";
const BADGE = "badge-http___127_0_0_1_9_a_demo-5";
const card = (...uris: string[]) => ({ capabilities: { extensions: uris.map((uri) => ({ uri })) } });

let w: WindowBridge;
let map: AttachmentMap;
let attach: WindowAttach;
let stop: () => void;
const shown: string[] = [];
const open = vi.fn(() => Promise.resolve(true));
const popOut = vi.fn();
const threads = signal<string[]>([]);
const threadState = signal<Record<string, { card: Record<string, unknown> }>>({});

beforeEach(() => {
  w = windowBridge();
  map = new AttachmentMap();
  shown.length = 0;
  threads.value = [];
  threadState.value = {};
  attach = new WindowAttach(
    { roster: signal([ROW]), threads, connecting: signal(null), agentRoster: { threadState }, open, popOut },
    map,
    { show: (r) => shown.push(r.text), showError: (prefix) => shown.push(prefix) },
  );
  stop = attach.start();
});
afterEach(() => {
  stop();
  setTransport(null);
  open.mockClear();
  popOut.mockClear();
  vi.useRealTimers();
});
const settle = () => flushPromises(120);

describe("sharing a dropped window", () => {
  it("a sensitive window attaches nothing and says why", async () => {
    w.bridge.reject("window_share_prepare", "sensitive");
    await attach.shareWindow(ROW, 3);
    expect(shown).toEqual([
      "Demo Agent can’t be shown that kind of window (passwords, settings, private apps).",
    ]);
    expect(w.created()).toEqual([]);
  });

  it.each([
    ["window_moved", "That window moved before Demo Agent landed. Try again."],
    ["no_such_thing", "Couldn't share that window with Demo Agent. Try again."],
  ])("%s → its sentence", async (code, text) => {
    w.bridge.reject("window_share_prepare", code);
    await attach.shareWindow(ROW, 3);
    expect(shown).toEqual([text]);
  });

  it("a card without view context v2 pops the agent out instead", async () => {
    w.bridge
      .answer("window_share_prepare", { window: XTERM })
      .answer("connect_my_agent", card(VIEW_CONTEXT_V1));
    await attach.shareWindow(ROW, 3);
    expect(w.bridge.callsOf("connect_my_agent")).toEqual([{ url: ID, agentName: "demo" }]);
    expect(popOut).toHaveBeenCalledWith(ROW);
    expect(w.created()).toEqual([]);
  });

  it("a card with v2 from the open conversation gets a shared panel, not remembered", async () => {
    threads.value = [ID];
    threadState.value = { [ID]: { card: card(VIEW_CONTEXT_V1, VIEW_CONTEXT_V2) } };
    w.bridge.answer("window_share_prepare", { window: XTERM });
    await attach.shareWindow(ROW, 3);
    expect(w.bridge.commands()).not.toContain("connect_my_agent");
    const q = new URL(String(w.created()[0]!["url"]), "http://x/").searchParams;
    expect([q.get("anchor"), q.get("reason")]).toEqual(["shared-window", "share"]);
    expect(w.bridge.commands()).not.toContain("attachment_remember");
    expect(map.get(5)).toMatchObject({ agentId: ID, shared: true });
    expect(open).not.toHaveBeenCalled();
  });
});

describe("attaching to a dropped window", () => {
  it("attaches with the answer's reason and opens the conversation", async () => {
    w.bridge.answer("window_attach", { window: XTERM, grant: null, reason: "sensitive" });
    await attach.attachToWindow(ROW, 4);
    expect(w.bridge.callsOf("window_attach")).toEqual([
      { generation: 4, agentId: ID, agentName: "Demo Agent" },
    ]);
    expect(new URL(String(w.created()[0]!["url"]), "http://x/").searchParams.get("reason")).toBe("sensitive");
    expect(map.get(5)?.panel).toBe(PANEL);
    expect(open).toHaveBeenCalledWith(ID, { keepPanels: true });
  });

  it("another failure opens the this-computer panel without a point", async () => {
    w.bridge.reject("window_attach", "vantor_window").reject("host_front_window", "no_front_window");
    await attach.attachToWindow(ROW, 4);
    expect(w.created().map((c) => c["label"])).toEqual(["panel-local-http___127_0_0_1_9_a_demo"]);
    expect(shown).toEqual([]);
  });
});

describe("main's attachment events", () => {
  const reattach = (source: string | null = null) =>
    w.bridge.inject(
      "attachment-reattach",
      { agentId: ID, name: "Old name", castId: "demo", window: XTERM },
      { source },
    );

  it("a re-attach offer makes a hidden panel and a waiting badge once; a second is ignored", async () => {
    reattach("main");
    await settle();
    expect(w.created()).toEqual([]);
    reattach();
    reattach();
    await settle();
    expect(w.created().map((c) => c["label"])).toEqual([PANEL, BADGE]);
    expect(w.created()[0]!["title"]).toMatch(/^Demo Agent — /);
    expect(new URL(String(w.created()[1]!["url"]), "http://x/").searchParams.get("reattach")).toBe("1");
    expect(w.bridge.commands()).not.toContain("plugin:window|show");
    expect(w.bridge.commands()).not.toContain("attachment_remember");
  });

  const move = (payload: Record<string, unknown>, source = "badge-http___127_0_0_1_9_a_demo-2") =>
    w.bridge.inject(
      "attachment-move",
      {
        agentId: ID,
        name: "Demo Agent",
        castId: "demo",
        mood: "calm",
        fromWindow: 2,
        generation: 8,
        ...payload,
      },
      { source },
    );

  it("a move onto the same window says nothing; one from another badge is ignored", async () => {
    w.bridge.reject("window_attach", "same_window");
    move({}, "badge-http___127_0_0_1_9_a_demo-3");
    await settle();
    expect(w.bridge.commands()).not.toContain("window_attach");
    move({});
    await settle();
    expect(w.bridge.callsOf("window_attach")).toEqual([
      { generation: 8, agentId: ID, agentName: "Demo Agent", fromWindow: 2 },
    ]);
    expect(shown).toEqual([]);
  });

  it("a move detaches the old panel once the new one rides", async () => {
    w.bridge.answer("window_attach", { window: XTERM, grant: null, reason: null });
    move({});
    await settle();
    expect(map.get(5)).not.toBeNull();
    expect(w.bridge.emitted.filter((e) => e.event === "attachment-detach")).toEqual([
      { event: "attachment-detach", payload: {}, target: "panel-attached-http___127_0_0_1_9_a_demo-2" },
    ]);
  });

  it("a move whose panel fails revokes the grant that came with it", async () => {
    w.bridge
      .answer("window_attach", { window: XTERM, grant: "tok", reason: null })
      .reject("attachment_follow", "window_gone")
      .answer("window_grant_revoke", null);
    move({});
    await settle();
    expect(w.bridge.callsOf("window_grant_revoke")).toEqual([{ token: "tok" }]);
    expect(shown).toEqual(["Couldn't move Demo Agent to that window. Try again."]);
    expect(map.get(5)).toBeNull();
  });

  it("gone from the core and detached from the attachment's own panel empty the map", () => {
    map.add(ID, 5);
    map.add(ID, 6);
    w.bridge.inject("attachment-gone", { agentId: ID, window_id: 5 }, { source: "main" });
    w.bridge.inject("attachment-detached", { agentId: ID, windowId: 6 }, { source: PANEL });
    expect([map.get(5), map.get(6)].map(Boolean)).toEqual([true, true]);
    w.bridge.inject("attachment-gone", { agentId: ID, window_id: 5 });
    w.bridge.inject(
      "attachment-detached",
      { agentId: ID, windowId: 6 },
      { source: "panel-attached-http___127_0_0_1_9_a_demo-6" },
    );
    expect([map.get(5), map.get(6)]).toEqual([null, null]);
  });
});
