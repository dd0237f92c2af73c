// Declares a message where it is defined and translates it where it is shown. The build
// extracts every `msg(…)` and `t(…)` whose message is written out literally.
import { derivedId } from "./ids";
import type { MessageDescriptor } from "./types";

export function msg(message: string | MessageDescriptor): MessageDescriptor {
  return typeof message === "string" ? { id: derivedId(message), message } : message;
}
