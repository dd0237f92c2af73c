// Types of frames.mjs for the viewer's TypeScript tests.
export const FRAME_SALT: string;
export function frameKey(groupKey: Uint8Array): Buffer;
export function headerLength(frame: Uint8Array): number;
export function escape(bytes: Uint8Array): Buffer;
export function sealFrame(
  groupKey: Uint8Array,
  index: number,
  frame: Uint8Array,
  options?: {
    iv?: Uint8Array;
    ivLength?: number;
    index?: number;
    tamper?: boolean;
    zeroCiphertext?: boolean;
  },
): { frame: Buffer; plain: Buffer };
