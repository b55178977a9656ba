// The look shared by the boundary's error page and the load-failure page.
export const errorPageStyles = {
  page: {
    height: '100%',
    minHeight: '100vh',
    padding: '32px',
    color: '#f87171',
    background: '#0b0f19',
    fontFamily: 'ui-monospace, Menlo, Monaco, Consolas, monospace',
    boxSizing: 'border-box',
  },
  heading: { fontSize: '20px', fontWeight: 'bold', marginBottom: '16px' },
  message: { color: '#e2e8f0', marginBottom: '12px' },
  stack: {
    background: '#1e293b',
    padding: '16px',
    borderRadius: '8px',
    fontSize: '12px',
    overflow: 'auto',
    whiteSpace: 'pre-wrap',
  },
} as const;

type Styles = Record<string, string>;

function styled<K extends keyof HTMLElementTagNameMap>(tag: K, style: Styles, text?: string): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  Object.assign(el.style, style);
  if (text !== undefined) el.textContent = text;
  return el;
}

/** Builds the load-failure page with DOM calls: the texts are never read as markup. */
export function renderLoadFailure(root: HTMLElement, message: string, detail: string): void {
  const page = styled('div', errorPageStyles.page);
  page.setAttribute('data-testid', 'load-failure');
  page.append(
    styled('h1', errorPageStyles.heading, 'Failed to load Ombrix'),
    styled('div', errorPageStyles.message, message),
    styled('pre', errorPageStyles.stack, detail),
  );
  root.replaceChildren(page);
}

export function installGlobalErrorHandler(win: Window = window): void {
  win.addEventListener('error', (event: ErrorEvent) => {
    console.error('[Ombrix Global Error]:', event.error ?? event.message);
    const root = win.document.getElementById('root');
    if (!root || root.innerHTML.trim() !== '') return;
    const err = event.error as { stack?: unknown } | undefined;
    const detail = err && typeof err.stack === 'string' && err.stack ? err.stack : `${event.filename ?? ''}:${event.lineno ?? ''}`;
    renderLoadFailure(root, event.message ?? String(event.error ?? ''), detail);
  });
}
