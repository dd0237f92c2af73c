// A component that renders again only when `same` says its props changed. Signals it reads still
// re-render it on their own; this only spares it its parent's renders.
import { Component, h, type ComponentType, type FunctionComponent } from "preact";

export function pure<P extends object>(
  view: FunctionComponent<P>,
  same: (before: P, after: P) => boolean,
): ComponentType<P> {
  class Pure extends Component<P> {
    override shouldComponentUpdate(next: P): boolean {
      return !same(this.props, next);
    }
    override render(props: P) {
      return h(view, props);
    }
  }
  (Pure as { displayName?: string }).displayName = `Pure(${view.displayName ?? view.name})`;
  return Pure;
}

// Every prop the same value, by identity.
export function sameProps<P extends object>(before: P, after: P): boolean {
  const a = before as Record<string, unknown>;
  const b = after as Record<string, unknown>;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => k !== "children" && a[k] === b[k]);
}
