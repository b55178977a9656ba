import { memo, type FunctionComponent } from 'react';
import type { SavedRequest } from '../../api/types';

/**
 * A panel of the request editor that draws again only when one of `keys` of its `request`, or
 * one of its other props, changes: a keystroke in the URL then leaves the open panel alone. The
 * panel's own props type it to those keys, so it cannot read a field it would not follow.
 */
export function memoOnFields<K extends keyof SavedRequest, P extends { request: Pick<SavedRequest, K> }>(panel: FunctionComponent<P>, keys: readonly K[]) {
  return memo(panel, (a, b) => {
    for (const k of keys) if (a.request[k] !== b.request[k]) return false;
    for (const p of Object.keys(a) as (keyof P)[]) if (p !== 'request' && a[p] !== b[p]) return false;
    return Object.keys(a).length === Object.keys(b).length;
  });
}
