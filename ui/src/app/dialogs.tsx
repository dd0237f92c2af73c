// In-page confirmations, alerts and text prompts. Requests queue and show one at a time; a
// request equal to one already waiting is answered at once as cancelled instead of twice.
import { useEffect, useRef, useState } from "preact/hooks";
import { mainPane, useModal } from "../frame/modal";
import { t } from "../i18n";

interface DialogBase {
  title?: string;
  message: string;
}

export interface ConfirmRequest extends DialogBase {
  confirmLabel?: string;
  cancelLabel?: string;
  // The confirm button takes the danger colour.
  danger?: boolean;
}

export interface AlertRequest extends DialogBase {
  okLabel?: string;
}

export interface PromptRequest extends DialogBase {
  defaultValue?: string;
  placeholder?: string;
  confirmLabel?: string;
  cancelLabel?: string;
}

type Kind = "confirm" | "alert" | "prompt";
type AnyRequest = ConfirmRequest & AlertRequest & PromptRequest;

interface Queued {
  kind: Kind;
  request: AnyRequest;
  // The request's content with its keys sorted: equal content means the same request.
  key: string;
  serial: number;
  resolve: (value: unknown) => void;
}

const queue: Queued[] = [];
let serial = 0;
const watchers = new Set<() => void>();
const notify = () => watchers.forEach((w) => w());

function contentKey(kind: Kind, request: AnyRequest): string {
  const fields = Object.entries({ ...request, kind })
    .filter(([, v]) => v !== undefined)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return JSON.stringify(fields);
}

function enqueue<T>(kind: Kind, request: AnyRequest, cancelled: T): Promise<T> {
  const key = contentKey(kind, request);
  if (queue.some((q) => q.key === key)) return Promise.resolve(cancelled);
  return new Promise<T>((resolve) => {
    queue.push({ kind, request, key, serial: ++serial, resolve: resolve as (value: unknown) => void });
    notify();
  });
}

export function confirmDialog(request: ConfirmRequest): Promise<boolean> {
  return enqueue<boolean>("confirm", request, false);
}

export function alertDialog(request: AlertRequest): Promise<void> {
  return enqueue<void>("alert", request, undefined);
}

export function promptDialog(request: PromptRequest): Promise<string | null> {
  return enqueue<string | null>("prompt", request, null);
}

function settle(item: Queued, value: unknown) {
  const at = queue.indexOf(item);
  if (at < 0) return;
  queue.splice(at, 1);
  item.resolve(value);
  notify();
}

export function DialogHost() {
  const [, setTick] = useState(0);
  useEffect(() => {
    const watch = () => setTick((n) => n + 1);
    watchers.add(watch);
    return () => {
      watchers.delete(watch);
    };
  }, []);
  const current = queue[0];
  return current ? <Dialog key={current.serial} item={current} /> : null;
}

function Dialog({ item }: { item: Queued }) {
  const { kind, request } = item;
  const [text, setText] = useState(kind === "prompt" ? (request.defaultValue ?? "") : "");
  const focusRef = useRef<HTMLElement | null>(null);
  useEffect(() => focusRef.current?.focus(), []);

  const cancel = () => settle(item, kind === "confirm" ? false : kind === "prompt" ? null : undefined);
  const accept = () => settle(item, kind === "confirm" ? true : kind === "prompt" ? text : undefined);
  const { title, message } = request;
  const okLabel = (kind === "alert" ? request.okLabel : request.confirmLabel) ?? t("OK");
  const cancelLabel = kind === "alert" ? null : (request.cancelLabel ?? t("Cancel"));
  const danger = kind === "confirm" && request.danger === true;
  const dialog = useModal<HTMLDivElement>(true, { close: cancel, fallback: mainPane });

  return (
    <div class="vantor-dialog-backdrop">
      <div
        class="vantor-dialog"
        role={kind === "alert" ? "alertdialog" : "dialog"}
        aria-modal="true"
        aria-labelledby={title ? "vantor-dialog-title" : undefined}
        aria-describedby="vantor-dialog-message"
        ref={dialog}
      >
        {title ? <h2 id="vantor-dialog-title">{title}</h2> : null}
        <p id="vantor-dialog-message">{message}</p>
        {kind === "prompt" ? (
          <input
            ref={(el) => {
              focusRef.current = el;
            }}
            type="text"
            value={text}
            placeholder={request.placeholder}
            onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.isComposing) {
                e.preventDefault();
                accept();
              }
            }}
          />
        ) : null}
        <div class="vantor-dialog-actions">
          {cancelLabel !== null ? (
            <button type="button" onClick={cancel}>
              {cancelLabel}
            </button>
          ) : null}
          <button
            type="button"
            class={danger ? "danger" : "primary"}
            ref={(el) => {
              if (kind !== "prompt") focusRef.current = el;
            }}
            onClick={accept}
          >
            {okLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
