// What the person sees while an agent shows them around: the bar with its way out, and the ring,
// pointer and note over the control the agent points at.
import { useEffect, useState } from "preact/hooks";
import type { FrameStore } from "../frame/store";
import { t } from "../i18n";
import { driveOf, prefersReducedMotion, touchPointer, type DriveSession, type Pointed } from "./drive";
import "./drive.css";

const POINTER_INSET_PX = 40;
const BAR_POINT_PX = 48;

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const sameBox = (a: Box | null, b: Box) =>
  a !== null && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;

// The element's box, read again every animation frame so the ring follows scrolling and layout.
function useFollow(element: Element): Box | null {
  const [box, setBox] = useState<Box | null>(null);
  useEffect(() => {
    let frame = 0;
    let last: Box | null = null;
    const read = () => {
      const r = element.getBoundingClientRect();
      const next = { left: r.left, top: r.top, width: r.width, height: r.height };
      if (!sameBox(last, next)) setBox((last = next));
      frame = requestAnimationFrame(read);
    };
    read();
    return () => cancelAnimationFrame(frame);
  }, [element]);
  return box;
}

function PointAt({ pointed, label }: { pointed: Pointed; label: string }) {
  const box = useFollow(pointed.element);
  const [motion] = useState(() => !prefersReducedMotion());
  const [touch] = useState(touchPointer);
  // The pointer comes in from the bar the first time, then moves from point to point.
  const [entered, setEntered] = useState(!motion);
  useEffect(() => {
    if (entered) return;
    const frame = requestAnimationFrame(() => setEntered(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  if (!box) return null;
  const tipX = box.left + Math.min(box.width / 2, POINTER_INSET_PX);
  const x = entered ? tipX : window.innerWidth / 2;
  const y = entered ? box.top + box.height / 2 : BAR_POINT_PX;
  return (
    <>
      <div
        class="vantor-drive-ring"
        style={{
          left: `${box.left - 4}px`,
          top: `${box.top - 4}px`,
          width: `${box.width + 8}px`,
          height: `${box.height + 8}px`,
        }}
      />
      <div
        class={`vantor-drive-pointer${touch ? " is-touch" : ""}${motion ? " is-moving" : ""}`}
        style={{ translate: `${x}px ${y}px` }}
        aria-hidden="true"
      >
        {touch ? null : (
          <svg width="18" height="24" viewBox="0 0 18 24">
            <path d="M1 1 L1 19 L6 14.5 L9.5 22 L12.5 20.5 L9 13.5 L15 13.5 Z" />
          </svg>
        )}
      </div>
      <div
        class="vantor-drive-note"
        role="note"
        style={{ left: `${tipX + 16}px`, top: `${box.top + box.height + 10}px` }}
      >
        {pointed.note === null ? (
          t("{name} is pointing here. Only you decide whether to use it.", { name: label })
        ) : (
          <>
            <strong>{label}</strong> {pointed.note}
          </>
        )}
      </div>
    </>
  );
}

function Bar({ session, onStop, onContinue }: { session: DriveSession; onStop(): void; onContinue(): void }) {
  return (
    <div class="vantor-drive-bar" data-drive-bar="" role="status">
      <span class="vantor-drive-bar-text">
        {session.paused
          ? t("Paused while you use the app")
          : t("{name} is showing you", { name: session.label })}
      </span>
      {session.paused ? (
        <button type="button" class="vantor-button vantor-button-primary" onClick={onContinue}>
          {t("Continue")}
        </button>
      ) : null}
      <button type="button" class="vantor-button vantor-button-secondary" onClick={onStop}>
        {t("Stop")}
      </button>
    </div>
  );
}

// Mounted once in the main window's frame.
export function DriveOverlay({ store }: { store: FrameStore }) {
  const drive = driveOf(store);
  useEffect(() => drive.start(), [drive]);
  const session = drive.session.value;
  if (!session) return null;
  return (
    <div class="vantor-drive" data-vantor-view="ui-drive">
      {session.pointed && !session.paused ? (
        <PointAt pointed={session.pointed} label={session.label} />
      ) : null}
      <Bar session={session} onStop={() => drive.stop()} onContinue={() => drive.resume()} />
    </div>
  );
}
