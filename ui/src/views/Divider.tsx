import type { MouseEvent } from 'react';

export interface DividerProps {
  title: string;
  active: boolean;
  testId: string;
  onMouseDown: (e: MouseEvent) => void;
  onDoubleClick: () => void;
}

export function Divider({ title, active, testId, onMouseDown, onDoubleClick }: DividerProps) {
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      title={title}
      data-testid={testId}
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
      className={`group relative z-10 flex w-1 shrink-0 cursor-col-resize items-center justify-center transition-colors hover:bg-brand ${active ? 'bg-brand' : 'bg-border'}`}
    >
      <div className={`h-8 w-0.5 rounded bg-content-muted group-hover:bg-white ${active ? 'bg-white' : ''}`} />
    </div>
  );
}
