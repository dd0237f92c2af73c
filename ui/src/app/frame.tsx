// What every window renders: the catalogue provider around its view, the top-level error
// boundary around the view, and the dialog host beside it.
import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import { DialogHost } from "./dialogs";
import { ErrorBoundary } from "../errors/ErrorBoundary";
import { MainFrame } from "../frame/MainFrame";
import { CatalogueProvider } from "../i18n";
import type { Route } from "./routes";

export const VIEW_LOAD_ERROR = "vantor:view-load-error";

// An auxiliary view is fetched when its route is chosen and shows nothing until it is there.
// A failed fetch is announced first; unless a handler cancels it, the boundary takes over.
function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  return function LazyView(props: P) {
    const [view, setView] = useState<{ component: ComponentType<P> | null; error: unknown } | null>(null);
    useEffect(() => {
      let live = true;
      load().then(
        (component) => live && setView({ component, error: null }),
        (error: unknown) => {
          if (!live) return;
          const event = new CustomEvent(VIEW_LOAD_ERROR, { cancelable: true, detail: error });
          const go = window.dispatchEvent(event);
          setView({ component: null, error: go ? (error ?? new Error("view failed to load")) : null });
        },
      );
      return () => {
        live = false;
      };
    }, []);
    if (view?.error) throw view.error;
    const Loaded = view?.component;
    return Loaded ? <Loaded {...props} /> : null;
  };
}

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
