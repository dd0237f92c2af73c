import { Placeholder } from "./Placeholder";

export function AgentGhost() {
  return <Placeholder view="agent-ghost" />;
}
