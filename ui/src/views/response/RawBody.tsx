import { useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent } from 'react';
import { rawSegments, SEGMENT_CHARS, type Segment } from './rawSegments';

const LINE_PX = 16;

// Where a selection point falls in the body, when it lies in one of the blocks.
function bodyIndex(root: HTMLElement, node: Node, offset: number): number | null {
  if (!root.contains(node)) return null;
  const seg = (node.nodeType === Node.TEXT_NODE ? node.parentElement : (node as Element))?.closest<HTMLElement>('[data-start]');
  if (seg && root.contains(seg)) {
    const start = Number(seg.dataset.start);
    if (node.nodeType === Node.TEXT_NODE) return start + offset;
    return offset === 0 ? start : Number(seg.dataset.end);
  }
  // A point between blocks: the start of the next one, or the end of the last one before it.
  const el = node as Element;
  const after = el.childNodes[offset] as Element | undefined;
  const firstAfter = after?.nodeType === Node.ELEMENT_NODE ? (after.matches('[data-start]') ? after : after.querySelector('[data-start]')) : null;
  if (firstAfter) return Number((firstAfter as HTMLElement).dataset.start);
  const all = el.querySelectorAll<HTMLElement>('[data-start]');
  return all.length ? Number(all[all.length - 1].dataset.end) : null;
}

/** The body as it came, as selectable monospaced text that a big answer cannot freeze. */
export function RawBody({ body, wrap }: { body: string; wrap: boolean }) {
  const ref = useRef<HTMLPreElement>(null);
  const probe = useRef<HTMLSpanElement>(null);
  const [rowChars, setRowChars] = useState<number | null>(null);
  const big = body.length > SEGMENT_CHARS;

  // Wrapped blocks are cut at whole rows, so they need the row's length in characters.
  useLayoutEffect(() => {
    const pre = ref.current;
    if (!pre || !big || !wrap) return;
    const read = () => {
      const style = getComputedStyle(pre);
      const inner = pre.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const ch = probe.current?.getBoundingClientRect().width ?? 0;
      if (inner > 0 && ch > 0) setRowChars(Math.max(1, Math.floor(inner / (ch / 10))));
    };
    read();
    const ro = new ResizeObserver(read);
    ro.observe(pre);
    return () => ro.disconnect();
  }, [big, wrap]);

  // Blocks drawn anew under a live selection cost the page a long pause; the selection would
  // not survive their replacement anyway.
  const drawnWrap = useRef(wrap);
  if (drawnWrap.current !== wrap) {
    drawnWrap.current = wrap;
    const sel = window.getSelection();
    if (sel?.anchorNode && ref.current?.contains(sel.anchorNode)) sel.removeAllRanges();
  }

  const groups = useMemo(() => (big && (!wrap || rowChars) ? rawSegments(body, wrap ? rowChars : null) : null), [big, body, wrap, rowChars]);

  // Copying across blocks would add a line break at each block's edge: copy the body's own text.
  const onCopy = (e: ClipboardEvent<HTMLPreElement>) => {
    const sel = window.getSelection();
    const root = ref.current;
    if (!groups || !sel || sel.rangeCount === 0 || !root) return;
    const r = sel.getRangeAt(0);
    const from = bodyIndex(root, r.startContainer, r.startOffset);
    const to = bodyIndex(root, r.endContainer, r.endOffset);
    if (from === null || to === null) return;
    e.clipboardData.setData('text/plain', body.slice(Math.min(from, to), Math.max(from, to)));
    e.preventDefault();
  };

  const cls = `p-3 font-mono text-xs select-text ${wrap ? 'whitespace-pre-wrap break-all [line-break:anywhere]' : 'whitespace-pre'}`;
  const block = (s: Segment, inline: boolean) => (
    <div
      key={s.start}
      data-start={s.start}
      data-end={s.end}
      style={{
        contentVisibility: 'auto',
        containIntrinsicHeight: `auto ${s.rows * LINE_PX}px`,
        containIntrinsicWidth: wrap ? undefined : `auto ${s.width}ch`,
        flex: inline ? 'none' : undefined,
      }}
    >
      {body.slice(s.start, s.end)}
    </div>
  );
  return (
    <>
      {big && (
        <span ref={probe} aria-hidden className="pointer-events-none absolute font-mono text-xs whitespace-pre select-none opacity-0">
          0000000000
        </span>
      )}
      <pre ref={ref} className={cls} style={{ lineHeight: `${LINE_PX}px` }} data-testid="response-raw" onCopy={onCopy}>
        {!big
          ? body
          : groups?.map((g) =>
              g.inline ? (
                <div key={g.segments[0].start} className="flex">
                  {g.segments.map((s) => block(s, true))}
                </div>
              ) : (
                block(g.segments[0], false)
              ),
            )}
      </pre>
    </>
  );
}
