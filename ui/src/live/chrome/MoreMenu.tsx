// "More": a menu of plain or check items.
import { useState } from "preact/hooks";
import type { MenuItem } from "../../core/bridge";
import { useDismiss } from "../../frame/useDismiss";
import { t } from "../../i18n";
import { nativeMenus, popupBelow } from "./menus";
import { CHROME } from "./texts";

export interface MoreItem {
  id: string;
  text: string;
  check?: boolean;
  checked?: boolean;
  enabled?: boolean;
}

export function MoreMenu({
  items,
  onSelect,
  onMenu,
}: {
  items: readonly MoreItem[];
  onSelect: (id: string) => void;
  onMenu?: (open: boolean) => void;
}) {
  const [open, setOpen] = useState(false);
  const close = () => {
    setOpen(false);
    onMenu?.(false);
  };
  const root = useDismiss<HTMLDivElement>(open, close);
  const native = nativeMenus();
  const menu = (): MenuItem[] =>
    items.map((item) =>
      item.check
        ? {
            id: item.id,
            text: item.text,
            kind: "check",
            checked: item.checked ?? false,
            enabled: item.enabled ?? true,
          }
        : { id: item.id, text: item.text, enabled: item.enabled ?? true },
    );
  return (
    <div class="vantor-chrome-menu" ref={root}>
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={(e) => {
          if (native) {
            void popupBelow(e.currentTarget, menu(), onMenu).then((id) => {
              if (id && items.some((item) => item.id === id && item.enabled !== false)) onSelect(id);
            });
            return;
          }
          const next = !open;
          setOpen(next);
          onMenu?.(next);
        }}
      >
        {t(CHROME.more)}
      </button>
      {open ? (
        <div class="vantor-chrome-dropdown" role="menu">
          {items.map((item) => (
            <button
              key={item.id}
              type="button"
              role={item.check ? "menuitemcheckbox" : "menuitem"}
              aria-checked={item.check ? (item.checked ?? false) : undefined}
              disabled={item.enabled === false}
              onClick={() => {
                close();
                onSelect(item.id);
              }}
            >
              {item.text}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
