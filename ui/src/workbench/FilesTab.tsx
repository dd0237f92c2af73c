// The Files tab of an agent's computer: the files the agent and the person exchanged, searched,
// filtered, sorted, paged, selected, downloaded, removed and opened one at a time.
import { ArrowLeft, Download, File, FileText, Film, Image, X } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { FilePreview } from "../chat/FilePreview";
import { downloadFile } from "../chat/files";
import type { FileRecord } from "../chat/records";
import type { FrameStore } from "../frame/store";
import type { Toasts } from "../frame/toasts";
import { formatBytes, formatDate, t } from "../i18n";
import {
  FILE_SORTS,
  FilesBrowser,
  fileKind,
  fileRecordOf,
  KIND_FILTERS,
  MORE_MARGIN_PX,
  shownName,
  type FileItem,
  type FileKind,
  type FileSort,
  type FilesNotice,
  type KindFilter,
} from "./files";
import { useModal } from "../frame/modal";

function kindLabel(kind: KindFilter): string {
  switch (kind) {
    case "all":
      return t("All");
    case "image":
      return t("Images");
    case "document":
      return t("Documents");
    case "media":
      return t("Audio & video");
    case "other":
      return t("Other");
  }
}

function sortLabel(sort: FileSort): string {
  switch (sort) {
    case "newest":
      return t("Newest");
    case "oldest":
      return t("Oldest");
    case "name":
      return t("Name");
    case "size":
      return t("Size");
  }
}

function noticeText(notice: FilesNotice, name: string): string {
  switch (notice) {
    case "load-failed":
      return t("Files couldn’t load. {name} may be restarting.", { name });
    case "not-found":
      return t(
        "Some of those aren’t in {name}’s list yet, so they stay. Try again once the reply finishes.",
        {
          name,
        },
      );
    case "remove-failed":
      return t("Those files couldn’t be removed. Try again.");
  }
}

function KindIcon({ kind }: { kind: FileKind }) {
  const Icon = kind === "image" ? Image : kind === "media" ? Film : kind === "document" ? FileText : File;
  return <Icon size="1.1em" aria-hidden="true" class="vantor-files-kind" />;
}

function metaLine(item: FileItem, agentName: string): string {
  const parts = [item.direction === "in" ? t("From you") : t("From {agentName}", { agentName })];
  if (item.createdAt !== null)
    parts.push(formatDate(item.createdAt * 1000, { month: "short", day: "numeric", year: "numeric" }));
  if (item.size !== null) parts.push(formatBytes(item.size));
  return parts.join(" · ");
}

function ShownName({ name }: { name: string }) {
  const { folder, base } = shownName(name);
  return (
    <span class="vantor-files-name">
      {folder ? <span class="vantor-files-folder">{folder}</span> : null}
      <span class="vantor-files-base">{base}</span>
    </span>
  );
}

// Presses itself once it comes within reach of the list's view.
function ShowMore({ loading, onMore, root }: { loading: boolean; onMore: () => void; root: Element | null }) {
  const button = useRef<HTMLButtonElement | null>(null);
  const latest = useRef(onMore);
  latest.current = onMore;
  useEffect(() => {
    const el = button.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) latest.current();
      },
      { root, rootMargin: `${MORE_MARGIN_PX}px` },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [root]);
  return (
    <button
      ref={button}
      type="button"
      class="vantor-button vantor-button-secondary vantor-files-more"
      disabled={loading}
      onClick={onMore}
    >
      {loading ? t("Loading…") : t("Show more")}
    </button>
  );
}

function RemovalDialog({ browser }: { browser: FilesBrowser }) {
  const pending = browser.pending.value ?? [];
  const removing = browser.removing.value;
  const cancel = useRef<HTMLButtonElement | null>(null);
  useEffect(() => cancel.current?.focus(), []);
  // The confirmation is what Escape closes, not the pane's full screen.
  const modal = useModal<HTMLDivElement>(true, { close: () => browser.cancelRemoval() });
  const first = pending[0];
  const question =
    pending.length === 1 && first
      ? t("Remove “{file}” from Files?", { file: shownName(first.name).base })
      : t("Remove {count} files from Files?", { count: pending.length });
  return (
    <div
      class="vantor-dialog-backdrop"
      onClick={(e) => e.target === e.currentTarget && browser.cancelRemoval()}
    >
      <div
        class="vantor-dialog vantor-files-confirm"
        role="dialog"
        aria-modal="true"
        aria-label={question}
        ref={modal}
      >
        <h2>{question}</h2>
        <p>
          {t(
            "They leave your Files list. They stay in the conversation where they were shared, and copies other people have stay too. Your workspace’s file retention setting clears stored copies.",
          )}
        </p>
        <div class="vantor-dialog-actions">
          <button
            ref={cancel}
            type="button"
            class="vantor-button vantor-button-secondary"
            disabled={removing}
            onClick={() => browser.cancelRemoval()}
          >
            {t("Cancel")}
          </button>
          <button
            type="button"
            class="vantor-button vantor-button-danger"
            disabled={removing}
            onClick={() => void browser.confirmRemoval()}
          >
            {removing ? t("Removing…") : t("Remove")}
          </button>
        </div>
      </div>
    </div>
  );
}

