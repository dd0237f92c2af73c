// Files of replies: which preview each gets, how its bytes reach the page, and saving it.
import { invoke } from "../core/bridge";
import { describeError, trimmedText } from "../errors/nativeErrors";
import { DETAIL_TOAST_MS, type Toasts } from "../frame/toasts";
import { formatBytes, t } from "../i18n";

export type PreviewKind = "image" | "video" | "audio" | "pdf" | "text" | "other";

export interface PreviewFile {
  name: string;
  mime_type?: string;
  mime?: string;
}

const words = (list: string) => new Set(list.split(" "));
const IMAGE = words("png jpg jpeg gif webp bmp avif ico");
const VIDEO = words("mp4 webm ogv mov m4v mkv");
const AUDIO = words("mp3 wav ogg oga m4a aac flac opus");
const OFFICE = words("doc docx xls xlsx ppt pptx odt ods odp zip");
const OFFICE_MIME = /officedocument|opendocument|msword|ms-excel|ms-powerpoint/;
const TEXT_MIME = /json|xml|yaml|javascript|typescript|x-sh|csv/;
const TEXT = words(
  "txt text md markdown rst json jsonl yml yaml toml ini cfg conf env properties csv tsv log xml htm html " +
    "css scss sass less js cjs mjs jsx ts tsx py rb go rs java kt kts c h cpp cc cxx hpp cs php swift m mm sh " +
    "bash zsh fish sql r lua pl pm dart scala clj cljs edn ex exs erl hs ml fs sol proto graphql gql tf hcl " +
    "dockerfile makefile cmake gradle bat ps1 vue svelte astro",
);

// The text after the last "/" or "\".
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

// Lower-cased, without the dot; "" when the name has none.
export function extensionOf(name: string): string {
  const base = baseName(name);
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : "";
}

export function previewKind(file: PreviewFile): PreviewKind {
  const mime = (file.mime_type ?? file.mime ?? "").toLowerCase();
  const ext = extensionOf(file.name);
  if (mime.startsWith("image/") || IMAGE.has(ext)) return "image";
  if (mime.startsWith("video/") || VIDEO.has(ext)) return "video";
  if (mime.startsWith("audio/") || AUDIO.has(ext)) return "audio";
  if (mime === "application/pdf" || ext === "pdf") return "pdf";
  if (OFFICE.has(ext) || OFFICE_MIME.test(mime)) return "other";
  if (mime.startsWith("text/") || TEXT_MIME.test(mime) || TEXT.has(ext || baseName(file.name).toLowerCase()))
    return "text";
  return "other";
}

const LANGUAGE_OF: Record<string, string> = {
  js: "javascript",
  cjs: "javascript",
  mjs: "javascript",
  ts: "typescript",
  py: "python",
  rb: "ruby",
  rs: "rust",
  kt: "kotlin",
  h: "c",
  cc: "cpp",
  cxx: "cpp",
  hpp: "cpp",
  cs: "csharp",
  sh: "bash",
  zsh: "bash",
  pl: "perl",
  clj: "clojure",
  ex: "elixir",
  exs: "elixir",
  hs: "haskell",
  sol: "solidity",
  yml: "yaml",
  jsonl: "json",
  htm: "html",
  md: "markdown",
  tf: "hcl",
  gql: "graphql",
  proto: "protobuf",
};

// The highlight language of a text preview; names outside the token's alphabet give "text".
export function highlightLanguage(name: string): string {
  const base = baseName(name).toLowerCase();
  const lang =
    base === "dockerfile" || base === "makefile"
      ? base
      : (LANGUAGE_OF[extensionOf(name)] ?? extensionOf(name));
  return /^[A-Za-z0-9_+#.-]{1,32}$/.test(lang) ? lang : "text";
}

// ---- bytes

export const TEXT_PREVIEW_BYTES = 262_144;

function decodedLength(b64: string): number {
  const pad = b64.endsWith("==") ? 2 : b64.endsWith("=") ? 1 : 0;
  return Math.floor((b64.length * 3) / 4) - pad;
}

type FromBase64 = (text: string) => Uint8Array;

export function bytesFromBase64(b64: string): Uint8Array {
  const native = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;
  if (native) return native(b64);
  const binary = atob(b64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Only the head is decoded: the answer may hold up to 16 MiB. A character the cut splits is
// left out rather than shown as a replacement mark.
export function textPreview(b64: string): { text: string; truncated: boolean } {
  const clean = /\s/.test(b64.slice(0, 1024)) ? b64.replace(/\s+/g, "") : b64;
  const head = clean.slice(0, Math.ceil(TEXT_PREVIEW_BYTES / 3) * 4);
  const bytes = bytesFromBase64(head).subarray(0, TEXT_PREVIEW_BYTES);
  const text = new TextDecoder("utf-8").decode(bytes, { stream: true });
  return { text, truncated: decodedLength(clean) > TEXT_PREVIEW_BYTES };
}

export function previewMime(answerMime: unknown, file: PreviewFile): string {
  if (typeof answerMime === "string" && answerMime) return answerMime;
  return file.mime_type || file.mime || "application/octet-stream";
}

export function objectUrlFromBase64(b64: string, mime: string): string {
  return URL.createObjectURL(new Blob([bytesFromBase64(b64) as BlobPart], { type: mime }));
}

// ---- saving

export async function downloadFile(
  agentId: string,
  file: { uri: string; name: string },
  toasts: Toasts,
): Promise<void> {
  const name = baseName(file.name);
  let written: unknown;
  try {
    written = await invoke("download_file", { agentId, uri: file.uri, name });
  } catch (error) {
    const detail = trimmedText(error) || describeError(error);
    toasts.show({
      text: t("The download didn’t finish."),
      action: { label: t("Details"), run: () => toasts.show({ text: detail, durationMs: DETAIL_TOAST_MS }) },
    });
    return;
  }
  if (typeof written !== "number") return;
  toasts.show({ text: t("Saved {file} ({size})", { file: name, size: formatBytes(written) }) });
}
