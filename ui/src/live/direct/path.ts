// The direct path as the session calls it, loaded on first use as a chunk of its own with its
// frame worker built into our assets.
import { directSetting } from "../plan";
import type { DirectPath } from "../session/directHooks";
import {
  prepareDirect,
  tryDirect,
  type DirectPreparation,
  type DirectRuntime,
  type FrameWorker,
} from "./direct";
import DirectWorker from "./screenDirectWorker?worker";

export function createDirectPath(
  runtime: DirectRuntime = globalThis as DirectRuntime,
  worker: () => FrameWorker = () => new DirectWorker() as unknown as FrameWorker,
): DirectPath {
  return {
    prepare: () => prepareDirect(directSetting(), runtime),
    attempt: (context, events) => {
      const direct = context.answer["direct"];
      if (typeof direct !== "object" || direct === null) return Promise.resolve(null);
      return tryDirect({
        direct: direct as Record<string, unknown>,
        prep: context.prep as DirectPreparation,
        setting: directSetting(),
        signal: context.signal,
        renew: context.renew,
        sendRenewal: context.sendRenewal,
        bind: context.bind,
        unbind: context.unbind,
        worker,
        onLost: context.onLost,
        log: context.log,
        events,
        runtime,
      });
    },
  };
}
