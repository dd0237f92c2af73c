// The file transfer over the stage: the hover overlay while files are dragged over the window,
// drops on the picture, the pointer leaving the window during a drag out, and the notice.
import type { RefObject } from "preact";
import { useEffect } from "preact/hooks";
import { onFileDrag } from "../../core/bridge";
import type { RemoteFiles } from "./transfer";
import "./files.css";

export interface FilesLayerProps {
  files: RemoteFiles;
  stage: RefObject<HTMLElement | null>;
  // A point of the window on the picture, as 0..1 of the shown capture; null outside it.
  map: (x: number, y: number) => { x: number; y: number } | null;
}

function inside(el: HTMLElement | null, x: number, y: number): boolean {
  const box = el?.getBoundingClientRect();
  return !!box && x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

export function FilesLayer({ files, stage, map }: FilesLayerProps) {
  useEffect(
    () =>
      onFileDrag((e) => {
        if (!files.canDrop) return void (files.hover.value = false);
        files.hover.value = e.type === "enter" || e.type === "over";
        if (e.type !== "drop" || !e.position) return;
        const { x, y } = e.position;
        if (!inside(stage.current, x, y)) return;
        const at = map(x, y);
        void files.dropAt(at ? { nx: at.x, ny: at.y } : null);
      }),
    [],
  );
  useEffect(() => {
    const up = (e: PointerEvent) => e.button === 0 && files.pressed(false);
    // With the button held the page keeps seeing the pointer beyond its edges.
    const move = (e: PointerEvent) => {
      if (e.clientX < 0 || e.clientY < 0 || e.clientX >= innerWidth || e.clientY >= innerHeight)
        void files.leftWindow({ x: e.clientX, y: e.clientY });
    };
    const leave = (e: MouseEvent) => void files.leftWindow({ x: e.clientX, y: e.clientY });
    const root = document.documentElement;
    window.addEventListener("pointerup", up, true);
    window.addEventListener("pointermove", move, true);
    root.addEventListener("mouseleave", leave);
    return () => {
      window.removeEventListener("pointerup", up, true);
      window.removeEventListener("pointermove", move, true);
      root.removeEventListener("mouseleave", leave);
    };
  }, []);
  const notice = files.notice.value;
  return (
    <>
      {files.hover.value && files.canDrop ? (
        <div class="vantor-files-hover" data-vantor-view="files-hover" aria-hidden="true">
          <p>{files.hoverText()}</p>
        </div>
      ) : null}
      {notice ? (
        <div
          class="vantor-files-notice"
          role={notice.tone === "error" ? "alert" : "status"}
          data-vantor-view="files-notice"
          data-tone={notice.tone}
        >
          <p>{notice.text}</p>
          {notice.progress !== undefined ? (
            <progress max={1} value={Math.min(1, Math.max(0, notice.progress))} />
          ) : null}
        </div>
      ) : null}
    </>
  );
}
