// A reply's files in the page: pictures side by side, then one line each, each read through the
// core only while it is open.
import { ChevronDown, ChevronRight, Download, FileText } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../core/bridge";
import { isJsonObject } from "../errors/nativeErrors";
import type { Toasts } from "../frame/toasts";
import { t } from "../i18n";
import { CodeBlock } from "./markdown";
import "./files.css";
import { fileKey, mergeFiles, type FileRecord } from "./records";
import {
  downloadFile,
  extensionOf,
  highlightLanguage,
  objectUrlFromBase64,
  previewKind,
  previewMime,
  textPreview,
  type PreviewKind,
} from "./files";
import { useModal } from "../frame/modal";

type Loaded =
  | { status: "idle" | "loading" | "failed" }
  | { status: "ready"; url: string | null; mime: string; text: string; truncated: boolean };

const OPEN_AT_ONCE: ReadonlySet<PreviewKind> = new Set(["image", "video", "audio", "other"]);

// Reads the file while `open`; the object URL goes with the preview's close, change or failure.
function useFileRead(agentId: string, file: FileRecord, kind: PreviewKind, open: boolean) {
  const [loaded, setLoaded] = useState<Loaded>({ status: "idle" });
  const [attempt, setAttempt] = useState(0);
  const held = useRef<string | null>(null);
  const release = () => {
    if (held.current) URL.revokeObjectURL(held.current);
    held.current = null;
  };
  useEffect(() => {
    if (!open || kind === "other") return;
    let live = true;
    setLoaded({ status: "loading" });
    invoke("read_file_b64", { agentId, uri: file.uri }).then(
      (answer) => {
        if (!live) return;
        const b64 = isJsonObject(answer) && typeof answer["b64"] === "string" ? answer["b64"] : null;
        if (b64 === null) return setLoaded({ status: "failed" });
        const mime = previewMime(isJsonObject(answer) ? answer["mime"] : null, file);
        try {
          if (kind === "text") {
            const { text, truncated } = textPreview(b64);
            setLoaded({ status: "ready", url: null, mime, text, truncated });
          } else {
            const url = objectUrlFromBase64(b64, mime);
            held.current = url;
            setLoaded({ status: "ready", url, mime, text: "", truncated: false });
          }
        } catch {
          setLoaded({ status: "failed" });
        }
      },
      () => live && setLoaded({ status: "failed" }),
    );
    return () => {
      live = false;
      release();
    };
  }, [open, agentId, file.uri, kind, attempt]);
  // Only the element of the URL now shown may fail it; a replaced one's late error is not news.
  const fail = (url: string) =>
    setLoaded((now) => {
      if (now.status !== "ready" || now.url !== url) return now;
      release();
      return { status: "failed" };
    });
  return { loaded, fail, retry: () => setAttempt((n) => n + 1) };
}

function DownloadButton({ onDownload }: { onDownload: () => void }) {
  return (
    <button type="button" class="vantor-button vantor-button-ghost vantor-file-download" onClick={onDownload}>
      <Download size="1em" aria-hidden="true" /> {t("Download file")}
    </button>
  );
}

function Unavailable({ onRetry, onDownload }: { onRetry: () => void; onDownload: () => void }) {
  return (
    <div class="vantor-file-card is-failed" role="group">
      <p>{t("Preview unavailable. Try again or download the original file.")}</p>
      <button type="button" class="vantor-button" onClick={onRetry}>
        {t("Try again")}
      </button>
      <DownloadButton onDownload={onDownload} />
    </div>
  );
}

function ImageDialog({
  name,
  url,
  onClose,
  onDownload,
}: {
  name: string;
  url: string;
  onClose: () => void;
  onDownload: () => void;
}) {
  const modal = useModal<HTMLDivElement>(true, { close: onClose });
  return (
    <div
      class="vantor-file-dialog"
      role="dialog"
      aria-modal="true"
      aria-label={name}
      onClick={onClose}
      ref={modal}
    >
      <div class="vantor-file-dialog-body" onClick={(e) => e.stopPropagation()}>
        <h2>{name}</h2>
        <p>{t("Image shared in this conversation.")}</p>
        <img src={url} alt={name} />
        <div class="vantor-file-dialog-actions">
          <DownloadButton onDownload={onDownload} />
          <button type="button" class="vantor-button" onClick={onClose}>
            {t("Close")}
          </button>
        </div>
      </div>
    </div>
  );
}

