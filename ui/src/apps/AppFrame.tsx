// An app on screen: opening, the failure with "Try again", and the sandboxed frame with its
// controls and the notice of the coming refresh.
import { ArrowLeft, Maximize2, Minimize2, RotateCw, Trash2 } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../i18n";
import "./apps.css";
import type { AppTarget, AppViewer } from "./viewer";

// Scripts, forms, downloads and dialogs only: without same-origin the app reaches neither this
// page nor its bridge.
export const APP_SANDBOX = "allow-scripts allow-forms allow-downloads allow-modals";

export function appTitle(target: Pick<AppTarget, "title" | "slug">): string {
  return target.title || target.slug;
}

function BackButton({ onBack }: { onBack: () => void }) {
  return (
    <button
      type="button"
      class="vantor-button vantor-button-ghost vantor-app-back"
      aria-label={t("Back to apps")}
      onClick={onBack}
    >
      <ArrowLeft size="1em" aria-hidden="true" /> {t("Apps")}
    </button>
  );
}

export function AppFrame({
  viewer,
  onBack,
  onDelete,
}: {
  viewer: AppViewer;
  onBack: () => void;
  // Offered for an agent's own app only.
  onDelete?: ((target: AppTarget) => void) | null;
}) {
  const state = viewer.state.value;
  const [full, setFull] = useState(false);
  const fullNow = useRef(full);
  fullNow.current = full;
  useEffect(() => {
    // Before the pane's own keys: Escape leaves the app's full screen first.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !fullNow.current) return;
      e.preventDefault();
      e.stopPropagation();
      setFull(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  if (state.kind === "list") return null;
  if (state.kind === "loading") {
    return (
      <section class="vantor-app-viewer is-loading" data-vantor-view="app-viewer">
        <div class="vantor-app-bar">
          <BackButton onBack={onBack} />
        </div>
        <p class="vantor-app-status" role="status">
          {t("Opening {title}…", { title: appTitle(state.target) })}
        </p>
      </section>
    );
  }
  if (state.kind === "error") {
    return (
      <section class="vantor-app-viewer is-error" data-vantor-view="app-viewer">
        <div class="vantor-app-bar">
          <BackButton onBack={onBack} />
        </div>
        <div class={`vantor-app-error${state.offline ? " is-offline" : ""}`} role="alert">
          <p>{state.message}</p>
          {state.detail ? <p class="vantor-app-detail">{state.detail}</p> : null}
          {state.target ? (
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              onClick={() => viewer.retry()}
            >
              {t("Try again")}
            </button>
          ) : null}
        </div>
      </section>
    );
  }
  const title = appTitle(state.target);
  const minutes = viewer.refreshIn.value;
  const FullIcon = full ? Minimize2 : Maximize2;
  return (
    <section
      class={`vantor-app-viewer${full ? " is-full" : ""}`}
      data-vantor-view="app-viewer"
      data-vantor-id={state.target.slug}
      aria-label={title}
    >
      <div class="vantor-app-bar">
        <BackButton onBack={onBack} />
        <h2 class="vantor-app-title">{title}</h2>
        <span class="vantor-app-controls">
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            aria-label={t("Reload {title}", { title })}
            title={t("Reload {title}", { title })}
            onClick={() => viewer.reload()}
          >
            <RotateCw size="1em" aria-hidden="true" /> {t("Reload")}
          </button>
          {onDelete ? (
            <button
              type="button"
              class="vantor-button vantor-button-ghost"
              aria-label={t("Delete {title}", { title })}
              title={t("Delete {title}", { title })}
              onClick={() => onDelete(state.target)}
            >
              <Trash2 size="1em" aria-hidden="true" /> {t("Delete app")}
            </button>
          ) : null}
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            aria-pressed={full}
            onClick={() => setFull(!full)}
          >
            <FullIcon size="1em" aria-hidden="true" /> {full ? t("Exit full screen") : t("Expand")}
          </button>
        </span>
      </div>
      {minutes !== null ? (
        <p class="vantor-app-refresh" role="status">
          {t(
            "{0, plural, one{This app will refresh in # minute} other{This app will refresh in # minutes}}",
            { 0: minutes },
          )}{" "}
          <button type="button" class="vantor-button vantor-button-link" onClick={() => viewer.refreshNow()}>
            {t("Refresh now")}
          </button>
        </p>
      ) : null}
      <iframe
        key={state.serial}
        class="vantor-app-frame"
        src={state.url}
        title={title}
        sandbox={APP_SANDBOX}
        referrerpolicy="no-referrer"
      />
    </section>
  );
}
