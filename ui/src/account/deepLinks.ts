// The client's own links ("ombrelclient://…"): what each one asks for, or null when it is not
// one we act on. Links come from outside, so anything unexpected is simply not a link.
export const DEEP_LINK_SCHEME = "ombrelclient";

export type JumpPlace = "now" | "needs-you" | "rooms" | "talk" | "watch";

export type DeepLink =
  | { kind: "auth"; code: string }
  | { kind: "desktop"; agent: string }
  | { kind: "jump"; place: JumpPlace; agent: string | null };

// A letter or digit, then up to 62 letters, digits, "_", "." or "-".
export const AGENT_NAME = /^[A-Za-z0-9][A-Za-z0-9_.-]{0,62}$/;

const PREFIX = `${DEEP_LINK_SCHEME}://`;
// host, an optional "/", an optional query, an optional fragment; nothing else.
const SHAPE = /^([^/?#]*)\/?(?:\?([^#]*))?(?:#.*)?$/;

// The first value of `name` in the query, percent-decoded ("+" stays "+"); undefined when the
// query has none, null when it cannot be decoded.
function param(query: string, name: string): string | null | undefined {
  for (const part of query.split("&")) {
    const at = part.indexOf("=");
    const key = at < 0 ? part : part.slice(0, at);
    if (key !== name) continue;
    try {
      return decodeURIComponent(at < 0 ? "" : part.slice(at + 1));
    } catch {
      return null;
    }
  }
  return undefined;
}

export function parseDeepLink(input: unknown): DeepLink | null {
  if (typeof input !== "string") return null;
  const text = input.trim();
  if (text.slice(0, PREFIX.length).toLowerCase() !== PREFIX) return null;
  const shape = SHAPE.exec(text.slice(PREFIX.length));
  if (!shape) return null;
  const host = (shape[1] ?? "").toLowerCase();
  const query = shape[2] ?? "";
  const agent = param(query, "agent");
  switch (host) {
    case "auth": {
      const code = param(query, "code");
      return typeof code === "string" && code !== "" ? { kind: "auth", code } : null;
    }
    case "desktop":
      return typeof agent === "string" && AGENT_NAME.test(agent) ? { kind: "desktop", agent } : null;
    case "now":
    case "needs-you":
    case "rooms":
      return { kind: "jump", place: host, agent: null };
    case "talk":
    case "watch":
      if (agent === undefined) return { kind: "jump", place: host, agent: null };
      return typeof agent === "string" && AGENT_NAME.test(agent)
        ? { kind: "jump", place: host, agent }
        : null;
    default:
      return null;
  }
}

export function isJumpLink(link: DeepLink | null): link is Extract<DeepLink, { kind: "jump" }> {
  return link?.kind === "jump";
}
