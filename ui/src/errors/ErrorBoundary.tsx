// Catches a rendering error anywhere below it, reports it and shows one line instead.
import { Component, type ComponentChildren } from "preact";
import { t } from "../i18n";
import { reportError, UNHANDLED_ERROR } from "../core/reports";

interface Props {
  children?: ComponentChildren;
  // What a screen's own boundary shows; the top-level one replaces the whole view.
  fallback?: ComponentChildren;
}

export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  override state = { failed: false };

  static override getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch(error: unknown) {
    reportError(UNHANDLED_ERROR, error);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      this.props.fallback ?? (
        <div class="vantor-crash" role="alert">
          {t("Something went wrong. Restart Vantor Chat.")}
        </div>
      )
    );
  }
}
