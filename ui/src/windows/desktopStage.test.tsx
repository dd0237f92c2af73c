// The popped-out window hands its panel host the viewer's picture once the viewer lends it.
import { act, fireEvent, render } from "@testing-library/preact";
import { useEffect } from "preact/hooks";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../core/mockBridge";
import { flushPromises, installMockBridge } from "../core/testing";
import type { LiveViewerProps } from "../live/viewer/LiveViewer";
import { fakeCanvas, pictureViewer } from "../panels/desktop/viewerFixture";
import { panelState } from "../panels/testing";
import { DesktopWindow } from "./DesktopWindow";
import { answerDesktopShell } from "./desktopFixture";

const LABEL = "desktop-a";
const AGENT = "https://h/a/ada";
const shown = vi.hoisted(() => ({ viewer: null as unknown }));

// A viewer with a 1600 × 900 picture that is live at once.
vi.mock("../live/viewer/LiveViewer", () => ({
  LiveViewer: (props: LiveViewerProps) => {
    useEffect(() => {
      props.onViewer?.(shown.viewer as never);
      props.onLive?.(true);
      return () => props.onViewer?.(null);
    }, []);
    return <div data-vantor-view="live-viewer" />;
  },
}));

let bridge: MockBridge;
beforeEach(() => {
  vi.useFakeTimers();
  history.replaceState(null, "", "/index.html?name=Ada&mood=calm");
  bridge = installMockBridge({ shell: true, label: LABEL });
  bridge.answer("agent_connected", true);
  bridge.reject("agent_panel_floats", "Command agent_panel_floats not found");
  answerDesktopShell(bridge);
});

describe("the popped-out window's stage", () => {
  it("is the viewer's: its thumbnail, and the window it shows named by app and title", async () => {
    const canvas = fakeCanvas("/9j/PIC");
    const { viewer } = pictureViewer(1600, 900);
    shown.viewer = viewer;
    const view = render(<DesktopWindow agentId={AGENT} />);
    await act(() => flushPromises(40));
    await act(() =>
      bridge.inject("agent-panel:state", panelState({ agentId: AGENT, name: "Ada", seesView: true }), {
        source: "main",
        target: LABEL,
      }),
    );
    fireEvent.keyDown(document.body, { key: "j", code: "KeyJ", ctrlKey: true });
    await act(() => flushPromises(40));
    const context = () => view.container.querySelector(".vantor-agent-panel-context");
    expect(context()?.querySelector("img")?.getAttribute("src")).toBe("data:image/jpeg;base64,/9j/PIC");
    expect(canvas.encoded.at(-1)).toMatchObject({ width: 240, height: 135 });
    expect(context()?.textContent).toContain("Ada’s whole screen");
    await act(() => void (viewer.selected.value = 4));
    expect(context()?.textContent).toContain("Mail — Inbox");
  });
});
