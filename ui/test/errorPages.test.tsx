import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { installGlobalErrorHandler } from '../src/components/errorPage';
import { ErrorBoundary } from '../src/ErrorBoundary';

const MARKUP = '<img src=x onerror="window.__pwned=1"><b>bold</b>';

function fireError(message: string, error?: Error) {
  window.dispatchEvent(new ErrorEvent('error', { message, error, filename: 'index.js', lineno: 7 }));
}

describe('load-failure page', () => {
  it('shows the message and stack as text while root is empty', () => {
    document.body.innerHTML = '<div id="root">  </div>';
    vi.spyOn(console, 'error').mockImplementation(() => {});
    installGlobalErrorHandler();
    const err = new Error(MARKUP);
    err.stack = `Error: ${MARKUP}\n    at x`;
    fireError(MARKUP, err);
    const root = document.getElementById('root')!;
    expect(root.querySelector('h1')?.textContent).toBe('Failed to load Ombrix');
    expect(root.textContent).toContain(MARKUP);
    expect(root.querySelector('img, b')).toBeNull();
    expect(root.querySelector('pre')?.textContent).toBe(err.stack);
  });

  it('uses the file and line without a stack, and only logs once the app has drawn', () => {
    document.body.innerHTML = '<div id="root"></div>';
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    installGlobalErrorHandler();
    fireError('boom');
    expect(document.querySelector('pre')?.textContent).toBe('index.js:7');
    document.body.innerHTML = '<div id="root"><main>app</main></div>';
    fireError('later');
    expect(document.getElementById('root')!.innerHTML).toBe('<main>app</main>');
    expect(log).toHaveBeenCalledWith('[Ombrix Global Error]:', 'later');
  });
});

describe('ErrorBoundary', () => {
  it('replaces the app with the error page and shows markup literally', async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    document.body.innerHTML = '<div id="root"></div>';
    const Boom = () => {
      throw new Error(MARKUP);
    };
    const root = createRoot(document.getElementById('root')!);
    await act(async () => {
      root.render(
        <ErrorBoundary>
          <Boom />
        </ErrorBoundary>,
      );
    });
    const el = document.getElementById('root')!;
    expect(el.querySelector('h1')?.textContent).toBe('Application Error');
    expect(el.textContent).toContain(MARKUP);
    expect(el.querySelector('img, b')).toBeNull();
    expect(log.mock.calls.some((c) => c[0] === '[Ombrix ErrorBoundary] Uncaught React error:')).toBe(true);
    await act(async () => root.unmount());
  });
});
