import { Placeholder } from "./Placeholder";

export function AgentBadge({ agentId }: { agentId: string }) {
  return <Placeholder view="badge" id={agentId} />;
}
