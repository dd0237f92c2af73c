// The viewer's one seam for input: mouse, touch, wheel and keys on the stage, paste and copy,
// and what the publisher says about control and its clipboard.
import type { LiveSession } from "../session/session";
import { pointOnTarget } from "../viewer/geometry";
import type { RemoteViewer } from "../viewer/viewer";
import { RemoteClipboard } from "./clipboard";
import { InputGate } from "./gate";
import { KeyTranslator } from "./keys";
import { fieldAt, TouchGesture, WheelBatcher } from "./pointer";

export interface RemoteInputOptions {
  // The owner lets input through now (interacting and its own before-input check).
  allowed: () => boolean;
  notice: (text: string) => void;
  // The publisher refused control while this view drove.
  onControlLost?: () => void;
  apple?: boolean;
}

export function finePointer(): boolean {
  return typeof matchMedia === "function" && matchMedia("(pointer: fine)").matches;
}

export class RemoteInput {
  readonly gate: InputGate;
  readonly keys: KeyTranslator;
  readonly clipboard: RemoteClipboard;
  readonly wheel: WheelBatcher;
  readonly touch: TouchGesture;
  stage: HTMLElement | null = null;
  video: HTMLVideoElement | null = null;
  field: HTMLTextAreaElement | null = null;
  private frame: number | null = null;
  private lastMove: { x: number; y: number } | null = null;
  // This press gave the field focus; the press's own default would move it on to the stage.
  private keepField = false;

  constructor(
    readonly viewer: RemoteViewer,
    readonly session: LiveSession,
    private readonly opts: RemoteInputOptions,
  ) {
    this.gate = new InputGate(session, {
      inputEnabled: () => viewer.inputEnabled.value,
      controlReady: () => this.controlReady(),
      beforeInput: () => opts.allowed(),
      onInteraction: () => viewer.countInput(),
    });
    this.keys = new KeyTranslator((m) => void this.gate.send({ ...m }), { apple: opts.apple });
    this.clipboard = new RemoteClipboard({
      send: (m) => this.gate.send(m),
      releaseAll: (reason) => this.gate.releaseAll(reason),
      notice: opts.notice,
    });
    this.wheel = new WheelBatcher((m) => void this.gate.send(m));
    this.touch = new TouchGesture(
      (m, reliable) => void this.gate.send(m, reliable ?? true),
      (x, y) => this.map(x, y),
    );
  }

  // Live, not stalled, the selected capture shown, interaction on, input on, accessibility granted.
  controlReady(): boolean {
    const v = this.viewer;
    return (
      v.screenConnected() &&
      v.controlReady.value &&
      v.interacting.value &&
      v.inputEnabled.value &&
      v.accessibility.value &&
      this.opts.allowed()
    );
  }

  map(x: number, y: number): { x: number; y: number } | null {
    return this.video ? pointOnTarget(this.video, this.viewer.crop.value, x, y) : null;
  }

  // The session let go of everything (release_all went out): nothing is held here either.
  forget(): void {
    this.gate.forget();
    this.keys.reset();
  }

  // Publisher messages about control and the clipboard, before the viewer acts on them.
  handle(m: Record<string, unknown>): void {
    const kind = m["kind"];
    if (kind === "control_status") {
      const granted = m["granted"] !== false;
      this.clipboard.noteControlStatus(granted);
      if (!granted) {
        this.forget();
        this.viewer.focused.value = false;
        this.field?.blur();
        this.opts.onControlLost?.();
      } else if (m["reason"] !== "released") this.updateWatch(true);
    } else if (kind === "clipboard" || kind === "clipboard_status") this.clipboard.receive(m);
    else if (kind === "publisher_status") this.clipboard.setCapability(m["clipboard"]);
  }

  updateWatch(again = false): void {
    this.clipboard.updateWatch(
      {
        allowed: this.session.access.value.clipboard,
        granted: this.clipboard.controlGranted,
        focused: this.viewer.focused.value,
      },
      again,
    );
  }

  // ---- DOM

