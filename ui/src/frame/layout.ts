// Phone or desktop layout. The main window's minimum size keeps this build on the desktop
// layout, but a narrow or zoomed page still gets the phone rules.
import { useEffect, useState } from "preact/hooks";
import { isCompact } from "../desktop/workspaceGeometry";

// A touch screen whose primary pointer is coarse counts as a mobile device here, so a small
// tablet or phone screen gets the phone rules whatever its build.
export function isPhoneLayout(win: Window = window): boolean {
  let coarse = false;
  try {
    coarse = typeof win.matchMedia === "function" && win.matchMedia("(pointer: coarse)").matches;
  } catch {
    coarse = false;
  }
  const screen = win.screen;
  return isCompact({
    width: win.innerWidth,
    isMobile: coarse,
    coarsePointer: coarse,
    shortestSide: screen ? Math.min(screen.width, screen.height) : 0,
  });
}

// Keeps the body class "phone-layout" in step with the window.
export function usePhoneLayout(): boolean {
  const [phone, setPhone] = useState(() => isPhoneLayout());
  useEffect(() => {
    const update = () => setPhone(isPhoneLayout());
    update();
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  useEffect(() => {
    document.body.classList.toggle("phone-layout", phone);
    return () => document.body.classList.remove("phone-layout");
  }, [phone]);
  return phone;
}
