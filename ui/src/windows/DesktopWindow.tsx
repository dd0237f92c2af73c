import { Placeholder } from "./Placeholder";

export function DesktopWindow({ agentId }: { agentId: string }) {
  return <Placeholder view="desktop" id={agentId} />;
}
