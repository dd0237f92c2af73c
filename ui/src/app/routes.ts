// Which view a window shows, read once from the fragment of its page address.

export type Route =
  | { view: "main" }
  | { view: "remote-desktop"; hostId: string }
  | { view: "desktop"; agentId: string }
  | { view: "panel"; agentId: string }
  | { view: "badge"; agentId: string }
  | { view: "agent-highlight" }
  | { view: "agent-ghost" };

// A malformed escape is kept as written rather than failing the whole window.
function decodeId(raw: string): string {
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

// Tested in this order: "#desktop-host/" must win over "#desktop/".
const PREFIXES = [
  ["#desktop-host/", (id: string): Route => ({ view: "remote-desktop", hostId: id })],
  ["#desktop/", (id: string): Route => ({ view: "desktop", agentId: id })],
  ["#panel/", (id: string): Route => ({ view: "panel", agentId: id })],
  ["#badge/", (id: string): Route => ({ view: "badge", agentId: id })],
] as const;

export function routeOf(hash: string): Route {
  for (const [prefix, make] of PREFIXES) {
    if (hash.startsWith(prefix)) return make(decodeId(hash.slice(prefix.length)));
  }
  if (hash === "#agent-highlight") return { view: "agent-highlight" };
  if (hash === "#agent-ghost") return { view: "agent-ghost" };
  return { view: "main" };
}

// The class that fits the page to its window before the view renders.
export function markerOf(route: Route): { element: "html" | "body"; className: string } | null {
  switch (route.view) {
    case "desktop":
    case "remote-desktop":
      return { element: "body", className: "standalone-desktop" };
    case "panel":
      return { element: "html", className: "agent-panel-window" };
    case "badge":
      return { element: "html", className: "agent-badge-window" };
    case "agent-highlight":
      return { element: "html", className: "agent-highlight-window" };
    case "agent-ghost":
      return { element: "html", className: "agent-ghost-window" };
    case "main":
      return null;
  }
}

export function applyMarker(route: Route, doc: Document = document): void {
  const marker = markerOf(route);
  if (!marker) return;
  (marker.element === "html" ? doc.documentElement : doc.body).classList.add(marker.className);
}
