import { useCallback, useEffect, useState } from 'react';

export const COPIED_MS = 2000;

/**
 * Plain-text copy with a done flag that lasts 2000 ms. A refused clipboard write is not
 * reported and shows no done state.
 */
export function useCopied(): [boolean, (text: string) => void] {
  const [stamp, setStamp] = useState(0);
  useEffect(() => {
    if (!stamp) return;
    const t = setTimeout(() => setStamp(0), COPIED_MS);
    return () => clearTimeout(t);
  }, [stamp]);
  const copy = useCallback((text: string) => {
    const clip = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
    if (!clip) return;
    clip.writeText(text).then(
      () => setStamp(Date.now()),
      () => {},
    );
  }, []);
  return [stamp !== 0, copy];
}
