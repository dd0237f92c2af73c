// The command palette: a filterable list of places and commands.
import { useEffect, useId, useMemo, useRef, useState } from "preact/hooks";
import { t } from "../i18n";
import { mainPane, useModal } from "./modal";
import { filterEntries, type PaletteEntry } from "./paletteItems";

export function Palette({
  entries,
  onChoose,
  onClose,
}: {
  entries: readonly PaletteEntry[];
  // Answers whether the palette closes.
  onChoose: (entry: PaletteEntry) => boolean;
  onClose: () => void;
}) {
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement | null>(null);
  const list = useId();
  const shown = useMemo(() => filterEntries(entries, query), [entries, query]);
  const current = Math.min(active, Math.max(0, shown.length - 1));
  useEffect(() => input.current?.focus(), []);
  const dialog = useModal<HTMLDivElement>(true, { close: onClose, fallback: mainPane });

  const choose = (entry: PaletteEntry | undefined) => {
    if (entry && onChoose(entry)) onClose();
  };

  return (
    <div class="vantor-palette-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="vantor-palette" role="dialog" aria-modal="true" aria-label={t("Commands")} ref={dialog}>
        <input
          ref={input}
          class="vantor-field"
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-controls={list}
          aria-activedescendant={shown.length ? `${list}-${current}` : undefined}
          aria-label={t("Commands")}
          placeholder={t("Type a name or a command")}
          value={query}
          onInput={(e) => {
            setQuery((e.currentTarget as HTMLInputElement).value);
            setActive(0);
          }}
          onKeyDown={(e) => {
            if (e.isComposing) return;
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setActive(shown.length ? (current + 1) % shown.length : 0);
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setActive(shown.length ? (current - 1 + shown.length) % shown.length : 0);
            } else if (e.key === "Enter") {
              e.preventDefault();
              choose(shown[current]);
            }
          }}
        />
        {shown.length ? (
          <ul id={list} class="vantor-palette-list" role="listbox" aria-label={t("Commands")}>
            {shown.map((entry, i) => (
              <li
                key={entry.id}
                id={`${list}-${i}`}
                role="option"
                aria-selected={i === current}
                class="vantor-palette-entry"
                onMouseEnter={() => setActive(i)}
                onClick={() => choose(entry)}
              >
                <span class="vantor-palette-label">{entry.label}</span>
                <span class="vantor-palette-hint">{entry.hint}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p class="vantor-palette-empty">{t("No matches.")}</p>
        )}
      </div>
    </div>
  );
}
