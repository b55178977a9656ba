// The page's one windowing piece: which rows of a scrolling list are in view, so a list of
// thousands draws only a screenful. Fixed heights (`useVirtualRows`), known heights
// (`useVirtualHeights`), and measured heights (`WindowedList`, built on `rowAt`).
import { useLayoutEffect, useRef, useState } from 'react';

/**
 * Which rows of a fixed-height list are in view of a scrolling box, with some spare rows on
 * both sides, so a long tree draws only a screenful.
 */
export function useVirtualRows(count: number, rowHeight: number, overscan = 8) {
  const { ref, view } = useScrollView();
  const first = Math.max(0, Math.floor(view.top / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((view.top + view.height) / rowHeight) + overscan);
  return { ref, first, last, total: count * rowHeight };
}

/** The index of the row that holds offset `y`, given each row's top and the end (`tops.length` is rows + 1). */
export function rowAt(tops: ArrayLike<number>, y: number): number {
  let lo = 0;
  let hi = tops.length - 2;
  if (hi < 0) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** As `useVirtualRows`, for rows of known heights: `tops` holds each row's top, then the end. */
export function useVirtualHeights(tops: ArrayLike<number>, overscan = 8) {
  const { ref, view } = useScrollView();
  const count = tops.length - 1;
  const first = Math.max(0, rowAt(tops, view.top) - overscan);
  const last = Math.min(count, rowAt(tops, view.top + view.height) + 1 + overscan);
  return { ref, first, last };
}

function useScrollView() {
  const ref = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const read = () => {
      frame = 0;
      setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
    };
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(read);
    };
    read();
    el.addEventListener('scroll', onScroll, { passive: true });
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(onScroll) : null;
    ro?.observe(el);
    return () => {
      el.removeEventListener('scroll', onScroll);
      ro?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);
  return { ref, view };
}
