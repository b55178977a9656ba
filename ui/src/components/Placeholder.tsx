import type { ReactNode } from 'react';

/** Stands in for a view whose own change has not landed yet. */
export function Placeholder({ name, children, testId }: { name: string; children?: ReactNode; testId?: string }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-2 p-4 text-content-muted" data-testid={testId}>
      <div className="text-xs uppercase tracking-wide">{name}</div>
      {children}
    </div>
  );
}
