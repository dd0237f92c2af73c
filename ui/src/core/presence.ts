// Tells the core whether this window is online and in the background; the coordinator stream
// paces its reconnects by it.
import { fireAndForget, inShell } from "./bridge";

export function startPresenceFlags(): () => void {
  if (!inShell()) return () => {};
  const send = (flags: { online?: boolean; background?: boolean }) =>
    fireAndForget("set_device_presence", flags);
  send({ online: navigator.onLine !== false, background: document.visibilityState === "hidden" });

  const online = () => send({ online: true });
  const offline = () => send({ online: false });
  const visibility = () => send({ background: document.visibilityState === "hidden" });
  window.addEventListener("online", online);
  window.addEventListener("offline", offline);
  document.addEventListener("visibilitychange", visibility);
  return () => {
    window.removeEventListener("online", online);
    window.removeEventListener("offline", offline);
    document.removeEventListener("visibilitychange", visibility);
  };
}
