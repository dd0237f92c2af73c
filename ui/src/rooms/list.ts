// The sidebar's rooms list, changed by a room event before the re-read that follows it lands.
import type { StreamFrame } from "../core/streamTrust";
import { isJsonObject } from "../errors/nativeErrors";
import type { Room } from "../frame/records";
import { num } from "./state";

// The list with the event's change; the same list when the event names no room it holds (a
// "room.updated" with the whole record adds it).
export function patchRooms(rooms: Room[], roomId: string, frame: StreamFrame, nowS: number): Room[] {
  const at = rooms.findIndex((r) => r.id === roomId);
  const record = frame["room"];
  if (at < 0) {
    const whole = frame.type === "room.updated" && isJsonObject(record) && record["id"] === roomId;
    return whole ? [...rooms, { ...record, id: roomId }] : rooms;
  }
  let room: Room = rooms[at] as Room;
  if (Array.isArray(frame["members"])) room = { ...room, members: frame["members"] };
  switch (frame.type) {
    case "room.updated":
      if (typeof frame["title"] === "string") room = { ...room, title: frame["title"] };
      else if (isJsonObject(record)) room = { ...record, id: roomId };
      break;
    case "room.status": {
      const status = frame["status"];
      const paused = frame["paused"];
      if (typeof status === "string") room = { ...room, status };
      if (typeof paused === "boolean") room = { ...room, paused };
      break;
    }
    case "room.archived":
      room = { ...room, archived: true, archived_at: num(frame["archived_at"]) ?? nowS };
      break;
    case "room.unarchived":
      room = { ...room, archived: false, archived_at: null };
      break;
  }
  if (room === rooms[at]) return rooms;
  const next = [...rooms];
  next[at] = room;
  return next;
}
