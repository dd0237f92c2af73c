// The names an agent uses to find its way around this window: the screens it can ask for and
// the "data-ui" marks on the controls it can point at. A place's control carries the name of
// the screen it leads to.
export const UI_MARK = {
  now: "app.now",
  agenda: "app.agenda",
  apps: "app.apps",
  needs: "app.needs",
  needsCard: "app.needs.card",
  room: "app.room",
  rooms: "app.rooms",
  chats: "app.chats",
} as const;

export type Screen =
  | typeof UI_MARK.now
  | typeof UI_MARK.agenda
  | typeof UI_MARK.apps
  | typeof UI_MARK.needs
  | typeof UI_MARK.room
  | typeof UI_MARK.rooms
  | typeof UI_MARK.chats;
