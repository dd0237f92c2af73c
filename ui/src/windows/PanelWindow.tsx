import { Placeholder } from "./Placeholder";

export function PanelWindow({ agentId }: { agentId: string }) {
  return <Placeholder view="panel" id={agentId} />;
}
