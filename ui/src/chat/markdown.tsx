// Agent text as Markdown, drawn as Preact elements from the parser's tokens. Agent text is
// untrusted: raw HTML stays text, only the tags and attributes below are ever made, and every
// href and src passes the scheme rules again whatever the parser let through.
import { Copy } from "lucide-preact";
import { signal } from "@preact/signals";
import type { ComponentChildren, VNode } from "preact";
import { h } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import type { MarkdownIt, Token } from "markdown-it";
import { openUrl, writeClipboardText } from "../core/bridge";
import { t } from "../i18n";

type Highlighter = typeof import("highlight.js/lib/common").default;

// ---- URL rules

const LINK_SCHEMES: ReadonlySet<string> = new Set(["http", "https", "irc", "ircs", "mailto", "xmpp"]);
// North-American numbers: area code and exchange never start with 0 or 1.
const SMS_NANP = /^sms:\+1[2-9]\d{2}[2-9]\d{6}$/i;
const SCHEME = /^([a-z][a-z0-9+.-]*):/i;

function schemeOf(url: string): string | null {
  const m = SCHEME.exec(url);
  return m ? (m[1] as string).toLowerCase() : null;
}

// The URL as kept for a link or image: allowed schemes, relative URLs and the sms form;
// anything else is emptied. Control characters and white space inside a scheme are how
// "java\tscript:" slips past naive checks, so they are removed before looking.
export function safeUrl(raw: string): string {
  const url = raw.trim();
  if (!url) return "";
  const probe = url.replace(/[\u0000-\u0020\u007f-\u009f]/g, "");
  const scheme = schemeOf(probe);
  if (scheme === null) {
    // A colon before any "/", "?" or "#" would be read as a scheme by the browser.
    return /^[^/?#]*:/.test(probe) ? "" : url;
  }
  if (LINK_SCHEMES.has(scheme)) return url;
  if (scheme === "sms" && SMS_NANP.test(probe)) return url;
  return "";
}

// What the opener hands on: its scope admits only these.
export function openerAdmits(url: string): boolean {
  const scheme = schemeOf(url);
  if (scheme === "http" || scheme === "https" || scheme === "mailto" || scheme === "tel") return true;
  return scheme === "sms" && SMS_NANP.test(url);
}

function absolute(url: string): boolean {
  return url.startsWith("//") || schemeOf(url) !== null;
}

export function openLink(url: string): void {
  if (!url || !openerAdmits(url)) return;
  openUrl(url).catch(() => undefined);
}

// ---- lazy libraries

const ready = signal(0);
let parser: MarkdownIt | null = null;
let parserLoad: Promise<MarkdownIt> | null = null;
let highlighter: Highlighter | null = null;
let highlighterLoad: Promise<Highlighter> | null = null;

export function loadMarkdown(): Promise<MarkdownIt> {
  if (!parserLoad) {
    parserLoad = import("markdown-it").then(({ default: Md }) => {
      const md = new Md({ html: false, linkify: true, breaks: true, typographer: false });
      // Every link stays a link; its URL is judged when it is drawn, so refused ones are emptied.
      md.validateLink = () => true;
      parser = md;
      ready.value++;
      return md;
    });
    parserLoad.catch(() => {
      parserLoad = null;
    });
  }
  return parserLoad;
}

export function loadHighlighter(): Promise<Highlighter> {
  if (!highlighterLoad) {
    highlighterLoad = import("highlight.js/lib/common").then(({ default: hljs }) => {
      highlighter = hljs;
      ready.value++;
      return hljs;
    });
    highlighterLoad.catch(() => {
      highlighterLoad = null;
    });
  }
  return highlighterLoad;
}

// ---- highlighted code

// The highlighter's output is escaped text inside <span class="hljs-…"> pairs; it is read back
// as exactly that, and anything else stays text.
export function highlightedNodes(html: string): ComponentChildren[] {
  const root: ComponentChildren[] = [];
  const stack: { cls: string; children: ComponentChildren[] }[] = [];
  const top = () =>
    stack.length ? (stack[stack.length - 1] as { children: ComponentChildren[] }).children : root;
  const re = /<span class="([a-z0-9_ -]*)">|<\/span>|[^<]+|</gi;
  let m: RegExpExecArray | null;
  while ((m = re.exec(html))) {
    const piece = m[0];
    if (m[1] !== undefined) stack.push({ cls: m[1], children: [] });
    else if (piece === "</span>") {
      const done = stack.pop();
      if (done) top().push(h("span", { class: done.cls }, done.children));
    } else top().push(unescapeHtml(piece));
  }
  while (stack.length) {
    const done = stack.pop() as { cls: string; children: ComponentChildren[] };
    top().push(h("span", { class: done.cls }, done.children));
  }
  return root;
}

function unescapeHtml(text: string): string {
  return text.replace(/&(amp|lt|gt|quot|#x27|#39);/g, (_, e: string) =>
    e === "amp" ? "&" : e === "lt" ? "<" : e === "gt" ? ">" : e === "quot" ? '"' : "'",
  );
}

// The language a fence names, or null when it names none or turns highlighting off.
export function fenceLanguage(info: string): string | null {
  let lang = info.trim().split(/\s+/)[0] ?? "";
  lang = lang.replace(/^(language-|lang-)/i, "");
  if (!lang || lang.toLowerCase() === "no-highlight") return null;
  return lang;
}

export const COPIED_MS = 1200;

export function CodeBlock({ code, lang }: { code: string; lang: string | null }) {
  const [copied, setCopied] = useState(false);
  ready.value;
  useEffect(() => {
    if (lang && !highlighter) void loadHighlighter().catch(() => undefined);
  }, [lang]);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  let body: ComponentChildren = code;
  if (lang && highlighter && highlighter.getLanguage(lang)) {
    try {
      body = highlightedNodes(highlighter.highlight(code, { language: lang, ignoreIllegals: true }).value);
    } catch {
      body = code;
    }
  }
  return (
    <div class="vantor-md-code">
      <button
        type="button"
        class="vantor-button vantor-button-ghost vantor-md-copy"
        aria-label={t("Copy code")}
        title={t("Copy code")}
        onClick={() =>
          writeClipboardText(code).then(
            () => setCopied(true),
            () => undefined,
          )
        }
      >
        {copied ? "✓" : <Copy size="1em" aria-hidden="true" />}
      </button>
      <pre>
        <code class={lang ? `hljs language-${lang}` : undefined}>{body}</code>
      </pre>
    </div>
  );
}

// ---- tokens to elements

const BLOCK_TAGS: ReadonlySet<string> = new Set([
  "p",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "blockquote",
  "ul",
  "ol",
  "li",
  "table",
  "thead",
  "tbody",
  "tr",
  "th",
  "td",
]);
const INLINE_TAGS: ReadonlySet<string> = new Set(["em", "strong", "s", "a"]);

function stopNavigation(e: Event): void {
  e.preventDefault();
}

function Link({
  href,
  title,
  children,
}: {
  href: string;
  title: string | null;
  children: ComponentChildren;
}) {
  const url = safeUrl(href);
  const open = (e: MouseEvent) => {
    e.preventDefault();
    openLink(url);
  };
  return (
    <a
      href={url || undefined}
      title={title ?? undefined}
      rel="noopener noreferrer"
      draggable={false}
      onClick={open}
      onAuxClick={(e) => {
        e.preventDefault();
        if (e.button === 1) openLink(url);
      }}
      onDragStart={stopNavigation}
    >
      {children}
    </a>
  );
}

function attr(token: Token, name: string): string | null {
  const value = token.attrGet(name);
  return value === null ? null : String(value);
}

// Table cells say their alignment in a style attribute, which is never copied.
function alignClass(token: Token): string | undefined {
  const m = /text-align:\s*(left|right|center)/.exec(attr(token, "style") ?? "");
  return m ? `vantor-md-align-${m[1]}` : undefined;
}

interface Frame {
  tag: string;
  props: Record<string, unknown>;
  children: ComponentChildren[];
}

function renderInline(tokens: Token[]): ComponentChildren[] {
  const root: Frame = { tag: "", props: {}, children: [] };
  const stack: Frame[] = [root];
  const top = () => stack[stack.length - 1] as Frame;
  for (const tok of tokens) {
    switch (tok.type) {
      case "text":
        top().children.push(tok.content);
        break;
      case "code_inline":
        top().children.push(<code>{tok.content}</code>);
        break;
      case "softbreak":
      case "hardbreak":
        top().children.push(<br />);
        break;
      case "image": {
        const src = safeUrl(attr(tok, "src") ?? "");
        if (src && absolute(src)) {
          top().children.push(
            <img
              class="vantor-md-image"
              src={src}
              alt={tok.content}
              title={attr(tok, "title") ?? undefined}
              draggable={false}
              onDragStart={stopNavigation}
            />,
          );
        }
        break;
      }
      case "html_inline":
        // Only reached if raw HTML were switched on; it is text all the same.
        top().children.push(tok.content);
        break;
      default: {
        if (!INLINE_TAGS.has(tok.tag)) {
          if (tok.content) top().children.push(tok.content);
          break;
        }
        if (tok.nesting === 1) {
          const props: Record<string, unknown> =
            tok.tag === "a" ? { href: attr(tok, "href") ?? "", title: attr(tok, "title") } : {};
          stack.push({ tag: tok.tag, props, children: [] });
        } else if (tok.nesting === -1 && stack.length > 1) {
          const done = stack.pop() as Frame;
          top().children.push(closeInline(done));
        }
      }
    }
  }
  while (stack.length > 1) {
    const done = stack.pop() as Frame;
    top().children.push(closeInline(done));
  }
  return root.children;
}

function closeInline(frame: Frame): VNode {
  if (frame.tag === "a")
    return (
      <Link href={frame.props["href"] as string} title={frame.props["title"] as string | null}>
        {frame.children}
      </Link>
    );
  return h(frame.tag, null, frame.children);
}

// A task-list item starts "[ ] " or "[x] ": it gets a disabled checkbox in place of the mark.
function taskMark(children: ComponentChildren[]): ComponentChildren[] {
  const first = children[0];
  if (typeof first !== "string") return children;
  const m = /^\[([ xX])\]\s+/.exec(first);
  if (!m) return children;
  return [
    <input type="checkbox" disabled checked={m[1] !== " "} />,
    " ",
    first.slice(m[0].length),
    ...children.slice(1),
  ];
}

export function renderTokens(tokens: Token[]): ComponentChildren[] {
  const root: Frame = { tag: "", props: {}, children: [] };
  const stack: Frame[] = [root];
  const top = () => stack[stack.length - 1] as Frame;
  for (let i = 0; i < tokens.length; i++) {
    const tok = tokens[i] as Token;
    switch (tok.type) {
      case "inline": {
        let children = renderInline(tok.children ?? []);
        const parent = top();
        if (parent.tag === "li" && !parent.children.length) children = taskMark(children);
        else if (
          parent.tag === "p" &&
          stack.length > 2 &&
          (stack[stack.length - 2] as Frame).tag === "li" &&
          !(stack[stack.length - 2] as Frame).children.length
        )
          children = taskMark(children);
        parent.children.push(...children);
        break;
      }
      case "fence":
        top().children.push(<CodeBlock code={tok.content} lang={fenceLanguage(tok.info)} />);
        break;
      case "code_block":
        top().children.push(<CodeBlock code={tok.content} lang={null} />);
        break;
      case "hr":
        top().children.push(<hr />);
        break;
      case "html_block":
        top().children.push(<p>{tok.content}</p>);
        break;
      default: {
        if (!BLOCK_TAGS.has(tok.tag)) break;
        if (tok.nesting === 1) {
          const props: Record<string, unknown> = {};
          if (tok.tag === "ol") {
            const start = Number(attr(tok, "start"));
            if (Number.isInteger(start) && start !== 1) props["start"] = start;
          }
          if (tok.tag === "th" || tok.tag === "td") props["class"] = alignClass(tok);
          // Tight lists draw their items' paragraphs without the paragraph element.
          if (tok.tag === "p" && tok.hidden) break;
          stack.push({ tag: tok.tag, props, children: [] });
        } else if (tok.nesting === -1) {
          if (tok.tag === "p" && tok.hidden) break;
          if (stack.length > 1) {
            const done = stack.pop() as Frame;
            if (done.tag === "table")
              top().children.push(<div class="vantor-md-table">{h("table", done.props, done.children)}</div>);
            else top().children.push(h(done.tag, done.props, done.children));
          }
        }
      }
    }
  }
  while (stack.length > 1) {
    const done = stack.pop() as Frame;
    top().children.push(h(done.tag, done.props, done.children));
  }
  return root.children;
}

// Markdown of an agent, a consultation or a file preview. Until the parser has loaded the
// text shows as it is, line breaks kept.
export function Markdown({ text, class: cls }: { text: string; class?: string }) {
  ready.value;
  useEffect(() => {
    if (!parser) void loadMarkdown().catch(() => undefined);
  }, []);
  const md = parser;
  const nodes = useMemo(() => (md ? renderTokens(md.parse(text, {})) : null), [md, text]);
  const classes = `vantor-md${cls ? ` ${cls}` : ""}`;
  if (!nodes) return <div class={`${classes} is-plain`}>{text}</div>;
  return <div class={classes}>{nodes}</div>;
}
