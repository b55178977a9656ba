export type StatusTone = 'success' | 'redirect' | 'client' | 'error';

/** 200-299 success, 300-399 redirect, 400-499 client error, anything else (0 included) error. */
export function statusTone(code: number): StatusTone {
  if (code >= 200 && code < 300) return 'success';
  if (code >= 300 && code < 400) return 'redirect';
  if (code >= 400 && code < 500) return 'client';
  return 'error';
}

export const STATUS_TONE_CLASS: Record<StatusTone, string> = {
  success: 'bg-emerald-500/15 text-emerald-500',
  redirect: 'bg-blue-500/15 text-blue-500',
  client: 'bg-amber-500/15 text-amber-500',
  error: 'bg-red-500/15 text-red-500',
};

export function StatusBadge({ code, text, className }: { code: number; text?: string; className?: string }) {
  const tone = statusTone(code);
  return (
    <span
      className={`rounded px-1.5 py-0.5 font-mono text-[10px] font-semibold ${STATUS_TONE_CLASS[tone]} ${className ?? ''}`}
      data-testid="status-badge"
      data-tone={tone}
    >
      {text ? `${code} ${text}` : code}
    </span>
  );
}
