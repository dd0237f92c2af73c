// The sidebar's rows of agents ("Team") and of the person's computers ("Your computers").
import { AgentCast } from "../appearance/AgentCast";
import { useAutoPick } from "../chat/autoPick";
import { startRowDrag } from "../drag/rows";
import { JumpIcon } from "../frame/icons";
import { dismissJumpHint } from "../frame/jumpHintState";
import { modifierText } from "../frame/platform";
import type { FrameStore } from "../frame/store";
import { t } from "../i18n";
import { glanceSummary, shortPlace } from "./glance";
import type { RosterRow } from "./rows";
import "./agents.css";

export const SHORTCUT_ROWS = 9;
const UNREAD_MAX = 9;

export function unreadText(count: number): string {
  return count > UNREAD_MAX ? `${UNREAD_MAX}+` : String(count);
}

// The row's tooltip: its name (with its shortcut), how it can be moved, then its glance.
export function teamRowTooltip(
  row: RosterRow,
  index: number,
  shortcutModifier: string,
  popOut: boolean,
  autoModel = false,
): string {
  const lines = [index < SHORTCUT_ROWS ? `${row.name} — ${shortcutModifier}${index + 1}` : row.name];
  if (row.needsComputer)
    lines.push(row.availability.reason === "resting" ? t("resting") : t("needs a computer"));
  else
    lines.push(
      popOut ? t("drag out to open their desktop in its own window, or onto Rooms") : t("drag onto Rooms"),
    );
  lines.push(...glanceSummary(row.glance, autoModel));
  return lines.join("\n");
}

// The status line with the short place after it.
export function statusLine(row: RosterRow): string {
  const place = shortPlace(row.glance);
  return place ? `${row.status.sentence} · ${place}` : row.status.sentence;
}

interface TeamRowProps {
  store: FrameStore;
  row: RosterRow;
  index: number;
  collapsed: boolean;
  // Pop-out windows exist here: rows can jump out.
  jump: boolean;
}

export function TeamRow({ store, row, index, collapsed, jump }: TeamRowProps) {
  const id = row.item.id;
  const open = store.place.value.conversation === id;
  const hinting = store.hinting.value === id;
  const working = row.status.state === "working";
  const warn = !working && (row.waiting > 0 || row.needsYou > 0);
  const onComputer = row.glance !== null && row.glance.home !== null && row.glance.home !== "parked";
  // Read once per agent and kept; only a row whose glance names a model asks.
  const pick = useAutoPick(row.glance?.model ? row.item.fleetName || id : "");
  const classes = ["vantor-team-row", open ? "is-open" : "", hinting ? "is-hinting" : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <li class={classes} data-agent-state={row.status.state}>
      <button
        type="button"
        class="vantor-row-button"
        title={teamRowTooltip(row, index, modifierText(store.platform.value), jump, pick?.auto === true)}
        aria-label={collapsed ? row.name : undefined}
        aria-current={open ? "true" : undefined}
        onClick={() => void store.open(id)}
        onPointerEnter={() => store.agentRoster.hover(row)}
        onPointerDown={(e) => startRowDrag(e, store, row)}
      >
        <span class={working ? "vantor-row-avatar is-working" : "vantor-row-avatar"} data-drag-avatar>
          <AgentCast id={row.castId} name={row.name} mood={row.status.mood} size={28} />
          {onComputer ? <span class="vantor-place-badge" aria-hidden="true" /> : null}
        </span>
        {collapsed ? null : (
          <span class="vantor-row-text">
            <span class="vantor-row-name">{row.name}</span>
            <span class={warn ? "vantor-row-status is-warning" : "vantor-row-status"}>{statusLine(row)}</span>
          </span>
        )}
        {row.unread > 0 ? (
          <span class="vantor-pill vantor-pill-prism vantor-numeric vantor-unread">
            {unreadText(row.unread)}
          </span>
        ) : null}
      </button>
      {jump && !collapsed ? (
        <button
          type="button"
          class="vantor-jump"
          data-jump-agent={id}
          title={t(
            "Jump {name} out: open their computer in its own window on your Desktop (or drag them out)",
            { name: row.name },
          )}
          aria-label={t("Jump {name} out into their own window", { name: row.name })}
          onClick={() => {
            dismissJumpHint();
            store.hooks.popOut(row.item, {
              castId: row.castId,
              mood: row.status.mood,
              status: row.status.sentence,
            });
          }}
        >
          <JumpIcon />
        </button>
      ) : null}
    </li>
  );
}

export function ComputerRow({
  store,
  row,
  collapsed,
}: {
  store: FrameStore;
  row: RosterRow;
  collapsed: boolean;
}) {
  const id = row.item.id;
  const reason = store.agentRoster.viewOnly.value.get(id);
  const watch = reason !== undefined;
  return (
    <li class="vantor-team-row">
      <button
        type="button"
        class="vantor-row-button"
        title={row.name}
        aria-label={collapsed ? row.name : undefined}
        onClick={() => void store.open(id)}
      >
        <span class="vantor-row-avatar">
          <AgentCast id={row.castId} name={row.name} mood={row.status.mood} size={28} />
        </span>
        {collapsed ? null : (
          <span class="vantor-row-text">
            <span class="vantor-row-name">{row.name}</span>
            <span class="vantor-row-status">{row.noAI ? t("No AI yet") : t("Your computer")}</span>
          </span>
        )}
      </button>
      {!collapsed ? (
        <button
          type="button"
          class="vantor-button vantor-button-ghost vantor-row-action"
          aria-label={
            watch
              ? t("Watch {name}’s screen", { name: row.name })
              : t("Open {name}’s screen", { name: row.name })
          }
          title={reason}
          onClick={() => void store.watch(id)}
        >
          {watch ? t("Watch screen") : t("Open screen")}
        </button>
      ) : null}
    </li>
  );
}
