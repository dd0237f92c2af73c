// Stand-in for a view that is not built yet: the route and its id are visible to tests and
// to anyone inspecting the window, nothing else is drawn.
export function Placeholder({ view, id }: { view: string; id?: string }) {
  return <div class="vantor-placeholder" data-vantor-view={view} data-vantor-id={id} />;
}