export function FilePreview({
  agentId,
  file,
  toasts,
  startOpen = false,
}: {
  agentId: string;
  file: FileRecord;
  toasts: Toasts;
  // A pdf or text file opens at once too.
  startOpen?: boolean;
}) {
  const kind = previewKind(file);
  const [open, setOpen] = useState(startOpen || OPEN_AT_ONCE.has(kind));
  const [viewing, setViewing] = useState(false);
  const { loaded, fail, retry } = useFileRead(agentId, file, kind, open);
  const download = () => void downloadFile(agentId, file, toasts);
  const name = file.name;

  if (kind === "other") {
    const ext = extensionOf(name);
    return (
      <div class="vantor-file-card">
        <FileText size="1.25em" aria-hidden="true" />
        <span class="vantor-file-name">{name}</span>
        <span class="vantor-file-type">
          {ext ? t("{extension} file", { extension: ext.toUpperCase() }) : t("File")}
        </span>
        <DownloadButton onDownload={download} />
      </div>
    );
  }
  const failed = loaded.status === "failed" ? <Unavailable onRetry={retry} onDownload={download} /> : null;

  if (kind === "image") {
    if (failed) return failed;
    if (loaded.status !== "ready" || !loaded.url) {
      return (
        <div class="vantor-file-thumb is-loading" role="img" aria-label={t("Loading {name}", { name })} />
      );
    }
    const url = loaded.url;
    return (
      <div class="vantor-file-image">
        <button
          type="button"
          class="vantor-file-thumb"
          aria-label={t("View image {name}", { name })}
          onClick={() => setViewing(true)}
        >
          <img src={url} alt={name} onError={() => fail(url)} />
        </button>
        <DownloadButton onDownload={download} />
        {viewing ? (
          <ImageDialog name={name} url={url} onClose={() => setViewing(false)} onDownload={download} />
        ) : null}
      </div>
    );
  }
  if (kind === "video" || kind === "audio") {
    if (failed) return failed;
    const url = loaded.status === "ready" ? loaded.url : null;
    return (
      <div class="vantor-file-media">
        <div class="vantor-file-line">
          <span class="vantor-file-name">{name}</span>
          <span class="vantor-file-type">{kind === "video" ? t("Video") : t("Audio")}</span>
          <DownloadButton onDownload={download} />
        </div>
        {url ? (
          kind === "video" ? (
            <video controls src={url} title={name} onError={() => fail(url)} />
          ) : (
            <audio controls src={url} title={name} onError={() => fail(url)} />
          )
        ) : null}
      </div>
    );
  }

  // pdf and text: a line that opens.
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <div class={`vantor-file-doc${open ? " is-open" : ""}`}>
      <div class="vantor-file-line">
        <button
          type="button"
          class="vantor-button vantor-button-link"
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          <Chevron size="1em" aria-hidden="true" /> <span class="vantor-file-name">{name}</span>
        </button>
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          aria-label={t("Download {name}", { name })}
          title={t("Download {name}", { name })}
          onClick={download}
        >
          <Download size="1em" aria-hidden="true" />
        </button>
      </div>
      {open && failed}
      {open && loaded.status === "ready" ? (
        kind === "text" ? (
          <div class="vantor-file-text">
            <CodeBlock code={loaded.text} lang={highlightLanguage(name)} />
            {loaded.truncated ? (
              <p class="vantor-file-note">{t("… (truncated — download for the full file)")}</p>
            ) : null}
          </div>
        ) : loaded.mime === "application/pdf" && loaded.url ? (
          <div class="vantor-file-pdf">
            <p class="vantor-file-note">{t("If the preview is blank, use Download to open the file.")}</p>
            <iframe src={loaded.url} title={name} />
          </div>
        ) : (
          <div class="vantor-file-card">
            <p>{t("This file can't be previewed here. Download it to open it.")}</p>
            <DownloadButton onDownload={download} />
          </div>
        )
      ) : null}
    </div>
  );
}

// A reply's files: each once, pictures first.
export function ReplyFiles({
  agentId,
  files,
  toasts,
}: {
  agentId: string;
  files: readonly FileRecord[];
  toasts: Toasts;
}) {
  const unique = mergeFiles([], files);
  const images = unique.filter((f) => previewKind(f) === "image");
  const rest = unique.filter((f) => previewKind(f) !== "image");
  return (
    <div class="vantor-reply-files">
      {images.length ? (
        <div class="vantor-file-images">
          {images.map((f) => (
            <FilePreview key={fileKey(f)} agentId={agentId} file={f} toasts={toasts} />
          ))}
        </div>
      ) : null}
      {rest.map((f) => (
        <FilePreview key={fileKey(f)} agentId={agentId} file={f} toasts={toasts} />
      ))}
    </div>
  );
}
