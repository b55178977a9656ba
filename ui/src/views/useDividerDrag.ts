import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { clamp, EDITOR_DEFAULT, EDITOR_MAX, EDITOR_MIN, readEditorPct, readSidebarWidth, SIDEBAR_DEFAULT, SIDEBAR_MAX, SIDEBAR_MIN } from '../layout';
import { KEYS, writeText } from '../stores/storage';

export type DividerName = 'sidebar' | 'editor';

interface DragRecord {
  divider: DividerName | null;
  sidebarWidth: number;
  editorPct: number;
  frame: number | null;
}

/**
 * The two dividers: sizes read from page storage, dragging that writes the pane width straight
 * onto the element once per frame (no re-render), and state plus storage written on release.
 */
export function useDividerDrag() {
  const [sidebarWidth, setSidebarWidth] = useState(readSidebarWidth);
  const [editorPct, setEditorPct] = useState(readEditorPct);
  const [dragging, setDragging] = useState<DividerName | null>(null);
  const drag = useRef<DragRecord>({ divider: null, sidebarWidth: SIDEBAR_DEFAULT, editorPct: EDITOR_DEFAULT, frame: null });
  const sidebarBox = useRef<HTMLDivElement>(null);
  const editorPane = useRef<HTMLDivElement>(null);
  const editorRow = useRef<HTMLDivElement>(null);

  const resetSidebar = useCallback(() => {
    setSidebarWidth(SIDEBAR_DEFAULT);
    if (sidebarBox.current) sidebarBox.current.style.width = `${SIDEBAR_DEFAULT}px`;
    writeText(KEYS.sidebarWidth, String(SIDEBAR_DEFAULT));
  }, []);
  const resetEditor = useCallback(() => {
    setEditorPct(EDITOR_DEFAULT);
    if (editorPane.current) editorPane.current.style.width = `${EDITOR_DEFAULT}%`;
    writeText(KEYS.editorSplitPct, String(EDITOR_DEFAULT));
  }, []);

  const startDrag = useCallback(
    (divider: DividerName) => (e: ReactMouseEvent) => {
      e.preventDefault();
      // The drag cover takes the first click's release, so the browser's double-click
      // never reaches the divider: the second press of a double-click resets instead.
      if (e.detail >= 2) {
        if (divider === 'sidebar') resetSidebar();
        else resetEditor();
        return;
      }
      drag.current.divider = divider;
      if (divider === 'sidebar') drag.current.sidebarWidth = sidebarWidth;
      else drag.current.editorPct = editorPct;
      setDragging(divider);
    },
    [sidebarWidth, editorPct, resetSidebar, resetEditor],
  );

  useEffect(() => {
    if (!dragging) return;
    const body = document.body;
    const prevCursor = body.style.cursor;
    const prevSelect = body.style.userSelect;
    body.style.cursor = 'col-resize';
    body.style.userSelect = 'none';
    const rec = drag.current;

    const paint = () => {
      rec.frame = null;
      if (rec.divider === 'sidebar' && sidebarBox.current) sidebarBox.current.style.width = `${rec.sidebarWidth}px`;
      if (rec.divider === 'editor' && editorPane.current) editorPane.current.style.width = `${rec.editorPct}%`;
    };
    const onMove = (e: MouseEvent) => {
      if (rec.divider === 'sidebar') {
        rec.sidebarWidth = clamp(e.clientX, SIDEBAR_MIN, SIDEBAR_MAX);
      } else if (rec.divider === 'editor') {
        const row = editorRow.current?.getBoundingClientRect();
        if (!row || row.width <= 0) return;
        rec.editorPct = clamp(((e.clientX - row.left) / row.width) * 100, EDITOR_MIN, EDITOR_MAX);
      }
      if (rec.frame === null) rec.frame = requestAnimationFrame(paint);
    };
    const onUp = () => {
      if (rec.frame !== null) {
        cancelAnimationFrame(rec.frame);
        rec.frame = null;
      }
      if (rec.divider === 'sidebar') {
        setSidebarWidth(rec.sidebarWidth);
        writeText(KEYS.sidebarWidth, String(rec.sidebarWidth));
      } else if (rec.divider === 'editor') {
        setEditorPct(rec.editorPct);
        writeText(KEYS.editorSplitPct, String(rec.editorPct));
      }
      rec.divider = null;
      setDragging(null);
      window.dispatchEvent(new Event('resize'));
    };
    window.addEventListener('mousemove', onMove, { passive: true });
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      body.style.cursor = prevCursor;
      body.style.userSelect = prevSelect;
    };
  }, [dragging]);

  return { sidebarWidth, editorPct, dragging, sidebarBox, editorPane, editorRow, startDrag, resetSidebar, resetEditor };
}
