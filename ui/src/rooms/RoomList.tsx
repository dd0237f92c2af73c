// The sidebar's Rooms: the list with each Room's state and unread count, the archived toggle,
// "New Room" and the drop strip that starts one.
import { useState } from "preact/hooks";
import { UI_MARK } from "../drive/marks";
import { PlusIcon } from "../frame/icons";
import type { FrameStore } from "../frame/store";
import { t } from "../i18n";
import { NEW_ROOM_DROP, ROOM_DROP_PREFIX } from "./drop";
import { NewRoomDialog } from "./NewRoomDialog";
import { isArchived, isClosed, listStatus, titleOf } from "./records";

function initialOf(name: string): string {
  return [...name.trim()][0]?.toLocaleUpperCase() ?? "";
}

export function RoomList({ store, collapsed }: { store: FrameStore; collapsed: boolean }) {
  const [creating, setCreating] = useState(false);
  const archivedShown = store.showArchivedRooms.value;
  const rooms = store.rooms.value.filter((r) => archivedShown || r.archived !== true);
  const open = store.place.value.room;
  const unread = store.roomUnread.value;
  const states = store.roomsLive.states.value;
  const failed = store.roomsFailed.value;
  const agentName = (id: string) =>
    store.roster.value.find((r) => r.fleetName.toLowerCase() === id.toLowerCase())?.name ?? null;
  return (
    <section class="vantor-sidebar-section" aria-label={t("Rooms")}>
      <div class="vantor-sidebar-heading-row">
        <h2 class="vantor-sidebar-heading">{t("Rooms")}</h2>
        <button
          type="button"
          class="vantor-button vantor-button-ghost vantor-new-room-button"
          aria-label={t("New Room")}
          title={t("New Room")}
          onClick={() => setCreating(true)}
        >
          <PlusIcon />
          {collapsed ? null : <span>{t("New Room")}</span>}
        </button>
      </div>
      {failed ? <p class="vantor-sidebar-note">{t("Rooms couldn’t load. Try again in a moment.")}</p> : null}
      <div class="vantor-room-drop" data-agent-drop={NEW_ROOM_DROP}>
        {t("Drop to start a Room")}
      </div>
      {rooms.length ? (
        <ul class="vantor-sidebar-list">
          {rooms.map((room) => {
            const title = titleOf(room);
            const mark = isArchived(room) ? t("(archived)") : isClosed(room) ? t("(closed)") : null;
            const count = open === room.id ? 0 : (unread[room.id] ?? 0);
            const label = mark ? `${title} ${mark}` : title;
            return (
              <li
                key={room.id}
                class={
                  open === room.id
                    ? "vantor-team-row vantor-room-row is-open"
                    : "vantor-team-row vantor-room-row"
                }
                data-agent-drop={ROOM_DROP_PREFIX + room.id}
              >
                <button
                  type="button"
                  class="vantor-row-button"
                  data-ui={UI_MARK.room}
                  data-ui-item={room.id}
                  title={title}
                  aria-label={collapsed ? label : undefined}
                  onClick={() => store.openRoom(room.id)}
                >
                  {collapsed ? (
                    <span class="vantor-row-initial" aria-hidden="true">
                      {initialOf(title)}
                    </span>
                  ) : (
                    <span class="vantor-room-row-text">
                      <span class="vantor-row-name">
                        {title}
                        {mark ? <span class="vantor-room-mark"> {mark}</span> : null}
                      </span>
                      <span class="vantor-room-row-status">
                        {listStatus(room, states[room.id] ?? null, agentName)}
                      </span>
                    </span>
                  )}
                  {count > 0 ? <span class="vantor-unread">{count}</span> : null}
                </button>
              </li>
            );
          })}
        </ul>
      ) : !failed && !collapsed ? (
        <p class="vantor-sidebar-note">
          {archivedShown ? t("No archived Rooms.") : t("No Rooms yet. Bring two Agents together.")}
        </p>
      ) : null}
      {collapsed ? null : (
        <button
          type="button"
          class="vantor-button vantor-button-link vantor-archived-toggle"
          onClick={() => store.setShowArchivedRooms(!archivedShown)}
        >
          {archivedShown ? t("Hide archived Rooms") : t("Show archived Rooms")}
        </button>
      )}
      {creating ? <NewRoomDialog store={store} onClose={() => setCreating(false)} /> : null}
    </section>
  );
}
