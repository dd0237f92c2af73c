// The transcript: only rows near the viewport are mounted, spacers hold the others' place.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { dayLabel, t } from "../i18n";
import { pure } from "../core/pure";
import { ChatRow, type RowContext } from "./ChatRow";
import type { ChatEntry } from "./records";
import { offersRetry, rowKey, startsDay, userTextBefore } from "./rows";
import { TalkCardView } from "./TalkCard";
import { talkCards, type TalkCard } from "./talk";

// The history controls around the rows.
export interface HistoryControls {
  olderExists: boolean;
  // A topic start keeps earlier rows aside.
  topicEarlier: boolean;
  onEarlier(): void;
  loadingOlder: boolean;
  hasNewer: boolean;
  error: string | null;
  // Index of the first tail row among the rows.
  tailStart: number;
  onOlder(): void;
  onNewer(): void;
  onJump(): void;
  onRetry(): void;
}

type Item = { kind: "row"; index: number } | { kind: "talk"; card: TalkCard };

export const ROW_ESTIMATE_PX = 180;
export const OVERSCAN_PX = 800;
export const STICK_PX = 80;
export const REMEASURE_MS = 100;

// The first and last index (exclusive) of rows that touch [from, to], given their heights.
export function visibleRange(
  heights: readonly number[],
  from: number,
  to: number,
): { start: number; end: number; before: number; after: number } {
  let top = 0;
  let start = heights.length;
  let before = 0;
  for (let i = 0; i < heights.length; i++) {
    const h = heights[i] as number;
    if (top + h >= from) {
      start = i;
      before = top;
      break;
    }
    top += h;
  }
  if (start === heights.length) before = top;
  let end = start;
  let y = before;
  while (end < heights.length && y <= to) {
    y += heights[end] as number;
    end++;
  }
  let after = 0;
  for (let i = end; i < heights.length; i++) after += heights[i] as number;
  return { start, end, before, after };
}

function Measured({
  id,
  onSize,
  hit,
  children,
}: {
  id: string;
  onSize: (id: string, px: number) => void;
  hit: boolean;
  children: ComponentChildren;
}) {
  const el = useRef<HTMLLIElement | null>(null);
  useLayoutEffect(() => {
    const node = el.current;
    if (!node) return;
    const measure = () => {
      const px = node.getBoundingClientRect().height;
      if (px > 0) onSize(id, px);
    };
    measure();
    const again = setTimeout(measure, REMEASURE_MS);
    if (typeof ResizeObserver === "undefined") return () => clearTimeout(again);
    const observer = new ResizeObserver(() => requestAnimationFrame(measure));
    observer.observe(node);
    return () => {
      clearTimeout(again);
      observer.disconnect();
    };
  }, [id]);
  return (
    <li ref={el} class={hit ? "vantor-chat-item is-hit" : "vantor-chat-item"} data-key={id}>
      {children}
    </li>
  );
}

interface RowProps {
  entry: ChatEntry;
  ctx: RowContext;
  retry: boolean;
  asked: string | null;
  newest: boolean;
  // Changes whenever what a row reads of its thread beyond its entry changes.
  revision: unknown;
}

// A streamed turn changes the thread many times a second; the rows above it stay as they are.
const Row = pure(
  ({ entry, ctx, retry, asked, newest }: RowProps) => (
    <ChatRow entry={entry} ctx={ctx} retry={retry} asked={asked} newest={newest} />
  ),
  (a, b) =>
    a.entry === b.entry &&
    a.retry === b.retry &&
    a.asked === b.asked &&
    a.newest === b.newest &&
    a.revision === b.revision &&
    a.ctx.agentId === b.ctx.agentId &&
    a.ctx.agentName === b.ctx.agentName &&
    a.ctx.fleetName === b.ctx.fleetName &&
    a.ctx.setupRunning === b.ctx.setupRunning &&
    a.ctx.chat === b.ctx.chat,
);

function NewerControls({ history }: { history: HistoryControls }) {
  return (
    <li class="vantor-chat-history">
      <button type="button" class="vantor-button vantor-button-secondary" onClick={history.onNewer}>
        {t("Load newer messages")}
      </button>
      <button type="button" class="vantor-button vantor-button-secondary" onClick={history.onJump}>
        {t("Jump to latest")}
      </button>
    </li>
  );
}

