// The command palette's entries, in their order, with the conditions that offer them.
import type { AppearancePreference } from "../appearance/appearance";
import { t } from "../i18n";
import type { RosterItem, Room } from "./records";

export type WorkbenchTool = "screen" | "files" | "apps" | "agenda" | "work" | "terminal";

export type PaletteCommand =
  | { kind: "now" }
  | { kind: "needs" }
  | { kind: "chat"; agentId: string }
  | { kind: "watch"; agentId: string }
  | { kind: "room"; roomId: string }
  | { kind: "new-agent" }
  | { kind: "tool"; tool: WorkbenchTool }
  | { kind: "new-topic" }
  | { kind: "disconnect" }
  | { kind: "agent-settings" }
  | { kind: "agent-plugins" }
  | { kind: "preferences" }
  | { kind: "developer-tools"; on: boolean }
  | { kind: "appearance"; value: AppearancePreference }
  | { kind: "keys" };

export interface PaletteEntry {
  id: string;
  label: string;
  hint: string;
  keywords: string[];
  command: PaletteCommand;
}

export interface PaletteContext {
  phone: boolean;
  apple: boolean;
  needsCount: number;
  // Every agent in sidebar order.
  agents: readonly RosterItem[];
  // Agents whose conversation has been opened (they have a thread).
  threads: ReadonlySet<string>;
  open: RosterItem | null;
  openReplying: boolean;
  openListed: boolean;
  admin: boolean;
  rooms: readonly Room[];
  developerToolsOffered: boolean;
  developerToolsShown: boolean;
}

export function paletteEntries(c: PaletteContext): PaletteEntry[] {
  const entries: PaletteEntry[] = [];
  const add = (id: string, label: string, hint: string, command: PaletteCommand, keywords: string[] = []) =>
    entries.push({ id, label, hint, keywords, command });
  const mod = c.apple ? "⌘" : "Ctrl+";
  const desktop = !c.phone;

  if (desktop) add("now", t("Now"), t("what needs you and who's working"), { kind: "now" });
  if (desktop && c.needsCount > 0) {
    add(
      "needs",
      t("Review what needs you ({needsCount})", { needsCount: c.needsCount }),
      c.apple ? "⌥⌘N" : "Ctrl+Alt+N",
      {
        kind: "needs",
      },
    );
  }
  for (const agent of c.agents) {
    if (agent.id === c.open?.id) continue;
    add(
      `switch:${agent.id}`,
      t("Chat with {name}", { name: agent.name }),
      c.threads.has(agent.id) ? t("Agent") : t("connects"),
      {
        kind: "chat",
        agentId: agent.id,
      },
    );
  }
  for (const agent of c.agents) {
    add(`look:${agent.id}`, t("Watch {name}’s screen", { name: agent.name }), t("Computers"), {
      kind: "watch",
      agentId: agent.id,
    });
  }
  for (const room of c.rooms) {
    if (room.archived === true) continue;
    const title = typeof room.title === "string" && room.title.trim() ? room.title : t("Room");
    add(`room:${room.id}`, t("Open {title}", { title }), t("Rooms"), { kind: "room", roomId: room.id });
  }
  add("new-agent", t("New Agent"), t("Team"), { kind: "new-agent" });

  const open = c.open;
  if (open) {
    const name = open.name;
    const pane = t("pane");
    const tools: Array<[WorkbenchTool, string]> = [
      ["screen", t("Open {name}’s computer: Screen", { name })],
      ["files", t("Open {name}’s computer: Files", { name })],
      ["apps", t("Open {name}’s computer: Apps", { name })],
      ["agenda", t("Open {name}’s computer: Agenda", { name })],
      ["work", t("Open {name}’s computer: Work", { name })],
    ];
    for (const [tool, label] of tools) {
      add(`tool:${tool}`, label, tool === "screen" && c.phone ? t("sheet") : pane, { kind: "tool", tool });
    }
    if (c.developerToolsShown) {
      add("tool:terminal", t("Open {name}’s computer: Terminal", { name }), pane, {
        kind: "tool",
        tool: "terminal",
      });
    }
    if (!c.openReplying) add("new-topic", t("Start a new topic"), name, { kind: "new-topic" });
    add("disconnect", t("Disconnect {name}", { name }), t("Agent"), { kind: "disconnect" });
    if (c.openListed) {
      add("agent-settings", t("{name}’s settings", { name }), t("Agent"), { kind: "agent-settings" });
      if (c.admin) {
        add("agent-plugins", t("{name}’s plugins", { name }), t("Agent"), { kind: "agent-plugins" }, [
          t("Add plugin"),
          t("Skills"),
        ]);
      }
    }
  }

  if (desktop) add("preferences", t("Preferences"), `${mod},`, { kind: "preferences" });
  if (c.developerToolsOffered) {
    add(
      "developer-tools",
      c.developerToolsShown ? t("Hide developer tools") : t("Show developer tools"),
      t("You"),
      { kind: "developer-tools", on: !c.developerToolsShown },
      [t("Terminal"), t("Developer tools")],
    );
  }
  add("appearance:system", t("Appearance: Use device setting"), t("You"), {
    kind: "appearance",
    value: "system",
  });
  add("appearance:light", t("Appearance: Light"), t("You"), { kind: "appearance", value: "light" });
  add("appearance:dark", t("Appearance: Dark"), t("You"), { kind: "appearance", value: "dark" });
  if (desktop) {
    add(
      "keys",
      t(
        "Keyboard shortcuts: {mod}1–9 switch Agent · {mod}K this palette · Enter send · Shift+Enter newline",
        { mod },
      ),
      t("keys"),
      { kind: "keys" },
    );
  }
  return entries;
}

const fold = (text: string) => text.toLocaleLowerCase().normalize("NFKD").replace(/\p{M}/gu, "");

// Every word of the query must appear in the label, the hint or a keyword.
export function filterEntries(entries: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const words = fold(query).split(/\s+/).filter(Boolean);
  if (!words.length) return [...entries];
  return entries.filter((e) => {
    const haystack = fold([e.label, e.hint, ...e.keywords].join(" "));
    return words.every((w) => haystack.includes(w));
  });
}
