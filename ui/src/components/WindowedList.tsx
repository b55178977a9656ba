import { useCallback, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from 'react';
import { rowAt } from './windowing';

export interface WindowedListProps<T> {
  items: readonly T[];
  itemKey: (item: T) => string;
  /** A row's height in px before it has been drawn once; drawn rows are measured. */
  estimate: (item: T) => number;
  renderItem: (item: T) => ReactNode;
  /** Whenever this value changes, the list scrolls to its end (and stays there while rows settle). */
  followEnd?: unknown;
  className?: string;
  testId?: string;
  /** How far beyond the visible part rows are drawn, in px. */
  overscan?: number;
}

type Offsets<T> = { items: readonly T[]; tops: Float64Array };

/**
 * Where `items` starts in `prev.items`, when `items` is `prev.items` with some rows dropped at
 * its front and some added at its end (a log that keeps its newest rows); else -1.
 */
export function shiftOf<T>(prev: readonly T[], items: readonly T[]): number {
  const m = prev.length;
  if (m === 0 || items.length === 0) return -1;
  let k = 0;
  while (k < m && prev[k] !== items[0]) k++;
  if (k === m) return -1;
  const kept = m - k;
  return items.length >= kept && items[kept - 1] === prev[m - 1] ? k : -1;
}

/**
 * Each row's top (and the end, at index `items.length`), reusing what `prev` worked out for the
 * rows it shares with `items` before `dirtyFrom` (an index into `prev.items`).
 */
export function rowOffsets<T>(prev: Offsets<T> | null, items: readonly T[], dirtyFrom: number, heightOf: (item: T) => number): Float64Array {
  const out = new Float64Array(items.length + 1);
  const k = prev ? shiftOf(prev.items, items) : -1;
  let from = 0;
  if (prev && k >= 0) {
    from = Math.max(0, Math.min(prev.items.length, dirtyFrom) - k);
    const base = prev.tops[k];
    for (let i = 0; i <= from; i++) out[i] = prev.tops[i + k] - base;
  }
  for (let i = from; i < items.length; i++) out[i + 1] = out[i] + heightOf(items[i]);
  return out;
}

/**
 * A scrolling list that draws only the rows in and near view, so a list of thousands costs
 * what a screenful does. Rows may differ in height: each row is measured once drawn (and again
 * when its size changes) by a resize observer, after the browser's own layout, so a draw never
 * waits on a layout of its own; a list that drops rows at its front and adds at its end keeps
 * the offsets it had.
 */
export function WindowedList<T>({ items, itemKey, estimate, renderItem, followEnd, className, testId, overscan = 600 }: WindowedListProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const [view, setView] = useState({ top: 0, height: 0 });
  const [measured, remeasured] = useReducer((n: number) => n + 1, 0);
  const stick = useRef(false);
  const atEnd = useRef(true);
  const lastFollow = useRef<unknown>(undefined);
  // The rows drawn by the last render: their index in `last.items`, for the observer.
  const drawn = useRef(new Map<string, number>());
  const observer = useRef<ResizeObserver | null>(null);

  if (followEnd !== lastFollow.current) {
    lastFollow.current = followEnd;
    stick.current = true;
  }

  const n = items.length;
  const last = useRef<Offsets<T> | null>(null);
  const dirtyFrom = useRef(Infinity);
  const tops = useMemo(() => {
    const out = rowOffsets(last.current, items, dirtyFrom.current, (item) => heights.current.get(itemKey(item)) ?? estimate(item));
    dirtyFrom.current = Infinity;
    last.current = { items, tops: out };
    return out;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new itemKey or estimate each render must not redo every offset
  }, [items, measured]);
  const total = tops[n];
  // While it follows the end, the window is the end's: no scroll position has to be read first.
  const top = stick.current ? Math.max(0, total - view.height) : view.top;
  const start = n === 0 ? 0 : rowAt(tops, Math.max(0, top - overscan));
  const end = n === 0 ? 0 : Math.min(n, rowAt(tops, top + view.height + overscan) + 1);
  const shownNow = new Map<string, number>();
  for (let i = start; i < end; i++) shownNow.set(itemKey(items[i]), i);
  drawn.current = shownNow;

  const toEnd = (el: HTMLDivElement) => {
    el.scrollTop = el.scrollHeight;
    atEnd.current = true;
  };

  const heightsChanged = (entries: { key: string | undefined; h: number }[]) => {
    let changed = false;
    for (const { key, h } of entries) {
      if (key === undefined || heights.current.get(key) === h) continue;
      heights.current.set(key, h);
      const i = drawn.current.get(key);
      // A row no longer drawn: where it stands is not known here.
      dirtyFrom.current = Math.min(dirtyFrom.current, i ?? 0);
      changed = true;
    }
    if (changed) remeasured();
  };

  // One observer for the rows and the list's own box: it reports after the browser has laid the
  // page out, so reading sizes and the scroll position there costs nothing more.
  const observe = useCallback((el: HTMLElement | null) => {
    if (!el || typeof ResizeObserver === 'undefined') return;
    observer.current ??= new ResizeObserver((entries) => {
      const rowsSeen: { key: string | undefined; h: number }[] = [];
      for (const e of entries) {
        const t = e.target as HTMLElement;
        if (t === box.current) {
          const h = t.clientHeight;
          setView((v) => (v.height === h ? v : { top: t.scrollTop, height: h }));
        } else if (t.dataset.key !== undefined) {
          rowsSeen.push({ key: t.dataset.key, h: e.borderBoxSize?.[0]?.blockSize ?? t.offsetHeight });
        } else if (stick.current && box.current) toEnd(box.current);
      }
      heightsChanged(rowsSeen);
    });
    const ro = observer.current;
    ro.observe(el);
    return () => ro.unobserve(el);
  }, []);

  const boxRef = useCallback(
    (el: HTMLDivElement | null) => {
      box.current = el;
      return observe(el);
    },
    [observe],
  );

  // After a draw: without an observer, measure the rows not measured yet; keep to the end when
  // asked and not known to be there (the observer keeps it there as the rows grow).
  // eslint-disable-next-line react-hooks/exhaustive-deps -- after every draw; the view is set only while its height is unknown
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    if (typeof ResizeObserver === 'undefined') {
      const seen: { key: string | undefined; h: number }[] = [];
      for (const child of Array.from(el.querySelectorAll<HTMLElement>('[data-key]'))) if (!heights.current.has(child.dataset.key!)) seen.push({ key: child.dataset.key, h: child.offsetHeight });
      heightsChanged(seen);
      if (view.height === 0 && el.clientHeight !== 0) setView({ top: el.scrollTop, height: el.clientHeight });
    }
    if (stick.current && !atEnd.current) toEnd(el);
  });

  // Rows that left the list are forgotten, so a cleared log does not keep their sizes.
  useLayoutEffect(() => {
    if (heights.current.size <= n * 2 + 64) return;
    const live = new Set(items.map(itemKey));
    for (const k of heights.current.keys()) if (!live.has(k)) heights.current.delete(k);
  });

  return (
    <div
      ref={boxRef}
      className={className}
      data-testid={testId}
      onScroll={(e) => {
        const el = e.currentTarget;
        atEnd.current = el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
        stick.current = atEnd.current;
        // While it follows the end the window does not depend on the scroll position.
        if (!stick.current) setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
      }}
    >
      <div ref={observe} style={{ position: 'relative', height: total }}>
        <div ref={observe} style={{ position: 'absolute', top: tops[start], left: 0, right: 0 }}>
          {items.slice(start, end).map((item) => {
            const key = itemKey(item);
            return (
              <div key={key} data-key={key} ref={observe}>
                {renderItem(item)}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
