// The selected window's accessible controls as a tree of buttons.
import { t } from "../../i18n";
import { controlRows } from "./accessible";
import { CONTROLS } from "./texts";
import type { RemoteViewer } from "./viewer";

export const INDENT_PX = 12;

export function AccessiblePane({ viewer }: { viewer: RemoteViewer }) {
  const controls = viewer.controls;
  const snapshot = controls.snapshot.value;
  const rows = snapshot ? controlRows(snapshot.nodes) : [];
  return (
    <section
      class="vantor-accessible-pane"
      aria-label={t(CONTROLS.pane)}
      data-vantor-view="accessible-controls"
    >
      <header>
        <h2>{t(CONTROLS.pane)}</h2>
        <button type="button" class="vantor-button vantor-button-secondary" onClick={() => controls.close()}>
          {t(CONTROLS.close)}
        </button>
      </header>
      <p role="status">
        {controls.status.value}
        {snapshot?.truncated ? t(CONTROLS.truncated) : ""}
      </p>
      <ul>
        {rows.map((row) => (
          <li key={row.node.id} style={{ paddingInlineStart: `${row.level * INDENT_PX}px` }}>
            {row.node.actions.length ? (
              <button type="button" onClick={() => controls.act(row.node)}>
                {`${row.node.actions[0]} · ${row.text}`}
              </button>
            ) : (
              <span>{row.text}</span>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
