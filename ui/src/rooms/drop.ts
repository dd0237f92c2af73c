// An agent dropped on the "new-room" strip or on a Room row of the sidebar.
import { needsComputer } from "../agents/lifecycle";
import { invoke } from "../core/bridge";
import { describeError, isJsonObject } from "../errors/nativeErrors";
import type { RosterItem } from "../frame/records";
import type { FrameStore } from "../frame/store";
import { toasts as pageToasts, type Toasts } from "../frame/toasts";
import { t } from "../i18n";
import { holdsAgent, isArchived, isClosed, isExternal, membersOf, readRoom } from "./records";
import { adminOf } from "./session";

export const NEW_ROOM_DROP = "new-room";
export const ROOM_DROP_PREFIX = "room:";

type DropFrame = Pick<FrameStore, "loadRooms" | "openRoom" | "role" | "workspaceAdmin">;

function refusedForComputer(agent: RosterItem, toasts: Toasts): boolean {
  if (!needsComputer(agent.agent)) return false;
  toasts.show({
    text: t("{name} doesn’t have a computer. Choose one before adding them to a Room.", { name: agent.name }),
  });
  return true;
}

// The new Room's id when the answer names it.
export function createdRoomId(answer: unknown): string | null {
  const room = isJsonObject(answer) ? answer["room"] : null;
  const id = isJsonObject(room) ? room["id"] : null;
  return typeof id === "string" && id ? id : null;
}

export async function dropOnNewRoom(
  store: DropFrame,
  agent: RosterItem,
  toasts: Toasts = pageToasts,
): Promise<void> {
  if (refusedForComputer(agent, toasts)) return;
  let answer: unknown;
  try {
    answer = await invoke("create_room", { title: "", agents: [agent.fleetName] });
  } catch (error) {
    toasts.show({
      text: t("Couldn’t start a Room with {name}: {reason}", {
        name: agent.name,
        reason: describeError(error),
      }),
    });
    return;
  }
  void store.loadRooms();
  const id = createdRoomId(answer);
  if (id) store.openRoom(id);
}

export async function dropOnRoom(
  store: DropFrame,
  agent: RosterItem,
  roomId: string,
  toasts: Toasts = pageToasts,
): Promise<void> {
  if (refusedForComputer(agent, toasts)) return;
  const name = agent.name;
  let answer: unknown;
  try {
    answer = await invoke("get_room", { roomId });
  } catch (error) {
    toasts.show({ text: t("Couldn’t add {name}: {reason}", { name, reason: describeError(error) }) });
    return;
  }
  const room = readRoom(answer)?.room ?? {};
  const own = typeof room["title"] === "string" ? room["title"].trim() : "";
  const title = own || t("this Room");
  if (isExternal(room)) {
    const host = typeof room["host_org"] === "string" ? room["host_org"].trim() : "";
    toasts.show({
      text: host
        ? t("{title} is hosted by {host}; its host adds Agents.", { title, host })
        : t("{title} is hosted by another organization; its host adds Agents.", { title }),
    });
    return;
  }
  if (isArchived(room)) {
    toasts.show({ text: t("{title} is archived. Reopen it to add Agents.", { title }) });
    return;
  }
  if (isClosed(room)) {
    toasts.show({ text: t("{title} is closed. Reopen it to add Agents.", { title }) });
    return;
  }
  if (holdsAgent(room, agent.fleetName, agent.name)) {
    toasts.show({ text: t("{name} is already in {title}.", { name, title }) });
    return;
  }
  let added: unknown;
  try {
    added = await invoke("edit_room_members", { roomId, add: [agent.fleetName], remove: [] });
  } catch (error) {
    toasts.show({
      text: t("Couldn’t add {name} to {title}: {reason}", { name, title, reason: describeError(error) }),
    });
    return;
  }
  void store.loadRooms();
  // Removal takes a member id: the answer's, when it names the new member.
  const after = isJsonObject(added) && isJsonObject(added["room"]) ? added["room"] : {};
  const member = membersOf(after).find(
    (m) => m.kind === "agent" && holdsAgent({ members: [m] }, agent.fleetName, agent.name),
  );
  const memberId = member?.id || agent.fleetName;
  const undo = async () => {
    try {
      await invoke("edit_room_members", { roomId, add: [], remove: [memberId] });
    } catch (error) {
      toasts.show({
        text: t("Couldn’t take {name} out of {title}: {reason}", {
          name,
          title,
          reason: describeError(error),
        }),
      });
      return;
    }
    void store.loadRooms();
  };
  toasts.show({
    text: t("Added {name} to {title}.", { name, title }),
    ...(adminOf(store) === false ? {} : { action: { label: t("Undo"), run: () => void undo() } }),
  });
}

// What a drop element's key asks for.
export function dropAgent(store: DropFrame, agent: RosterItem, key: string, toasts?: Toasts): Promise<void> {
  if (key === NEW_ROOM_DROP) return dropOnNewRoom(store, agent, toasts);
  if (key.startsWith(ROOM_DROP_PREFIX))
    return dropOnRoom(store, agent, key.slice(ROOM_DROP_PREFIX.length), toasts);
  return Promise.resolve();
}
