// A view whose screen comes later: it names itself and nothing more.
import type { ComponentChildren } from "preact";

export function ViewPlaceholder({
  view,
  title,
  id,
  children,
}: {
  view: string;
  title: string;
  id?: string;
  children?: ComponentChildren;
}) {
  return (
    <section class="vantor-view-placeholder" data-vantor-view={view} data-vantor-id={id} aria-label={title}>
      <h1 class="vantor-display">{title}</h1>
      {children}
    </section>
  );
}
