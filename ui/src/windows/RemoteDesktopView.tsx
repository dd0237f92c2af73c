import { Placeholder } from "./Placeholder";

export function RemoteDesktopView({ hostId }: { hostId: string }) {
  return <Placeholder view="remote-desktop" id={hostId} />;
}
