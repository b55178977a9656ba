import { Pencil, Trash2, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { DialogHeader, iconBtn } from './DialogFrame';

/** The manager dialogs' top bar: icon, title and subtitle, the dialog's own buttons, Close. */
export function ManagerHeader({
  icon,
  title,
  subtitle,
  onClose,
  children,
}: {
  icon: ReactNode;
  title: ReactNode;
  subtitle: string;
  onClose: () => void;
  children?: ReactNode;
}) {
  return (
    <DialogHeader onClose={onClose}>
      {icon}
      <div className="min-w-0 flex-1">
        <h2 className="flex items-center gap-2 text-sm font-semibold">{title}</h2>
        <p className="truncate text-xs text-content-muted">{subtitle}</p>
      </div>
      {children}
    </DialogHeader>
  );
}

/** The list on the left of a manager: a heading with one button, then the scrolling items. */
export function ManagerList({
  width,
  heading,
  action,
  top,
  children,
}: {
  width: string;
  heading: string;
  action: ReactNode;
  top?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className={`flex ${width} shrink-0 flex-col border-r border-border`}>
      <div className="flex items-center justify-between px-3 py-2 text-xs font-semibold text-content-secondary">
        <span>{heading}</span>
        {action}
      </div>
      {top}
      <div className="min-h-0 flex-1 overflow-auto px-2 pb-2">{children}</div>
    </div>
  );
}

export function ManagerListItem({ testId, selected, onClick, children }: { testId: string; selected: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      data-testid={testId}
      aria-current={selected}
      onClick={onClick}
      className={`flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-xs ${selected ? 'bg-brand-subtle text-brand' : 'hover:bg-surface-hover'}`}
    >
      {children}
    </button>
  );
}

/** The detail side before anything is chosen. */
export function ManagerNothingChosen({ icon: Icon, title, children }: { icon: LucideIcon; title: string; children: ReactNode }) {
  return (
    <div className="m-auto max-w-sm text-center text-xs text-content-muted">
      <Icon size={28} className="mx-auto mb-2" />
      <div className="mb-1 text-sm font-semibold text-content-secondary">{title}</div>
      {children}
    </div>
  );
}

/** A table row's Edit and Delete buttons, titled after what the row holds. */
export function EditDeleteButtons({ noun, onEdit, onDelete }: { noun: string; onEdit: () => void; onDelete: () => void }) {
  return (
    <>
      <button type="button" className={iconBtn} title={`Edit ${noun}`} onClick={onEdit}>
        <Pencil size={13} />
      </button>
      <button type="button" className={`${iconBtn} text-red-500`} title={`Delete ${noun}`} onClick={onDelete}>
        <Trash2 size={13} />
      </button>
    </>
  );
}
