// The entry's start-up steps, in their order. The module-preload fallback comes first of all:
// the build puts it at the top of the entry chunk.
import { render } from "preact";
// Installs the appearance object unless the blocking script did, and brings the shared styles.
import "../appearance/designSystem";
import { inShell } from "../core/bridge";
import { Frame } from "./frame";
import { startLocale } from "../i18n";
import { startKeyboardInset } from "./keyboardInset";
import { installPageReporters } from "../core/reports";
import { applyMarker, routeOf, type Route } from "./routes";
import { startMark } from "../core/startMarks";

// The page-wide hooks belong to the page, not to one render of it.
let pageHooks = false;

export async function boot(doc: Document = document): Promise<Route> {
  if (!pageHooks) {
    pageHooks = true;
    installPageReporters();
    startKeyboardInset();
  }
  if (inShell() && (navigator.platform ?? "").includes("Mac") && (navigator.maxTouchPoints ?? 0) < 2) {
    doc.documentElement.classList.add("macos-shell");
  }
  const root = doc.getElementById("root");
  try {
    await startLocale();
  } catch {
    // the catalogue stays English; the window still renders
  }
  startMark("locale-ready");
  // Read once: a later change of the fragment does not change the view.
  const route = routeOf(doc.location.hash);
  applyMarker(route, doc);
  if (root) render(<Frame route={route} />, root);
  startMark("first-render");
  return route;
}
