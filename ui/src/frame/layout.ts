// Phone or desktop layout. The main window's minimum size keeps this build on the desktop
// layout, but a narrow or zoomed page still gets the phone rules.
import { useEffect, useState } from "preact/hooks";

export const PHONE_MAX_WIDTH = 640;
export const PHONE_MAX_SHORT_SIDE = 600;

export function isPhoneLayout(win: Window = window): boolean {
  if (win.innerWidth <= PHONE_MAX_WIDTH) return true;
  let coarse = false;
  try {
    coarse = typeof win.matchMedia === "function" && win.matchMedia("(pointer: coarse)").matches;
  } catch {
    coarse = false;
  }
  const screen = win.screen;
  const shortSide = screen ? Math.min(screen.width, screen.height) : Number.POSITIVE_INFINITY;
  return coarse && shortSide <= PHONE_MAX_SHORT_SIDE;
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
