import { createElement, useEffect, useState, type ComponentType, type ReactNode } from 'react';

/**
 * A component whose code is loaded the first time it is drawn, so the page's start-up script
 * holds only what the first screen shows. Until its code is there it draws nothing. No Suspense:
 * a suspended part is shown again only after a timer, and a page whose timers are held (a
 * paused clock) would then never show it.
 */
export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const fetchPart = () =>
    (loading ??= load().then(
      (c) => (loaded = c),
      (err: unknown) => {
        // A later draw tries again.
        loading = null;
        throw err;
      },
    ));
  function LazyPart(props: P) {
    const [part, setPart] = useState<{ c: ComponentType<P> } | null>(() => (loaded ? { c: loaded } : null));
    useEffect(() => {
      if (part) return;
      let live = true;
      fetchPart().then(
        (c) => live && setPart({ c }),
        (err: unknown) => console.error('[Ombrix] a part of the page could not be loaded:', err),
      );
      return () => {
        live = false;
      };
    }, [part]);
    return part ? createElement(part.c, props) : null;
  }
  return LazyPart;
}

/**
 * Draws `children` from the first time `when` holds and keeps them drawn afterwards, so a
 * dialog's code is loaded when it is first opened and what it holds stays while it is closed.
 */
export function FromFirstUse({ when, children }: { when: boolean; children: ReactNode }) {
  const [seen, setSeen] = useState(when);
  if (when && !seen) setSeen(true);
  return seen || when ? children : null;
}
