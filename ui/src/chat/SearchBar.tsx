// The chat's search bar: the field, what it found, and the way to a hit.
import { useEffect, useRef } from "preact/hooks";
import { formatDate, t } from "../i18n";
import { highlightPieces, SEARCH_FIELD_MAX, type ChatSearch, type SearchResult } from "./search";

function when(ts: number, now: number): string {
  const at = new Date(ts * 1000);
  const thisYear = at.getFullYear() === new Date(now).getFullYear();
  return formatDate(at, {
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
    ...(thisYear ? {} : { year: "numeric" }),
  });
}

function Snippet({ text, query }: { text: string; query: string }) {
  return (
    <span class="vantor-chat-search-snippet">
      {highlightPieces(text, query).map(([piece, hit], i) => (hit ? <mark key={i}>{piece}</mark> : piece))}
    </span>
  );
}

export function SearchBar({
  search,
  agentName,
  onOpen,
  onClose,
}: {
  search: ChatSearch;
  agentName: string;
  onOpen: (result: SearchResult) => void;
  onClose: () => void;
}) {
  const field = useRef<HTMLInputElement | null>(null);
  useEffect(() => field.current?.focus(), []);
  const results = search.results.value;
  const selected = search.selected.value;
  const query = search.searched.value ?? "";
  const status = search.status.value;
  const now = Date.now();

  const open = (at: number) => {
    const hit = results[at];
    if (!hit) return;
    search.selected.value = at;
    onOpen(hit);
  };

  return (
    <div class="vantor-chat-search" role="search">
      <div class="vantor-chat-search-top">
        <input
          ref={field}
          class="vantor-field"
          type="search"
          maxLength={SEARCH_FIELD_MAX}
          value={search.field.value}
          aria-label={t("Search this chat")}
          placeholder={t("Search this chat")}
          onInput={(e) => search.setField((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              search.move(e.key === "ArrowDown" ? 1 : -1);
            } else if (e.key === "Enter") {
              e.preventDefault();
              open(selected < 0 ? 0 : selected);
            } else if (e.key === "Escape") {
              e.preventDefault();
              onClose();
            }
          }}
        />
        <button type="button" class="vantor-button vantor-button-ghost" onClick={onClose}>
          {t("Close search")}
        </button>
      </div>
      {status ? (
        <p class="vantor-chat-search-status" role="status">
          {status}
        </p>
      ) : null}
      {results.length ? (
        <>
          <p class="vantor-chat-search-label" id="vantor-chat-search-label">
            {t("Messages found")}
          </p>
          <ul class="vantor-chat-search-results" role="listbox" aria-labelledby="vantor-chat-search-label">
            {results.map((r, i) => (
              <li
                key={`${r.id}-${i}`}
                role="option"
                aria-selected={i === selected}
                class={i === selected ? "is-selected" : undefined}
                onClick={() => open(i)}
              >
                <span class="vantor-chat-search-who">{r.role === "user" ? t("You") : agentName}</span>
                <span class="vantor-chat-search-when">{when(r.ts, now)}</span>
                <Snippet text={r.snippet} query={query} />
              </li>
            ))}
          </ul>
          {search.nextCursor.value !== null ? (
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              disabled={search.loadingMore.value}
              onClick={() => search.showMore()}
            >
              {t("Show more results")}
            </button>
          ) : null}
        </>
      ) : null}
    </div>
  );
}
