// Native popup menus inside the client on devices without touch points; dropdowns elsewhere.
import { inShell, type MenuItem, popupMenu } from "../../core/bridge";

export const MENU_OFFSET_PX = 4;

export function nativeMenus(): boolean {
  return inShell() && (typeof navigator === "undefined" || (navigator.maxTouchPoints ?? 0) === 0);
}

// Opens 4 px below the button's bottom-left corner; `onMenu` hears it open and close.
export async function popupBelow(
  button: Element,
  items: MenuItem[],
  onMenu?: (open: boolean) => void,
): Promise<string | null> {
  const rect = button.getBoundingClientRect();
  onMenu?.(true);
  try {
    return await popupMenu(items, { x: Math.round(rect.left), y: Math.round(rect.bottom + MENU_OFFSET_PX) });
  } catch {
    return null;
  } finally {
    onMenu?.(false);
  }
}
