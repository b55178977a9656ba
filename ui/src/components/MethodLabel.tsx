const METHOD_TEXT_CLASS: Record<string, string> = {
  GET: 'text-http-get',
  POST: 'text-http-post',
  PUT: 'text-http-put',
  PATCH: 'text-http-patch',
  DELETE: 'text-http-delete',
};

/** The colour class of a method, compared without case; any other method is muted. */
export function methodTextClass(method: string | null | undefined): string {
  return METHOD_TEXT_CLASS[(method ?? '').toUpperCase()] ?? 'text-content-muted';
}

/** What a list shows: the five known methods upper-cased (DELETE as "DEL" when short), others as stored. */
export function methodLabelText(method: string | null | undefined, short: boolean): string {
  const m = method ?? '';
  const up = m.toUpperCase();
  if (up === 'DELETE') return short ? 'DEL' : 'DELETE';
  return up in METHOD_TEXT_CLASS ? up : m;
}

export interface MethodLabelProps {
  method: string | null | undefined;
  /** Lists use the short form and a fixed width; the tab bar the full name. */
  short?: boolean;
  className?: string;
}

export function MethodLabel({ method, short = true, className }: MethodLabelProps) {
  return (
    <span
      className={`shrink-0 truncate font-mono text-[10px] font-bold ${short ? 'w-[7ch]' : ''} ${methodTextClass(method)} ${className ?? ''}`}
      data-testid="method-label"
    >
      {methodLabelText(method, short)}
    </span>
  );
}
