import { render, screen, waitFor } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { boot } from "./boot";
import { ErrorBoundary } from "../errors/ErrorBoundary";
import * as i18n from "../i18n";
import { routeOf, type Route } from "./routes";
import { installMockBridge } from "../core/testing";

describe("routeOf", () => {
  it.each<[string, Route]>([
    ["", { view: "main" }],
    ["#", { view: "main" }],
    ["#rooms", { view: "main" }],
    ["#desktop-host/host-7", { view: "remote-desktop", hostId: "host-7" }],
    ["#desktop/agent.one", { view: "desktop", agentId: "agent.one" }],
    ["#desktop/team%2Fbot%20x", { view: "desktop", agentId: "team/bot x" }],
    ["#desktop/%E0%A4%A", { view: "desktop", agentId: "%E0%A4%A" }],
    ["#panel/a%zz", { view: "panel", agentId: "a%zz" }],
    ["#panel/agent-1", { view: "panel", agentId: "agent-1" }],
    ["#badge/agent-1", { view: "badge", agentId: "agent-1" }],
    ["#agent-highlight", { view: "agent-highlight" }],
    ["#agent-highlight/", { view: "main" }],
    ["#agent-highlightx", { view: "main" }],
    ["#agent-ghost", { view: "agent-ghost" }],
    ["#agent-ghost?x=1", { view: "main" }],
    ["#Desktop/x", { view: "main" }],
  ])("%j", (hash, route) => {
    expect(routeOf(hash)).toEqual(route);
  });
});

// Every route renders its own view with its marker class, and only that class.
const ROUTES: Array<[string, string, string | null, string | null]> = [
  ["", "main", null, null],
  ["#desktop/a%2Fb", "desktop", "body.standalone-desktop", "a/b"],
  ["#desktop-host/h1", "remote-desktop", "body.standalone-desktop", "h1"],
  ["#panel/p1", "panel", "html.agent-panel-window", "p1"],
  ["#badge/b1", "badge", "html.agent-badge-window", "b1"],
  ["#agent-highlight", "agent-highlight", "html.agent-highlight-window", null],
  ["#agent-ghost", "agent-ghost", "html.agent-ghost-window", null],
];

describe("boot", () => {
  it.each(ROUTES)("%j renders the %s view", async (hash, view, marker, id) => {
    window.location.hash = hash;
    document.body.innerHTML = '<div id="root"></div>';
    await boot();
    const element = await waitFor(() => {
      const found = document.querySelector(`#root [data-vantor-view="${view}"]`);
      expect(found).not.toBeNull();
      return found as Element;
    });
    if (id !== null) expect(element.getAttribute("data-vantor-id")).toBe(id);
    if (marker) expect(document.querySelector(marker)).not.toBeNull();
    const markers = [
      "standalone-desktop",
      "agent-panel-window",
      "agent-badge-window",
      "agent-highlight-window",
    ];
    const all = [...document.documentElement.classList, ...document.body.classList].filter(
      (c) => markers.includes(c) || c === "agent-ghost-window",
    );
    expect(all).toHaveLength(marker ? 1 : 0);
    window.location.hash = "";
  });

  it("still renders when the locale start fails, and reads the fragment only once", async () => {
    const start = vi.spyOn(i18n, "startLocale").mockRejectedValue(new Error("catalogue missing"));
    window.location.hash = "#agent-ghost";
    document.body.innerHTML = '<div id="root"></div>';
    await boot();
    window.location.hash = "#panel/x";
    await waitFor(() => expect(document.querySelector('[data-vantor-view="agent-ghost"]')).not.toBeNull());
    expect(document.querySelector('[data-vantor-view="panel"]')).toBeNull();
    start.mockRestore();
    window.location.hash = "";
  });

  it("reports uncaught errors and rejections from the page", async () => {
    const bridge = installMockBridge().answer("report_ui_signal", null);
    document.body.innerHTML = '<div id="root"></div>';
    await boot();
    window.dispatchEvent(
      new ErrorEvent("error", {
        error: new TypeError("x"),
        filename: "vantor://localhost/assets/App-DFtmyU37.js",
        lineno: 12,
      }),
    );
    const rejection = new Event("unhandledrejection") as Event & { reason: unknown };
    rejection.reason = "plain text";
    window.dispatchEvent(rejection);
    expect(bridge.callsOf("report_ui_signal")).toEqual([
      {
        code: "client.ui.unhandled_error",
        severity: "error",
        errorClass: "TypeError",
        frames: [{ file: "assets/App.js", line: 12 }],
        attrs: { phase: "error" },
      },
      {
        code: "client.ui.unhandled_error",
        severity: "error",
        errorClass: "String",
        frames: null,
        attrs: { phase: "unhandledrejection" },
      },
    ]);
  });

  it("marks the macOS shell only inside the shell on a Mac without touch", async () => {
    vi.stubGlobal("navigator", { ...navigator, platform: "MacIntel", maxTouchPoints: 0, onLine: true });
    document.body.innerHTML = '<div id="root"></div>';
    installMockBridge({ shell: false });
    await boot();
    expect(document.documentElement.classList.contains("macos-shell")).toBe(false);
    installMockBridge({ shell: true });
    await boot();
    expect(document.documentElement.classList.contains("macos-shell")).toBe(true);
  });
});

describe("error boundary", () => {
  function Broken(): never {
    throw new RangeError("bad render");
  }

  it("replaces the view with the alert line and reports the error", async () => {
    const bridge = installMockBridge().answer("report_ui_signal", null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(
      <ErrorBoundary>
        <p>before</p>
        <Broken />
      </ErrorBoundary>,
    );
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Something went wrong. Restart Vantor Chat.");
    expect(container.textContent).toBe("Something went wrong. Restart Vantor Chat.");
    expect(bridge.callsOf("report_ui_signal")).toEqual([
      expect.objectContaining({
        code: "client.ui.unhandled_error",
        severity: "error",
        errorClass: "RangeError",
        attrs: null,
      }),
    ]);
  });

  it("takes over when a lazy view fails to load, unless the load-error event is cancelled", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.doMock("../windows/AgentGhost", () => {
      throw new Error("chunk missing");
    });
    vi.resetModules();
    const { Frame: FreshFrame, VIEW_LOAD_ERROR: EVENT } = await import("./frame");
    let cancel = false;
    const events: Event[] = [];
    const record = (e: Event) => {
      events.push(e);
      if (cancel) e.preventDefault();
    };
    window.addEventListener(EVENT, record);
    try {
      const first = render(<FreshFrame route={{ view: "agent-ghost" }} />);
      await waitFor(() => expect(first.container.querySelector('[role="alert"]')).not.toBeNull());
      expect(events).toHaveLength(1);
      first.unmount();

      cancel = true;
      const second = render(<FreshFrame route={{ view: "agent-ghost" }} />);
      await waitFor(() => expect(events).toHaveLength(2));
      await new Promise((r) => setTimeout(r, 10));
      expect(second.container.innerHTML).toBe("");
    } finally {
      window.removeEventListener(EVENT, record);
      vi.doUnmock("../windows/AgentGhost");
    }
  });
});
