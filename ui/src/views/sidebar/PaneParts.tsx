import { Search, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';

/** A side pane's title line, its buttons on the right. */
export function PaneHeader({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between px-3 pt-2 pb-1">
      <span className="text-[11px] font-semibold tracking-wide text-content-muted">{title}</span>
      {children}
    </div>
  );
}

export function PaneSearch({
  value,
  onChange,
  placeholder,
  testId,
  className = '',
}: {
  value: string;
  onChange: (text: string) => void;
  placeholder: string;
  testId?: string;
  className?: string;
}) {
  return (
    <div className={`relative ${className}`}>
      <Search size={12} className="pointer-events-none absolute top-1/2 left-2 -translate-y-1/2 text-content-muted" />
      <input
        data-testid={testId}
        className="w-full rounded border border-border bg-surface-input py-1 pr-2 pl-6 text-xs text-content-primary outline-none focus:border-brand"
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </div>
  );
}

/** What a pane shows when its list is empty. */
export function PaneEmpty({ icon: Icon, title, text }: { icon: LucideIcon; title: string; text: string }) {
  return (
    <div className="px-4 py-6 text-center text-xs text-content-muted">
      <Icon size={20} className="mx-auto mb-2 opacity-50" />
      <div className="font-semibold text-content-secondary">{title}</div>
      <div>{text}</div>
    </div>
  );
}

/** The buttons a row shows while the pointer is over it; `className` places them. */
export function RowActions({ className, children }: { className: string; children: ReactNode }) {
  return <div className={`absolute ${className} hidden items-center gap-0.5 rounded bg-surface-elevated px-0.5 group-hover:flex`}>{children}</div>;
}

/** One of those buttons; the press stays off the row under it. */
export function RowAction({ title, danger = false, onClick, children }: { title: string; danger?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      className={`rounded p-0.5 text-content-muted ${danger ? 'hover:text-red-500' : 'hover:text-content-primary'}`}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}
