// What every window renders: the catalogue provider around its view, the top-level error
// boundary around the view, and the dialog host beside it.
import { DialogHost } from "./dialogs";
import { ErrorBoundary } from "../errors/ErrorBoundary";
import { MainFrame } from "../frame/MainFrame";
import { CatalogueProvider } from "../i18n";
import { lazyView } from "./lazyView";
import type { Route } from "./routes";

export { VIEW_LOAD_ERROR } from "./lazyView";

// The auxiliary views are fetched when their route is chosen and show nothing until they are there.
const DesktopWindow = lazyView(() => import("../windows/DesktopWindow").then((m) => m.DesktopWindow));
const RemoteDesktopView = lazyView(() =>
  import("../live/viewer/RemoteDesktopView").then((m) => m.RemoteDesktopView),
);
const PanelWindow = lazyView(() => import("../windows/PanelWindow").then((m) => m.PanelWindow));
const AgentBadge = lazyView(() => import("../windows/AgentBadge").then((m) => m.AgentBadge));
const AgentHighlight = lazyView(() => import("../windows/AgentHighlight").then((m) => m.AgentHighlight));
const AgentGhost = lazyView(() => import("../windows/AgentGhost").then((m) => m.AgentGhost));

export function RouteView({ route }: { route: Route }) {
  switch (route.view) {
    case "main":
      return <MainFrame />;
    case "desktop":
      return <DesktopWindow agentId={route.agentId} />;
    case "remote-desktop":
      return <RemoteDesktopView hostId={route.hostId} />;
    case "panel":
      return <PanelWindow agentId={route.agentId} />;
    case "badge":
      return <AgentBadge agentId={route.agentId} />;
    case "agent-highlight":
      return <AgentHighlight />;
    case "agent-ghost":
      return <AgentGhost />;
  }
}

export function Frame({ route }: { route: Route }) {
  return (
    <CatalogueProvider>
      <ErrorBoundary>
        <RouteView route={route} />
      </ErrorBoundary>
      <DialogHost />
    </CatalogueProvider>
  );
}
