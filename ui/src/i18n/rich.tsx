// Messages with numbered tags ("Drag <0>{name}</0> onto…", "click <1/>"): each tag becomes
// the screen's own element. Tags are read only in catalogue text, never in inserted values.
import { cloneElement, Fragment, type ComponentChildren, type VNode } from "preact";
import { translateParts } from "./runtime";
import type { MessageDescriptor, MessageValues } from "./types";

export type TagComponents = Readonly<Record<number | string, VNode>> | readonly VNode[];

const TAG = /<(\/?)(\d+)(\/?)>/g;

type Node = string | { tag: string; children: Node[] };

function parse(descriptor: MessageDescriptor | string, values: MessageValues | undefined): Node[] {
  const root: Node[] = [];
  const stack: Array<{ tag: string; children: Node[]; open: string }> = [];
  const top = () => stack[stack.length - 1]?.children ?? root;
  for (const part of translateParts(descriptor, values)) {
    if (part.value) {
      top().push(part.text);
      continue;
    }
    let last = 0;
    for (const m of part.text.matchAll(TAG)) {
      if (m.index > last) top().push(part.text.slice(last, m.index));
      last = m.index + m[0].length;
      const [whole, closing, tag = "", selfClosing] = m;
      if (selfClosing && !closing) top().push({ tag, children: [] });
      else if (!closing) stack.push({ tag, children: [], open: whole });
      else if (stack.length && stack[stack.length - 1]?.tag === tag) {
        const done = stack.pop()!;
        top().push({ tag, children: done.children });
      } else top().push(whole);
    }
    if (last < part.text.length) top().push(part.text.slice(last));
  }
  // A tag left open shows as written, with what followed it.
  while (stack.length) {
    const open = stack.pop()!;
    top().push(open.open, ...open.children);
  }
  return root;
}

function build(nodes: Node[], components: TagComponents): ComponentChildren[] {
  return nodes.map((node, i) => {
    if (typeof node === "string") return node;
    const children = build(node.children, components);
    const element = (components as Record<string, VNode | undefined>)[node.tag];
    if (!element) return <Fragment key={i}>{children}</Fragment>;
    return children.length
      ? cloneElement(element, { key: i }, ...children)
      : cloneElement(element, { key: i });
  });
}

export function Trans(props: {
  message: MessageDescriptor | string;
  values?: MessageValues;
  components?: TagComponents;
}) {
  return <>{build(parse(props.message, props.values), props.components ?? [])}</>;
}
