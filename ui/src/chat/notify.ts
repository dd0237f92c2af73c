// A system notification; the permission is asked when it is not yet granted, and any refusal
// or failure drops the notification.
import { invoke } from "../core/bridge";

export async function notify(title: string, body: string): Promise<void> {
  try {
    let granted = (await invoke("plugin:notification|is_permission_granted")) === true;
    if (!granted) granted = (await invoke("plugin:notification|request_permission")) === "granted";
    if (granted) await invoke("plugin:notification|notify", { options: { title, body } });
  } catch {
    // a notification is never worth an error
  }
}
