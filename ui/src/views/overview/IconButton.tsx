import type { ReactNode } from 'react';

export function IconButton({ title, onClick, children, className }: { title: string; onClick: () => void; children: ReactNode; className?: string }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      className={`rounded p-1.5 text-content-secondary hover:bg-surface-hover hover:text-content-primary ${className ?? ''}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
