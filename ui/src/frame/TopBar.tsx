// The bar over the main pane: a window-drag region with the "More" menu.
import { useState } from "preact/hooks";
import { formatDateTime, t } from "../i18n";
import { MoreMenuUpdates } from "../update/UpdateControls";
import { MoreIcon } from "./icons";
import { useFrame } from "./store";
import { useDismiss } from "./useDismiss";
import { UI_BUILT_AT, UI_VERSION_TEXT } from "./version";

export function TopBar({ more }: { more: boolean }) {
  const store = useFrame();
  const platform = store.platform.value;
  const [open, setOpen] = useState(false);
  const menu = useDismiss<HTMLDivElement>(open, () => setOpen(false));
  return (
    <header class="vantor-top-bar" data-drag-region="">
      {more ? (
        <div class="vantor-more" ref={menu}>
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            aria-label={t("More for Vantor Chat")}
            aria-expanded={open}
            onClick={() => setOpen(!open)}
          >
            <MoreIcon />
          </button>
          {open ? (
            <div class="vantor-menu" role="menu" aria-label={t("More for Vantor Chat")}>
              <p
                class="vantor-menu-line"
                title={t("Built {built}", { built: formatDateTime(new Date(UI_BUILT_AT)) })}
              >
                {t("Vantor Chat {version}", { version: UI_VERSION_TEXT })}
              </p>
              {!platform.mobile && !platform.storeUpdates ? <MoreMenuUpdates flow={store.updates} /> : null}
            </div>
          ) : null}
        </div>
      ) : null}
    </header>
  );
}
