import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

/** Draws `node` into a fresh element of the page; after each test it is taken down and the page emptied. */
export function mount(node: ReactNode) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}

/** Takes the drawn tree down now, as closing its view does. */
export function unmount() {
  act(() => root?.unmount());
  root = null;
}

afterEach(() => {
  unmount();
  document.body.innerHTML = '';
});