export function Transcript({
  rows,
  ctx,
  footer,
  revision = null,
  history,
  liveTalkSince = null,
  focus = null,
}: {
  rows: readonly ChatEntry[];
  ctx: RowContext;
  footer?: ComponentChildren;
  revision?: unknown;
  history?: HistoryControls;
  liveTalkSince?: number | null;
  // A row to bring into view (a third down the view) and highlight; each serial once.
  focus?: { key: string; serial: number } | null;
}) {
  const scroller = useRef<HTMLDivElement | null>(null);
  const sizes = useRef(new Map<string, number>());
  const [, setVersion] = useState(0);
  const [view, setView] = useState({ top: 0, height: 0 });
  const [readAll, setReadAll] = useState(false);
  const atBottom = useRef(true);
  const [away, setAway] = useState(false);
  const list = useRef<HTMLOListElement | null>(null);
  // The grid's row gap: every row adds one, a spacer standing for many adds only its own.
  const gap = useRef(0);
  // The item the reader looks at and how far below the view's top it starts, in px as drawn.
  const anchor = useRef<{ key: string; offset: number } | null>(null);
  // The position we scrolled to ourselves: its scroll event is not the reader moving.
  const placed = useRef<number | null>(null);
  const spacerBefore = useRef<HTMLLIElement | null>(null);

  const tailStart = history?.tailStart ?? rows.length;
  const items = useMemo(() => {
    const out: Item[] = [];
    const cards = talkCards(rows, tailStart, liveTalkSince);
    let c = 0;
    for (let i = 0; i < rows.length; i++) {
      const card = cards[c];
      if (card && card.start === i) {
        out.push({ kind: "talk", card });
        i = card.end;
        c++;
      } else out.push({ kind: "row", index: i });
    }
    return out;
  }, [rows, tailStart, liveTalkSince]);
  const keys = useMemo(
    () =>
      items.map((item) =>
        item.kind === "row"
          ? rowKey(rows[item.index] as ChatEntry)
          : `talk:${rowKey(rows[item.card.start] as ChatEntry)}`,
      ),
    [items],
  );
  const heights = keys.map((k) => (sizes.current.get(k) ?? ROW_ESTIMATE_PX) + gap.current);
  const range = readAll
    ? { start: 0, end: items.length, before: 0, after: 0 }
    : visibleRange(heights, view.top - OVERSCAN_PX, view.top + view.height + OVERSCAN_PX);

  const onSize = useCallback((id: string, px: number) => {
    if (sizes.current.get(id) === px) return;
    sizes.current.set(id, px);
    setVersion((v) => v + 1);
  }, []);

  const ours = (el: HTMLElement) => placed.current !== null && Math.abs(el.scrollTop - placed.current) < 1;

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const fromBottom = el.scrollHeight - el.scrollTop - el.clientHeight;
    atBottom.current = fromBottom <= STICK_PX;
    setAway(!atBottom.current);
    if (!ours(el)) noteAnchor(el);
    placed.current = null;
    setView({ top: el.scrollTop, height: el.clientHeight });
  };

  const drawnItem = (key: string): HTMLElement | null => {
    for (const node of Array.from(list.current?.children ?? []))
      if (node instanceof HTMLElement && node.dataset["key"] === key) return node;
    return null;
  };

  // Read from the drawn rows, not from the size model: the model only estimates rows it never drew.
  const noteAnchor = (el: HTMLElement) => {
    const viewTop = el.getBoundingClientRect().top;
    for (const node of Array.from(list.current?.children ?? [])) {
      if (!(node instanceof HTMLElement)) continue;
      const box = node.getBoundingClientRect();
      if (box.bottom <= viewTop) continue;
      if (node === spacerBefore.current) {
        // The spacer stands for rows not drawn: the size model says which one is at the top.
        let top = box.top;
        for (let j = 0; j < range.start; j++) {
          const h = heights[j] as number;
          if (top + h > viewTop) {
            anchor.current = { key: keys[j] as string, offset: top - viewTop };
            return;
          }
          top += h;
        }
      } else if (node.classList.contains("vantor-chat-item")) {
        anchor.current = { key: node.dataset["key"] ?? "", offset: box.top - viewTop };
        return;
      }
    }
    anchor.current = null;
  };

  const place = (el: HTMLElement, top: number) => {
    const was = el.scrollTop;
    el.scrollTop = top;
    if (el.scrollTop !== was) placed.current = el.scrollTop;
  };

  // A search hit: held a third down the view from now on, like any anchor the reader chose.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!focus || !el) return;
    atBottom.current = false;
    setAway(true);
    anchor.current = { key: focus.key, offset: el.clientHeight / 3 };
  }, [focus?.serial]);

  // After every change, before paint: rows inserted or resized above the anchor must not move it.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const g = list.current ? parseFloat(getComputedStyle(list.current).rowGap) || 0 : 0;
    if (g !== gap.current) {
      gap.current = g;
      setVersion((v) => v + 1);
    }
    if (atBottom.current) {
      place(el, el.scrollHeight);
    } else if (anchor.current) {
      const { key, offset } = anchor.current;
      const node = drawnItem(key);
      const viewTop = el.getBoundingClientRect().top;
      if (node) {
        const delta = node.getBoundingClientRect().top - viewTop - offset;
        if (Math.abs(delta) >= 1) place(el, el.scrollTop + delta);
      } else if (keys.includes(key)) {
        // Not drawn yet: scroll to where the model puts it, so that the next pass draws it and
        // corrects from there.
        const first = drawnItem(keys[range.start] as string);
        let origin = 0;
        if (first) {
          origin = first.getBoundingClientRect().top - viewTop + el.scrollTop;
          for (let j = 0; j < range.start; j++) origin -= heights[j] as number;
        }
        let top = origin;
        for (let j = 0; keys[j] !== key; j++) top += heights[j] as number;
        place(el, top - offset);
      } else {
        noteAnchor(el);
      }
    }
    if (el.clientHeight !== view.height || el.scrollTop !== view.top)
      setView({ top: el.scrollTop, height: el.clientHeight });
  });

  useEffect(() => {
    atBottom.current = true;
  }, [ctx.agentId]);

  const latest = () => {
    const el = scroller.current;
    if (!el) return;
    if (history?.hasNewer) history.onJump();
    atBottom.current = true;
    if (typeof el.scrollTo === "function") el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
    else el.scrollTop = el.scrollHeight;
  };

  let newest = -1;
  for (let i = rows.length - 1; i >= 0; i--) {
    if ((rows[i] as ChatEntry).role === "agent") {
      newest = i;
      break;
    }
  }
  const now = Date.now();
  const drawn: ComponentChildren[] = [];
  for (let n = range.start; n < range.end; n++) {
    const item = items[n] as Item;
    const key = keys[n] as string;
    const i = item.kind === "row" ? item.index : item.card.start;
    const entry = rows[i] as ChatEntry;
    if (history && i === tailStart && tailStart < rows.length)
      drawn.push(<NewerControls key="history-newer" history={history} />);
    const drawRow = (j: number) => (
      <Row
        entry={rows[j] as ChatEntry}
        ctx={ctx}
        retry={offersRetry(rows, j)}
        asked={(rows[j] as ChatEntry).providerError ? userTextBefore(rows, j) : null}
        newest={j === newest}
        revision={revision}
      />
    );
    drawn.push(
      <Measured key={key} id={key} onSize={onSize} hit={focus !== null && focus.key === key}>
        {startsDay(rows, i) ? (
          <p class="vantor-chat-day" role="separator">
            {dayLabel(entry.ts * 1000, now)}
          </p>
        ) : null}
        {item.kind === "talk" ? (
          <TalkCardView id={key} card={item.card} agentName={ctx.agentName} drawRow={drawRow} />
        ) : (
          drawRow(i)
        )}
      </Measured>,
    );
  }

  return (
    <div
      class="vantor-chat-scroll"
      ref={scroller}
      onScroll={onScroll}
      role="log"
      aria-label={t("Conversation with {name}", { name: ctx.agentName })}
    >
      <button type="button" class="vantor-chat-sr vantor-chat-readall" onClick={() => setReadAll((v) => !v)}>
        {readAll ? t("Exit reading mode") : t("Read all loaded messages")}
      </button>
      <ol class="vantor-chat-transcript" ref={list}>
        {history?.topicEarlier ? (
          <li class="vantor-chat-history">
            <button type="button" class="vantor-button vantor-button-secondary" onClick={history.onEarlier}>
              {t("New topic · Show earlier messages")}
            </button>
          </li>
        ) : null}
        {history?.olderExists ? (
          <li class="vantor-chat-history">
            <button
              type="button"
              class="vantor-button vantor-button-secondary"
              disabled={history.loadingOlder}
              onClick={history.onOlder}
            >
              {history.loadingOlder ? t("Loading earlier messages…") : t("Load earlier messages")}
            </button>
          </li>
        ) : null}
        {range.before > 0 ? (
          <li
            ref={spacerBefore}
            class="vantor-chat-spacer"
            aria-hidden="true"
            style={{ height: `${Math.max(0, range.before - gap.current)}px` }}
          />
        ) : null}
        {drawn}
        {range.after > 0 ? (
          <li
            class="vantor-chat-spacer"
            aria-hidden="true"
            style={{ height: `${Math.max(0, range.after - gap.current)}px` }}
          />
        ) : null}
        {history?.hasNewer ? <NewerControls key="history-newer-end" history={history} /> : null}
        {history?.error ? (
          <li class="vantor-chat-history vantor-chat-history-error" role="alert">
            <span>{history.error}</span>
            <button type="button" class="vantor-button vantor-button-secondary" onClick={history.onRetry}>
              {t("Retry")}
            </button>
          </li>
        ) : null}
        {footer}
      </ol>
      {away ? (
        <button
          type="button"
          class="vantor-button vantor-button-secondary vantor-chat-latest"
          onClick={latest}
        >
          {t("Latest")}
        </button>
      ) : null}
    </div>
  );
}
