// Shows the whole screen, one application window or one of the owner's tools.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { useDismiss } from "../../frame/useDismiss";
import type { RemoteWindow } from "../viewer/messages";
import { nativeMenus, popupBelow } from "./menus";
import {
  groupByApp,
  readMenuId,
  type SourcePick,
  type SourceTool,
  sourceMenu,
  tabLabels,
  windowLabel,
} from "./sources";
import { CHROME } from "./texts";

export const TAB_LIMIT = 5;

export interface SourcePickerProps {
  windows: readonly RemoteWindow[];
  selected: number;
  onPick: (pick: SourcePick) => void;
  chrome: "reveal" | "inline";
  onMenu?: (open: boolean) => void;
  tools?: readonly SourceTool[];
  tool?: string | null;
}

export function SourcePicker(props: SourcePickerProps) {
  const tools = props.tools ?? [];
  const native = nativeMenus();
  if (props.chrome === "inline" || (!native && tools.length === 0))
    return <SourceTabs {...props} native={native} />;
  return <SourceButton {...props} native={native} />;
}

function openNative(button: Element, props: SourcePickerProps): void {
  const items = sourceMenu(props.windows, props.selected, props.tools ?? [], props.tool ?? null);
  void popupBelow(button, items, props.onMenu).then((id) => {
    const pick = readMenuId(id);
    if (pick) props.onPick(pick);
  });
}

function SourceButton(props: SourcePickerProps & { native: boolean }) {
  const { windows, selected, onPick, onMenu } = props;
  const tools = props.tools ?? [];
  const tool = props.tool ? tools.find((x) => x.key === props.tool) : undefined;
  const win = windows.find((w) => w.id === selected);
  const [open, setOpen] = useState(false);
  const close = () => {
    setOpen(false);
    onMenu?.(false);
  };
  const root = useDismiss<HTMLDivElement>(open, close);
  const label = tool ? tool.label : win ? windowLabel(win) : t(CHROME.wholeScreen);
  const icon = tool ? "▦" : win ? "▢" : "🖥";
  const choose = (pick: SourcePick) => {
    close();
    onPick(pick);
  };
  return (
    <div class="vantor-chrome-menu" ref={root}>
      <button
        type="button"
        class="vantor-source-button"
        data-vantor-view="source-picker"
        aria-haspopup="menu"
        aria-expanded={open}
        title={t(tools.length ? CHROME.pickerTools : CHROME.picker)}
        onClick={(e) => {
          if (props.native) return openNative(e.currentTarget, props);
          const next = !open;
          setOpen(next);
          onMenu?.(next);
        }}
      >
        <span aria-hidden="true">{icon}</span> {label}
      </button>
      {open ? (
        <div class="vantor-chrome-dropdown" role="menu">
          <button
            type="button"
            role="menuitemradio"
            aria-checked={!tool && selected === 0}
            onClick={() => choose({ kind: "window", id: 0 })}
          >
            {t(CHROME.wholeScreen)}
          </button>
          {groupByApp(windows).map((group) => (
            <div key={group.app} role="group" aria-label={group.app}>
              {group.windows.length > 1 ? (
                <h3>{t(CHROME.appCount, { app: group.app, count: group.windows.length })}</h3>
              ) : null}
              {group.windows.map((w) => (
                <button
                  key={w.id}
                  type="button"
                  role="menuitemradio"
                  aria-checked={!tool && selected === w.id}
                  title={w.title || undefined}
                  onClick={() => choose({ kind: "window", id: w.id })}
                >
                  {group.windows.length > 1 ? w.title || `${group.app} ${w.id}` : windowLabel(w)}
                </button>
              ))}
            </div>
          ))}
          {tools.length ? <hr /> : null}
          {tools.map((entry) => (
            <button
              key={entry.key}
              type="button"
              role="menuitemradio"
              aria-checked={props.tool === entry.key}
              onClick={() => choose({ kind: "tool", key: entry.key })}
            >
              {entry.label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function SourceTabs(props: SourcePickerProps & { native: boolean }) {
  const { windows, selected, onPick } = props;
  const labels = tabLabels(windows);
  const few = !props.native || windows.length <= TAB_LIMIT;
  const shown = few ? windows : windows.filter((w) => w.id === selected);
  const tab = (id: number, label: string, title?: string) => (
    <button
      key={id}
      type="button"
      role="tab"
      aria-selected={selected === id}
      title={title}
      onClick={() => onPick({ kind: "window", id })}
    >
      {label}
    </button>
  );
  return (
    <div class="vantor-source-tabs" role="tablist" data-vantor-view="source-tabs">
      {tab(0, t(CHROME.wholeScreen))}
      {shown.map((w) => tab(w.id, labels[windows.indexOf(w)]!, w.title || w.app || undefined))}
      {few ? null : (
        <button
          type="button"
          title={t(CHROME.allWindowsTitle)}
          onClick={(e) => openNative(e.currentTarget, props)}
        >
          {t(CHROME.allWindows, { count: windows.length })}
        </button>
      )}
    </div>
  );
}
