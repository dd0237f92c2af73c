import { render } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { localeController } from "../i18n";
import { ViewChipLine } from "./ViewChipLine";
import {
  addPin,
  buildViewContext,
  frameName,
  VIEW_CONTEXT_V1,
  VIEW_CONTEXT_V2,
  viewForCard,
  type CapturedView,
  type Pin,
  type ViewAnchor,
} from "./viewContext";

const numbered = (...ns: number[]): Pin[] => ns.map((n) => ({ n, x: 0.5, y: 0.5 }));

describe("pins", () => {
  it("drops the oldest for a tenth and gives it the number that freed up", () => {
    const nine = numbered(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const ten = addPin(nine, { x: 0.1, y: 0.2 });
    expect(ten.map((p) => p.n)).toEqual([2, 3, 4, 5, 6, 7, 8, 9, 1]);
    expect(nine).toHaveLength(9);
  });

  it.each([
    ["the first", [], 1],
    ["a gap", [1, 2, 4], 3],
    ["a gap at the start", [2, 3], 1],
    ["after a full row past the oldest", [3, 1, 2, 4, 5, 6, 7, 8, 9], 3],
  ])("takes the smallest free number: %s", (_, ns, want) => {
    expect(addPin(numbered(...ns), { x: 0, y: 0 }).at(-1)!.n).toBe(want);
  });

  it("clamps and rounds the point, and keeps a radius only when positive", () => {
    expect(addPin([], { x: 1.3, y: -0.2 }, 0)).toEqual([{ n: 1, x: 1, y: 0 }]);
    expect(addPin([], { x: 0.123456, y: 0.5 }, 0.0312345)).toEqual([{ n: 1, x: 0.1235, y: 0.5, r: 0.0312 }]);
    expect(addPin([], { x: 0.5, y: 0.5 }, -0.1)[0]).not.toHaveProperty("r");
    expect(addPin(numbered(1), { x: Number.NaN, y: 0.5 })).toEqual(numbered(1));
  });
});

describe("frame names", () => {
  it.each([
    ["C:\\Users\\pat\\AppData\\view-frames\\view-frame-ab12.jpg", "view-frame-ab12.jpg"],
    ["/home/pat/.cache/view-frame-0f3a-11.jpg", "view-frame-0f3a-11.jpg"],
    ["view-frame-ab12.jpg", "view-frame-ab12.jpg"],
    [`view-frame-${"a".repeat(64)}.jpg`, `view-frame-${"a".repeat(64)}.jpg`],
    [`view-frame-${"a".repeat(65)}.jpg`, null],
    ["C:\\frames\\view-frame-.jpg", null],
    ["/tmp/frame-ab12.jpg", null],
    ["/tmp/my-view-frame-ab12.jpg", null],
    ["/tmp/view-frame-ab_12.jpg", null],
    ["/tmp/view-frame-ab12.png", null],
    ["/tmp/view-frame-ab12.jpg/", null],
    ["", null],
    [null, null],
  ])("%j gives %j", (path, want) => {
    expect(frameName(path)).toBe(want);
  });
});

describe("the view context", () => {
  const windowTarget = { kind: "window" as const, app: "Mail", title: "Inbox", window_id: 42, tool: null };

  it("sends pointer and pins in the unit square, with the mode and the picture", () => {
    const context = buildViewContext({
      anchor: "agent-desktop",
      target: { kind: "screen" },
      driving: true,
      pointer: { x: 1.3, y: -0.2 },
      pins: [{ n: 2, x: 0.123456, y: 2, r: 0.5 }],
      frame: "C:\\tmp\\view-frame-ab12.jpg",
      frameMissing: "webview",
    });
    expect(context).toEqual({
      v: 1,
      anchor: "agent-desktop",
      target: { kind: "screen", app: null, title: null, window_id: null, tool: null },
      mode: "driving",
      pointer: { x: 1, y: 0 },
      pins: [{ n: 2, x: 0.1235, y: 1, r: 0.5 }],
      frame: "view-frame-ab12.jpg",
      frame_missing: null,
    });
  });

  it("says why the picture is missing, and watches unless driving", () => {
    const context = buildViewContext({
      anchor: "agent-desktop",
      target: { kind: "tool", tool: "files" },
      pointer: null,
      frame: "/tmp/x.png",
      frameMissing: "webview",
    });
    expect(context).toMatchObject({
      mode: "watching",
      pointer: null,
      frame: null,
      frame_missing: "webview",
      target: { kind: "tool", tool: "files" },
    });
    expect(
      buildViewContext({ anchor: "agent-desktop", target: { kind: "screen" } }).frame_missing,
    ).toBeNull();
  });

  it("keeps at most nine pins, the newest", () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ n: (i % 9) + 1, x: i / 20, y: 0 }));
    const pins = buildViewContext({ anchor: "agent-desktop", target: { kind: "screen" }, pins: many }).pins;
    expect(pins).toHaveLength(9);
    expect(pins[0]!.x).toBe(0.15);
  });

  it.each<[ViewAnchor, "window" | "screen", boolean]>([
    ["attached-window", "window", true],
    ["this-computer", "window", true],
    ["this-computer", "screen", false],
    ["agent-desktop", "window", false],
    ["shared-window", "window", false],
  ])("a grant goes with %s and a %s target: %s", (anchor, kind, sent) => {
    const context = buildViewContext({ anchor, target: { ...windowTarget, kind }, grant: "grant-token" });
    expect(context.grant).toBe(sent ? "grant-token" : undefined);
    expect("grant" in context).toBe(sent);
  });
});

