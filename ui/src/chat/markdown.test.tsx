import { act, fireEvent, render } from "@testing-library/preact";
import { beforeAll, describe, expect, it } from "vitest";
import { flushPromises, installMockBridge } from "../core/testing";
import {
  fenceLanguage,
  highlightedNodes,
  loadHighlighter,
  loadMarkdown,
  Markdown,
  safeUrl,
} from "./markdown";

beforeAll(async () => {
  await loadMarkdown();
  await loadHighlighter();
});

function draw(text: string): HTMLElement {
  const { container } = render(<Markdown text={text} />);
  return container.querySelector(".vantor-md") as HTMLElement;
}

describe("URLs kept in links and images", () => {
  it.each([
    ["https://example.com/a?b#c", true],
    ["http://example.com", true],
    ["mailto:pat@example.com", true],
    ["irc://irc.example.com/x", true],
    ["xmpp:pat@example.com", true],
    ["/relative/path", true],
    ["page.html#x", true],
    ["sms:+14155550123", true],
    ["sms:+10155550123", false],
    ["sms:+14151550123", false],
    ["sms:+1415555012", false],
    ["javascript:alert(1)", false],
    ["JaVaScRiPt:alert(1)", false],
    ["java\tscript:alert(1)", false],
    [" javascript:alert(1)", false],
    ["data:text/html,<b>x</b>", false],
    ["vbscript:x", false],
    ["file:///etc/passwd", false],
    ["tel:+14155550123", false],
  ])("%s kept: %s", (url, kept) => {
    expect(safeUrl(url) !== "").toBe(kept);
  });
});

describe("Markdown of agent text", () => {
  it("shows raw HTML as text and makes no element from it", () => {
    const root = draw(
      'Hi <img src=x onerror="alert(1)"> <script>alert(2)</script>\n\n<iframe src="https://e.test"></iframe>',
    );
    expect(root.querySelector("img, script, iframe")).toBeNull();
    expect(root.textContent).toContain("<script>alert(2)</script>");
    expect(root.textContent).toContain('<iframe src="https://e.test"></iframe>');
    const attributes = [...root.querySelectorAll("*")].flatMap((el) => [...el.attributes].map((a) => a.name));
    expect(attributes.filter((name) => name.startsWith("on"))).toEqual([]);
  });

  it("empties refused link URLs and opens allowed ones through the opener, never in the page", async () => {
    const bridge = installMockBridge().answer("plugin:opener|open_url", null);
    const root = draw(
      "[bad](javascript:alert(1)) [data](data:text/html;base64,PHNjcmlwdD4=) [good](https://example.com/x) <https://auto.example.com>",
    );
    const links = [...root.querySelectorAll("a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual([
      null,
      null,
      "https://example.com/x",
      "https://auto.example.com",
    ]);

    const good = links[2] as HTMLAnchorElement;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    good.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    const ctrl = new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true });
    good.dispatchEvent(ctrl);
    expect(ctrl.defaultPrevented).toBe(true);
    const middle = new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 });
    good.dispatchEvent(middle);
    expect(middle.defaultPrevented).toBe(true);
    const drag = new Event("dragstart", { bubbles: true, cancelable: true });
    good.dispatchEvent(drag);
    expect(drag.defaultPrevented).toBe(true);

    fireEvent.click(links[0] as HTMLAnchorElement);
    await act(() => Promise.resolve());
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([
      { url: "https://example.com/x" },
      { url: "https://example.com/x" },
      { url: "https://example.com/x" },
    ]);
  });

  it("ignores a failing opener", async () => {
    installMockBridge().reject("plugin:opener|open_url", "no opener");
    const root = draw("[x](https://example.com)");
    fireEvent.click(root.querySelector("a") as HTMLAnchorElement);
    await act(() => Promise.resolve());
  });

  it("draws absolute images only, and only with allowed schemes", () => {
    const root = draw(
      "![a](https://img.example.com/a.png) ![b](/local.png) ![c](javascript:x) ![d](//cdn.example.com/d.png)",
    );
    expect([...root.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual([
      "https://img.example.com/a.png",
      "//cdn.example.com/d.png",
    ]);
  });

  it("keeps every line break, and draws tables, strike-through and task lists", () => {
    const root = draw("one\ntwo\n\n| a | b |\n|:--|--:|\n| 1 | ~~2~~ |\n\n- [x] done\n- [ ] open");
    expect(root.querySelector("p")?.innerHTML).toBe("one<br>two");
    expect([...root.querySelectorAll("th")].map((c) => c.className)).toEqual([
      "vantor-md-align-left",
      "vantor-md-align-right",
    ]);
    expect(root.querySelector("td s")?.textContent).toBe("2");
    expect(root.querySelector("[style]")).toBeNull();
    const boxes = [...root.querySelectorAll("input")] as HTMLInputElement[];
    expect(boxes.map((b) => [b.type, b.disabled, b.checked])).toEqual([
      ["checkbox", true, true],
      ["checkbox", true, false],
    ]);
    expect(root.querySelector("li")?.textContent).toBe(" done");
  });

  it("highlights fences that name their language, and only those", () => {
    const root = draw(
      "```js\nconst a = '<b>';\n```\n\n```\nconst b = 1;\n```\n\n```no-highlight\nconst c = 1;\n```",
    );
    const codes = [...root.querySelectorAll("pre code")];
    expect(codes[0]?.querySelector(".hljs-keyword")?.textContent).toBe("const");
    expect(codes[0]?.textContent).toBe("const a = '<b>';\n");
    expect(codes[0]?.querySelector("b")).toBeNull();
    expect(codes[1]?.children.length).toBe(0);
    expect(codes[2]?.children.length).toBe(0);
  });

  it("reads the highlighter's spans back and nothing else", () => {
    const { container } = render(
      <pre>{highlightedNodes('<span class="hljs-string">&quot;a&lt;b&quot;</span><img src=x>')}</pre>,
    );
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe('"a<b"<img src=x>');
    expect(fenceLanguage("language-python extra")).toBe("python");
    expect(fenceLanguage("lang-ts")).toBe("ts");
    expect(fenceLanguage("no-highlight")).toBeNull();
  });

  it("copies a code block's text", async () => {
    const bridge = installMockBridge().answer("plugin:clipboard-manager|write_text", null);
    const root = draw("```\nsecret sauce\n```");
    fireEvent.click(root.querySelector("button") as HTMLButtonElement);
    await act(() => flushPromises());
    expect(bridge.callsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: "secret sauce\n" }]);
    expect(root.querySelector("button")?.textContent).toBe("✓");
  });
});