function OpenFile({
  browser,
  item,
  agentId,
  name,
  toasts,
}: {
  browser: FilesBrowser;
  item: FileItem;
  agentId: string;
  name: string;
  toasts: Toasts;
}) {
  const openName = shownName(item.name).base;
  return (
    <div class="vantor-files-item">
      <button type="button" class="vantor-button vantor-button-ghost" onClick={() => browser.openItem(null)}>
        <ArrowLeft size="1em" aria-hidden="true" /> {t("All files")}
      </button>
      <h3 class="vantor-files-item-name">{openName}</h3>
      <p class="vantor-files-meta">{metaLine(item, name)}</p>
      <div class="vantor-files-item-actions">
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          disabled={!item.uri}
          onClick={() => void downloadFile(agentId, item, toasts)}
        >
          <Download size="1em" aria-hidden="true" /> {t("Download {openName}", { openName })}
        </button>
        {browser.removable.value ? (
          <button
            type="button"
            class="vantor-button vantor-button-secondary"
            onClick={() => browser.askRemoval([item])}
          >
            {t("Remove {openName}", { openName })}
          </button>
        ) : null}
      </div>
      {item.uri ? (
        <FilePreview key={item.id} agentId={agentId} file={fileRecordOf(item)} toasts={toasts} startOpen />
      ) : null}
    </div>
  );
}

function Row({
  browser,
  item,
  agentId,
  name,
  toasts,
}: {
  browser: FilesBrowser;
  item: FileItem;
  agentId: string;
  name: string;
  toasts: Toasts;
}) {
  const selecting = browser.selecting.value;
  const selected = browser.selected.value.has(item.id);
  const fileName = shownName(item.name).base;
  return (
    <li class={`vantor-files-row${selected ? " is-selected" : ""}`} data-file-id={item.id}>
      {selecting ? (
        <input
          type="checkbox"
          aria-label={t("Select {fileName}", { fileName })}
          checked={selected}
          onChange={() => browser.toggle(item.id)}
        />
      ) : null}
      <button
        type="button"
        class="vantor-files-open"
        onClick={() => (selecting ? browser.toggle(item.id) : browser.openItem(item))}
      >
        <KindIcon kind={fileKind(item)} />
        <ShownName name={item.name} />
        <span class="vantor-files-meta">{metaLine(item, name)}</span>
      </button>
      {selecting ? null : (
        <button
          type="button"
          class="vantor-button vantor-button-ghost"
          aria-label={t("Download {fileName}", { fileName })}
          title={t("Download {fileName}", { fileName })}
          disabled={!item.uri}
          onClick={() => void downloadFile(agentId, item, toasts)}
        >
          <Download size="1em" aria-hidden="true" />
        </button>
      )}
    </li>
  );
}

function SelectionBar({
  browser,
  agentId,
  toasts,
}: {
  browser: FilesBrowser;
  agentId: string;
  toasts: Toasts;
}) {
  const chosen = browser.selectedItems();
  return (
    <div class="vantor-files-selection" role="toolbar">
      <span>{t("{0, plural, other{# selected}}", { 0: chosen.length })}</span>
      <button
        type="button"
        class="vantor-button vantor-button-secondary"
        disabled={!chosen.length}
        onClick={() => chosen.forEach((f) => f.uri && void downloadFile(agentId, f, toasts))}
      >
        {t("Download")}
      </button>
      {browser.removable.value ? (
        <button
          type="button"
          class="vantor-button vantor-button-secondary"
          disabled={!chosen.length}
          onClick={() => browser.askRemoval(chosen)}
        >
          {t("Remove")}
        </button>
      ) : null}
      <button type="button" class="vantor-button vantor-button-ghost" onClick={() => browser.doneSelecting()}>
        {t("Done")}
      </button>
    </div>
  );
}

export function FilesTab({ store, agentId, name }: { store: FrameStore; agentId: string; name: string }) {
  return (
    <FilesView
      agentId={agentId}
      name={name}
      toasts={store.chat.toasts}
      liveFiles={() => store.agentRoster.threadOf(agentId)?.liveFiles ?? []}
    />
  );
}

