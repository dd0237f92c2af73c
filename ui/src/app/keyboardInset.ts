// Keeps "--kb" on the html element equal to the height an on-screen keyboard hides, so the
// layout can keep the focused field in view.

const THRESHOLD_PX = 150;

function editable(element: Element | null): boolean {
  if (!element) return false;
  return (
    element instanceof HTMLInputElement ||
    element instanceof HTMLTextAreaElement ||
    (element instanceof HTMLElement && element.isContentEditable)
  );
}

export function startKeyboardInset(win: Window = window): () => void {
  const viewport = win.visualViewport;
  if (!viewport) return () => {};
  const doc = win.document;
  const root = doc.documentElement;
  let frame = 0;

  const set = (px: number) => root.style.setProperty("--kb", `${px}px`);
  const measure = () => {
    frame = 0;
    const inset = Math.max(0, Math.round(win.innerHeight - viewport.height - viewport.offsetTop));
    set(editable(doc.activeElement) && inset > THRESHOLD_PX ? inset : 0);
  };
  const schedule = () => {
    if (!frame) frame = win.requestAnimationFrame(measure);
  };
  const blur = () => set(0);

  viewport.addEventListener("resize", schedule);
  viewport.addEventListener("scroll", schedule);
  doc.addEventListener("focusin", schedule);
  doc.addEventListener("focusout", blur);
  return () => {
    if (frame) win.cancelAnimationFrame(frame);
    viewport.removeEventListener("resize", schedule);
    viewport.removeEventListener("scroll", schedule);
    doc.removeEventListener("focusin", schedule);
    doc.removeEventListener("focusout", blur);
  };
}
