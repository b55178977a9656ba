import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

export interface ContextMenuProps {
  /** Pointer position in window coordinates. */
  x: number;
  y: number;
  /** Room kept free to the right and below before the menu is measured. */
  reserveWidth: number;
  reserveHeight: number;
  onClose: () => void;
  children: ReactNode;
  testId?: string;
  className?: string;
}

/** Left/top that keep a box of the given size inside the window, moved left and up only as needed. */
export function clampToWindow(x: number, y: number, width: number, height: number, winW: number, winH: number) {
  return { left: Math.max(0, Math.min(x, winW - width)), top: Math.max(0, Math.min(y, winH - height)) };
}

/**
 * A menu fixed at the pointer. It closes on a press outside it, on Escape and on any scroll
 * anywhere in the page; presses inside it stay inside.
 */
export function ContextMenu({ x, y, reserveWidth, reserveHeight, onClose, children, testId, className }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState(() => clampToWindow(x, y, reserveWidth, reserveHeight, window.innerWidth, window.innerHeight));
  const close = useRef(onClose);
  close.current = onClose;

  // The real size is known only once drawn: a menu taller than its reserve moves up further.
  useLayoutEffect(() => {
    const first = clampToWindow(x, y, reserveWidth, reserveHeight, window.innerWidth, window.innerHeight);
    const el = ref.current;
    if (!el) return setPos(first);
    const r = el.getBoundingClientRect();
    const fit = clampToWindow(first.left, first.top, r.width, r.height, window.innerWidth, window.innerHeight);
    setPos(fit);
  }, [x, y, reserveWidth, reserveHeight]);

  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
    };
    const onScroll = () => close.current();
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onScroll);
    return () => {
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onScroll);
    };
  }, []);

  return (
    <div
      ref={ref}
      role="menu"
      data-testid={testId}
      className={`fixed z-[60] min-w-[170px] rounded-md border border-border bg-surface-elevated py-1 text-xs text-content-primary shadow-xl ${className ?? ''}`}
      style={{ left: pos.left, top: pos.top }}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => e.preventDefault()}
    >
      {children}
    </div>
  );
}

export interface MenuItemProps {
  label: string;
  icon?: ReactNode;
  onSelect: () => void;
  danger?: boolean;
  disabled?: boolean;
}

export function MenuItem({ label, icon, onSelect, danger, disabled }: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      className={`flex w-full items-center gap-2 px-3 py-1.5 text-left disabled:cursor-default disabled:opacity-40 ${
        danger ? 'text-red-500 hover:bg-red-500/10' : 'hover:bg-surface-hover'
      }`}
      onClick={onSelect}
    >
      {icon}
      <span className="truncate">{label}</span>
    </button>
  );
}

export function MenuSeparator() {
  return <div role="separator" className="my-1 border-t border-border" />;
}
