// The frame's toast line: one toast at a time, a newer one replaces the current one.
import { signal, type Signal } from "@preact/signals";
import { useLayoutEffect, useState } from "preact/hooks";
import { errorToast } from "../errors/nativeErrors";
import { t } from "../i18n";

export const TOAST_MS = 2_500;
export const TOAST_WITH_ACTION_MS = 6_000;
export const DETAIL_TOAST_MS = 12_000;

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ToastRequest {
  text: string;
  action?: ToastAction;
  durationMs?: number;
}

export interface Toast extends ToastRequest {
  id: number;
}

export interface Toasts {
  readonly current: Signal<Toast | null>;
  show(request: ToastRequest): void;
  // A failure: the line, and the raw text behind "Details" when there is more to say.
  showError(prefix: string, error: unknown): void;
  act(id: number): void;
  dismiss(id?: number): void;
}

export function createToasts(): Toasts {
  const current = signal<Toast | null>(null);
  let serial = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const dismiss = (id?: number) => {
    if (id !== undefined && current.value?.id !== id) return;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    current.value = null;
  };

  const show = (request: ToastRequest) => {
    if (timer !== null) clearTimeout(timer);
    const toast: Toast = { ...request, id: ++serial };
    current.value = toast;
    const ms = request.durationMs ?? (request.action ? TOAST_WITH_ACTION_MS : TOAST_MS);
    timer = setTimeout(() => dismiss(toast.id), ms);
  };

  return {
    current,
    show,
    showError(prefix, error) {
      const { line, detail } = errorToast(prefix, error);
      if (detail === null) {
        show({ text: line });
        return;
      }
      show({
        text: line,
        action: { label: t("Details"), run: () => show({ text: detail, durationMs: DETAIL_TOAST_MS }) },
      });
    },
    act(id) {
      const toast = current.value;
      if (!toast || toast.id !== id || !toast.action) return;
      dismiss(id);
      toast.action.run();
    },
    dismiss,
  };
}

// The page's toasts; screens show theirs through these two.
export const toasts: Toasts = createToasts();

export function showToast(request: ToastRequest): void {
  toasts.show(request);
}

export function showErrorToast(prefix: string, error: unknown): void {
  toasts.showError(prefix, error);
}

// The composer on screen, whose input a toast must leave readable and usable.
const COMPOSERS = ".vantor-composer, .vantor-room-composer";

export function ToastLine({ toasts: line = toasts }: { toasts?: Toasts }) {
  const toast = line.current.value;
  // How far above the window's bottom the composer starts, while a toast shows.
  const [lift, setLift] = useState<number | null>(null);
  useLayoutEffect(() => {
    if (!toast) return;
    const measure = () => {
      // The one drawn; a pane out of sight has none.
      const shown = [...document.querySelectorAll<HTMLElement>(COMPOSERS)]
        .map((el) => el.getBoundingClientRect())
        .find((rect) => rect.height > 0);
      const above = shown ? Math.round(window.innerHeight - shown.top) : 0;
      setLift(above > 0 ? above : null);
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [toast?.id]);
  return (
    <div
      class="vantor-toast-line"
      role="status"
      style={toast && lift !== null ? { bottom: `calc(${lift}px + 0.75rem)` } : undefined}
    >
      {toast ? (
        <div class="vantor-toast" key={toast.id}>
          <span class="vantor-toast-text">{toast.text}</span>
          {toast.action ? (
            <button type="button" class="vantor-button vantor-button-link" onClick={() => line.act(toast.id)}>
              {toast.action.label}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
