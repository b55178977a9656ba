import { useEffect, useMemo, useState } from 'react';
import PrettyWorker from './prettyWorker?worker&inline';
import { detectBody, type ShownBody } from './responseLogic';

/** Bodies above this size are formatted in a worker so the page keeps drawing. */
export const WORKER_THRESHOLD = 256 * 1024;

let worker: Worker | null = null;
let nextId = 0;
let broken = false;
const waiting = new Map<number, { resolve: (s: ShownBody) => void; contentType: string; body: string }>();

// Without a worker the page formats the body itself: slower, never stuck.
function fallBack() {
  broken = true;
  for (const [id, w] of waiting) {
    waiting.delete(id);
    w.resolve(detectBody(w.contentType, w.body));
  }
}

function formatInWorker(contentType: string, body: string): Promise<ShownBody> {
  if (broken) return Promise.resolve(detectBody(contentType, body));
  if (!worker) {
    try {
      worker = new PrettyWorker();
    } catch {
      broken = true;
      return Promise.resolve(detectBody(contentType, body));
    }
    worker.onmessage = (e: MessageEvent<{ id: number; shown: ShownBody }>) => {
      waiting.get(e.data.id)?.resolve(e.data.shown);
      waiting.delete(e.data.id);
    };
    worker.onerror = fallBack;
  }
  const id = ++nextId;
  return new Promise((resolve) => {
    waiting.set(id, { resolve, contentType, body });
    worker!.postMessage({ id, contentType, body });
  });
}

// The formatted text of the last few answers shown, newest last, so going back to an answered
// tab shows it at once; older ones are dropped, so a tab not shown keeps only its answer.
const KEPT_ANSWERS = 3;
// Keyed by the body itself: the tab holds that same string, whose hash the engine keeps.
const kept = new Map<string, { contentType: string; shown: ShownBody }>();

function keptFor(contentType: string, body: string): ShownBody | null {
  const k = kept.get(body);
  return k && k.contentType === contentType ? k.shown : null;
}

function remember(contentType: string, body: string, shown: ShownBody) {
  kept.delete(body);
  kept.set(body, { contentType, shown });
  while (kept.size > KEPT_ANSWERS) kept.delete(kept.keys().next().value as string);
}

// One formatting per big answer, started while the answer is first drawn rather than after:
// the effect that waits for it runs only once the page has painted.
const formatting = new Map<string, { contentType: string; done: Promise<ShownBody> }>();

function formatOnce(contentType: string, body: string): Promise<ShownBody> {
  const on = formatting.get(body);
  if (on && on.contentType === contentType) return on.done;
  const done = formatInWorker(contentType, body).then((shown) => {
    remember(contentType, body, shown);
    if (formatting.get(body)?.done === done) formatting.delete(body);
    return shown;
  });
  formatting.set(body, { contentType, done });
  return done;
}

/** The language and text to show for an answer; null while a big body is still being formatted. */
export function usePrettyBody(contentType: string, body: string): ShownBody | null {
  const big = body.length > WORKER_THRESHOLD && typeof Worker !== 'undefined';
  // Kept too, so the same answer keeps the same result (and editor) when its tab comes back.
  const small = useMemo(() => {
    if (big) return null;
    const shown = keptFor(contentType, body) ?? detectBody(contentType, body);
    remember(contentType, body, shown);
    return shown;
  }, [big, contentType, body]);
  const [done, setDone] = useState<{ body: string; contentType: string; shown: ShownBody } | null>(null);
  const ready = big ? keptFor(contentType, body) : null;
  if (big && !ready) void formatOnce(contentType, body);
  useEffect(() => {
    if (!big) return;
    const have = keptFor(contentType, body);
    if (have) {
      remember(contentType, body, have);
      return;
    }
    let live = true;
    void formatOnce(contentType, body).then((shown) => {
      if (live) setDone({ body, contentType, shown });
    });
    return () => {
      live = false;
    };
  }, [big, contentType, body]);
  if (!big) return small;
  if (ready) return ready;
  return done && done.body === body && done.contentType === contentType ? done.shown : null;
}