describe("which agents get the view", () => {
  const card = (...uris: string[]) => ({
    name: "Ada",
    capabilities: { streaming: true, extensions: uris.map((uri) => ({ uri, required: false })) },
  });
  const view = (anchor: ViewAnchor): CapturedView => ({
    context: buildViewContext({ anchor, target: { kind: "window" } }),
    framePath: null,
    chip: { label: "Inbox", pins: 0, frame: false },
  });

  it.each<[string, object | null, ViewAnchor, boolean]>([
    ["a card with version 1", card(VIEW_CONTEXT_V1), "agent-desktop", true],
    ["a card with both", card(VIEW_CONTEXT_V1, VIEW_CONTEXT_V2), "shared-window", true],
    ["a card with version 1 only, for a shared window", card(VIEW_CONTEXT_V1), "shared-window", false],
    ["a card with version 2 only", card(VIEW_CONTEXT_V2), "shared-window", false],
    [
      "a card without the extension",
      card("https://agents.vantor.app/extensions/turn-resume/v1"),
      "this-computer",
      false,
    ],
    [
      "the path on another host",
      card("https://elsewhere.test/extensions/view-context/v1"),
      "agent-desktop",
      false,
    ],
    ["a card with no capabilities", { name: "Ada" }, "agent-desktop", false],
    ["no card", null, "agent-desktop", false],
  ])("%s", (_, agentCard, anchor, sent) => {
    const captured = view(anchor);
    expect(viewForCard(agentCard as never, captured)).toBe(sent ? captured : null);
  });

  it("has nothing to send without a view", () => {
    expect(viewForCard(card(VIEW_CONTEXT_V1, VIEW_CONTEXT_V2), null)).toBeNull();
  });
});

describe("the view chip", () => {
  it("names what was seen, the pins and the picture", () => {
    const { container } = render(<ViewChipLine chip={{ label: "Inbox — Mail", pins: 2, frame: true }} />);
    expect(container.querySelector("bdi")!.textContent).toBe("Inbox — Mail");
    expect(container.textContent).toContain("2 pinned");
    const picture = container.querySelector("[title]")!;
    expect(picture.getAttribute("title")).toBe("The picture you saw went with it");
    expect(picture.textContent).toBe("With the picture you saw");
  });

  it("shows only the label without pins or picture, and inserts it as text", () => {
    const { container } = render(<ViewChipLine chip={{ label: "<b>x</b>", pins: 0, frame: false }} />);
    expect(container.querySelector("bdi")!.textContent).toBe("<b>x</b>");
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toBe("<b>x</b>");
  });

  it("keeps a right-to-left label apart from a translated line", async () => {
    await localeController.setAccountChoice("he");
    try {
      const { container } = render(<ViewChipLine chip={{ label: "Inbox", pins: 3, frame: true }} />);
      expect(container.querySelector("bdi")!.textContent).toBe("Inbox");
      expect(container.textContent).toContain("מוצמדים");
      expect(container.querySelector("[title]")!.getAttribute("title")).toBe(
        "התמונה שראית נשלחה יחד עם ההודעה",
      );
    } finally {
      await localeController.setAccountChoice(null);
    }
  });
});
