// Types of publisher.mjs for the viewer's TypeScript tests.
export const KINDS: { toViewer: number; fromViewer: number; fileToViewer: number; fileFromViewer: number };
export const FILE_CHUNK: number;
export function b64u(bytes: Uint8Array): string;
export function framing(label: string | Uint8Array, fields: Array<string | Uint8Array>): Buffer;
export function paddedPlaintext(json: string): Buffer;
export function securityCodeOf(ikRaw: Uint8Array): string;

export class Authority {
  constructor(seed?: Uint8Array);
  readonly publicKey: string;
  attest(room: string, publisher: string, ikRaw: Uint8Array): Buffer;
}

export interface DirectBinding {
  viewerFingerprint: string;
  publisherFingerprint: string;
}

export type AcceptFault =
  "att" | "sig" | "direct" | "group" | "groupJson" | `missing:${string}` | `short:${string}` | null;

export interface AcceptMessage {
  type: "e2ee_accept";
  ik?: string;
  att?: string;
  epk?: string;
  sig?: string;
  group?: string;
  direct?: number;
}

export class ScreenPublisher {
  constructor(options: { authority: Authority; identity?: string; room?: string; seed?: Uint8Array });
  readonly identity: string;
  readonly room: string;
  readonly ik: { raw: Buffer };
  groupKeys: Array<{ index: number; key: Buffer }>;
  readonly code: string;
  accept(options: {
    viewer: string;
    viewerEpk: string;
    direct?: DirectBinding | null;
    fault?: AcceptFault;
    newEpk?: boolean;
  }): AcceptMessage;
  keyList(): Array<{ index: number; key: string }>;
  seal(
    message: unknown,
    options?: { lane?: 0 | 1; seq?: number | bigint; tamper?: boolean; key?: Uint8Array; kind?: number },
  ): Buffer;
  open(record: Uint8Array): { lane: number; seq: bigint; plain: Buffer; message: unknown };
  fileStream(
    file: { id: string; path: string },
    data: Buffer,
    options?: { reorder?: boolean; cut?: number },
  ): { sealed: string; bytes: Buffer };
  openFileStream(sealed: string, bytes: Buffer): { id: string; path: string; data: Buffer; records: number };
}