  pointerDown(e: PointerEvent): void {
    this.keepField = false;
    if (e.pointerType === "touch") return this.touch.down([{ x: e.clientX, y: e.clientY }]);
    const ready = this.controlReady();
    if (ready && finePointer() && this.field && this.stage) {
      const at = fieldAt(e.clientX, e.clientY, this.stage.getBoundingClientRect());
      this.field.style.left = `${at.left}px`;
      this.field.style.top = `${at.top}px`;
      if (document.activeElement !== this.field) {
        this.keys.blur();
        this.field.focus({ preventScroll: true });
      }
      this.keepField = true;
    } else this.stage?.focus({ preventScroll: true });
    const at = this.map(e.clientX, e.clientY);
    if (!at || !ready) return;
    this.gate.send({ kind: "mouse", action: "down", button: e.button, nx: at.x, ny: at.y });
  }

  // The browser focuses the stage, the focusable ancestor, as a mouse press's default.
  mouseDown(e: MouseEvent): void {
    if (!this.keepField) return;
    this.keepField = false;
    e.preventDefault();
  }

  pointerUp(e: PointerEvent): void {
    this.keepField = false;
    if (e.pointerType === "touch") return this.touch.up({ x: e.clientX, y: e.clientY });
    if (!this.gate.buttons.has(e.button)) return;
    const at = this.map(e.clientX, e.clientY) ?? { x: 0.5, y: 0.5 };
    this.gate.send({ kind: "mouse", action: "up", button: e.button, nx: at.x, ny: at.y });
  }

  pointerMove(e: PointerEvent): void {
    if (e.pointerType === "touch") return this.touch.move([{ x: e.clientX, y: e.clientY }]);
    this.lastMove = { x: e.clientX, y: e.clientY };
    if (this.frame !== null) return;
    const schedule =
      typeof requestAnimationFrame === "function"
        ? requestAnimationFrame
        : (fn: () => void) => setTimeout(fn, 16) as unknown as number;
    this.frame = schedule(() => {
      this.frame = null;
      const p = this.lastMove;
      const at = p ? this.map(p.x, p.y) : null;
      if (at && this.controlReady())
        this.gate.send({ kind: "mouse", action: "move", button: 0, nx: at.x, ny: at.y }, false);
    });
  }

  wheelEvent(e: WheelEvent): void {
    const at = this.map(e.clientX, e.clientY);
    if (!at || !this.controlReady()) return;
    e.preventDefault();
    this.wheel.add(e.deltaX, e.deltaY, e.deltaMode, at);
  }

  // onStage: the stage itself has focus (no field), so no text input follows the keys.
  keyDown(e: KeyboardEvent, onStage = false): void {
    const primary = this.opts.apple ? e.metaKey : e.ctrlKey;
    if (primary && !e.altKey && e.code === "KeyV" && !e.shiftKey) {
      // The paste event brings the text.
      this.gate.releaseAll("paste_shortcut");
      return;
    }
    if (primary && e.shiftKey && !e.altKey && e.code === "KeyC") {
      e.preventDefault();
      this.clipboard.copy(
        this.clipboard.capability.value?.selections.includes("primary") ? "primary" : "clipboard",
      );
      return;
    }
    if (!this.controlReady()) return;
    if (onStage ? this.keys.stageKeydown(e) : this.keys.keydown(e)) e.preventDefault();
  }

  keyUp(e: KeyboardEvent, onStage = false): void {
    if (!this.controlReady()) return;
    if (onStage) this.keys.stageKeyup(e);
    else this.keys.keyup(e);
  }

  inputEvent(e: InputEvent): void {
    if (this.controlReady())
      this.keys.input({ inputType: e.inputType, data: e.data, isComposing: e.isComposing });
    if (this.field && !e.isComposing) this.field.value = "";
  }

  compositionEnd(e: CompositionEvent): void {
    if (this.controlReady()) this.keys.compositionEnd(e.data ?? "");
    if (this.field) this.field.value = "";
  }

  pasteEvent(e: ClipboardEvent): void {
    e.preventDefault();
    const text = e.clipboardData?.getData("text/plain") ?? "";
    if (this.controlReady()) this.clipboard.paste(text);
  }

  fieldBlur(): void {
    this.keys.blur();
  }

  dispose(): void {
    this.wheel.dispose();
    this.touch.dispose();
    this.clipboard.reset();
  }
}