// The browser itself, for windows without main's store (the popped-out window's files tool).
export function FilesView({
  agentId,
  name,
  toasts,
  liveFiles,
}: {
  agentId: string;
  name: string;
  toasts: Toasts;
  liveFiles: () => readonly FileRecord[];
}) {
  const [browser] = useState(() => new FilesBrowser({ agentId, liveFiles }));
  const [body, setBody] = useState<HTMLDivElement | null>(null);
  const liveCount = liveFiles().length;
  useEffect(() => {
    void browser.load();
    return () => browser.dispose();
  }, []);
  useEffect(() => browser.liveChanged(), [liveCount]);

  const open = browser.open.value;
  const status = browser.status.value;
  const items = browser.items.value;
  const query = browser.query.value;
  const notice = browser.notice.value;
  return (
    <section class="vantor-files" data-vantor-view="workbench-files" aria-label={t("Files")}>
      {open ? (
        <OpenFile browser={browser} item={open} agentId={agentId} name={name} toasts={toasts} />
      ) : (
        <>
          <div class="vantor-files-controls">
            <div class="vantor-files-search">
              <input
                type="text"
                class="vantor-field"
                placeholder={t("Search files")}
                aria-label={t("Search files")}
                value={query}
                onInput={(e) => browser.setQuery(e.currentTarget.value)}
              />
              {query ? (
                <button
                  type="button"
                  class="vantor-button vantor-button-ghost"
                  aria-label={t("Clear search")}
                  title={t("Clear search")}
                  onClick={() => browser.clearQuery()}
                >
                  <X size="1em" aria-hidden="true" />
                </button>
              ) : null}
            </div>
            <select
              class="vantor-field"
              aria-label={t("Kind of file")}
              value={browser.kind.value}
              onChange={(e) => browser.setKind(e.currentTarget.value as KindFilter)}
            >
              {KIND_FILTERS.map((k) => (
                <option key={k} value={k}>
                  {kindLabel(k)}
                </option>
              ))}
            </select>
            <select
              class="vantor-field"
              aria-label={t("Sort files")}
              value={browser.sort.value}
              onChange={(e) => browser.setSort(e.currentTarget.value as FileSort)}
            >
              {FILE_SORTS.map((s) => (
                <option key={s} value={s}>
                  {sortLabel(s)}
                </option>
              ))}
            </select>
            {browser.selecting.value ? null : (
              <button
                type="button"
                class="vantor-button vantor-button-secondary"
                onClick={() => browser.startSelecting()}
              >
                {t("Select")}
              </button>
            )}
          </div>
          {browser.selecting.value ? (
            <SelectionBar browser={browser} agentId={agentId} toasts={toasts} />
          ) : null}
          <div class="vantor-files-body" ref={setBody}>
            {status === "loading" ? (
              <p class="vantor-files-status" role="status">
                {t("Loading…")}
              </p>
            ) : null}
            {status === "error" ? (
              <div class="vantor-files-failed" role="alert">
                <p>{t("Files couldn’t load. {name} may be restarting.", { name })}</p>
                <button
                  type="button"
                  class="vantor-button vantor-button-secondary"
                  onClick={() => browser.retry()}
                >
                  {t("Retry")}
                </button>
              </div>
            ) : null}
            {status === "ready" ? (
              <p class="vantor-files-count">
                {t("{total, plural, one{# file} other{# files}}", { total: browser.total.value })}
              </p>
            ) : null}
            {status === "ready" && !items.length ? (
              <p class="vantor-files-empty">
                {browser.filtered()
                  ? t("No files match.")
                  : t("Files {name} shares with you appear here.", { name })}
              </p>
            ) : null}
            {status !== "error" && items.length ? (
              <ul class="vantor-files-list">
                {items.map((item) => (
                  <Row
                    key={item.id}
                    browser={browser}
                    item={item}
                    agentId={agentId}
                    name={name}
                    toasts={toasts}
                  />
                ))}
              </ul>
            ) : null}
            {status === "ready" && browser.nextCursor.value !== null ? (
              <ShowMore
                key={browser.nextCursor.value}
                loading={browser.loadingMore.value}
                onMore={() => void browser.more()}
                root={body}
              />
            ) : null}
          </div>
        </>
      )}
      {notice ? (
        <p class="vantor-files-notice" role="status">
          <span>{noticeText(notice, name)}</span>
          <button
            type="button"
            class="vantor-button vantor-button-ghost"
            aria-label={t("Dismiss")}
            title={t("Dismiss")}
            onClick={() => browser.dismissNotice()}
          >
            <X size="1em" aria-hidden="true" />
          </button>
        </p>
      ) : null}
      {browser.pending.value ? <RemovalDialog browser={browser} /> : null}
    </section>
  );
}
