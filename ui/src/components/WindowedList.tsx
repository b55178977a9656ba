import { useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from 'react';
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

/**
 * A scrolling list that draws only the rows in and near view, so a list of thousands costs
 * what a screenful does. Rows may differ in height: each drawn row is measured and kept.
 */
export function WindowedList<T>({ items, itemKey, estimate, renderItem, followEnd, className, testId, overscan = 600 }: WindowedListProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  const rows = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const [view, setView] = useState({ top: 0, height: 0 });
  const [measured, remeasured] = useReducer((n: number) => n + 1, 0);
  const stick = useRef(false);
  const lastFollow = useRef<unknown>(undefined);

  if (followEnd !== lastFollow.current) {
    lastFollow.current = followEnd;
    stick.current = true;
  }

  const n = items.length;
  // Row offsets, worked out again only when the rows or a measured height change, and then only
  // from the first row that changed: a list that grows at its end keeps what it had.
  const last = useRef<{ items: readonly T[]; tops: Float64Array } | null>(null);
  const dirtyFrom = useRef(0);
  const tops = useMemo(() => {
    const prev = last.current;
    const m = prev ? prev.items.length : 0;
    const grown = prev !== null && m > 0 && items.length >= m && items[0] === prev.items[0] && items[m - 1] === prev.items[m - 1];
    const from = grown ? Math.min(m, dirtyFrom.current) : 0;
    dirtyFrom.current = Infinity;
    const out = new Float64Array(items.length + 1);
    if (from > 0) out.set(prev!.tops.subarray(0, from + 1));
    for (let i = from; i < items.length; i++) out[i + 1] = out[i] + (heights.current.get(itemKey(items[i])) ?? estimate(items[i]));
    last.current = { items, tops: out };
    return out;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new itemKey or estimate each render must not redo every offset
  }, [items, measured]);
  const total = tops[n];
  const start = n === 0 ? 0 : rowAt(tops, Math.max(0, view.top - overscan));
  const end = n === 0 ? 0 : Math.min(n, rowAt(tops, view.top + view.height + overscan) + 1);

  // After every draw: measure what was drawn, then keep to the end when asked.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- after every draw; it sets state only when a size changed
  useLayoutEffect(() => {
    const el = box.current;
    const drawn = rows.current;
    if (!el || !drawn) return;
    let changed = false;
    Array.from(drawn.children).forEach((child, j) => {
      const key = (child as HTMLElement).dataset.key;
      const h = (child as HTMLElement).offsetHeight;
      if (key !== undefined && heights.current.get(key) !== h) {
        heights.current.set(key, h);
        dirtyFrom.current = Math.min(dirtyFrom.current, start + j);
        changed = true;
      }
    });
    if (changed) {
      remeasured();
      return;
    }
    if (stick.current && el.scrollTop + el.clientHeight < el.scrollHeight - 1) el.scrollTop = el.scrollHeight;
    if (el.scrollTop !== view.top || el.clientHeight !== view.height) setView({ top: el.scrollTop, height: el.clientHeight });
  });

  const follow = (el: HTMLDivElement) =>
    setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));

  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => follow(el));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Rows that left the list are forgotten, so a cleared log does not keep their sizes.
  useLayoutEffect(() => {
    if (heights.current.size <= n * 2 + 64) return;
    const live = new Set(items.map(itemKey));
    for (const k of heights.current.keys()) if (!live.has(k)) heights.current.delete(k);
  });

  return (
    <div
      ref={box}
      className={className}
      data-testid={testId}
      onScroll={(e) => {
        const el = e.currentTarget;
        stick.current = el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
        follow(el);
      }}
    >
      <div style={{ position: 'relative', height: total }}>
        <div ref={rows} style={{ position: 'absolute', top: tops[start], left: 0, right: 0 }}>
          {items.slice(start, end).map((item) => {
            const key = itemKey(item);
            return (
              <div key={key} data-key={key}>
                {renderItem(item)}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
