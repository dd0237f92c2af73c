import { Placeholder } from "./Placeholder";

export function AgentHighlight() {
  return <Placeholder view="agent-highlight" />;
}
