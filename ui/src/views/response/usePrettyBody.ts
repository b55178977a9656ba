import { useEffect, useMemo, useState } from 'react';
import { reindentJsonStart } from '../../formats/jsonText';
import PrettyWorker from './prettyWorker?worker&inline';
import { detectBody, looksLikeJson, type ShownBody } from './responseLogic';

/** Bodies above this size are formatted in a worker so the page keeps drawing. */
export const WORKER_THRESHOLD = 256 * 1024;
/** Lines of a big JSON answer formatted by the page itself, to show while the worker does the rest. */
export const FIRST_SCREEN_LINES = 400;

/** What the viewer shows of an answer: its text, and the model key that text keeps while it grows. */
export interface PrettyBody extends ShownBody {
  key: string;
  /** Only the first lines of a big answer, formatted while the worker does the whole text. */
  partial?: boolean;
}

interface Job {
  id: number;
  contentType: string;
  body: string;
  resolve: (s: ShownBody | null) => void;
  /** How many shown answers wait for it; a job nobody waits for gives way to a newer one. */
  wanted: number;
}

let worker: Worker | null = null;
// The worker keeps the garbage of the answers it formatted (tens of MB after a few big ones)
// until its own collector runs, which an idle worker seldom does: it is ended once it has had
// nothing to format for this long, and started again for the next big answer.
export const WORKER_IDLE_MS = 5_000;
let idleTimer: ReturnType<typeof setTimeout> | null = null;
let nextId = 0;
let broken = false;
const queue: Job[] = [];
let running: Job | null = null;

function startWorker(): Worker | null {
  if (broken) return null;
  if (worker) return worker;
  try {
    worker = new PrettyWorker();
  } catch {
    broken = true;
    return null;
  }
  worker.onmessage = (e: MessageEvent<{ id: number; shown: ShownBody }>) => {
    const job = running;
    if (!job || job.id !== e.data.id) return;
    running = null;
    job.resolve(e.data.shown);
    pump();
  };
  // Without a worker the page formats the bodies itself: slower, never stuck.
  worker.onerror = () => {
    broken = true;
    worker = null;
    for (const job of [running, ...queue.splice(0)]) job?.resolve(detectBody(job.contentType, job.body));
    running = null;
  };
  return worker;
}

function endIdleWorker() {
  idleTimer = null;
  if (running || queue.length > 0) return;
  worker?.terminate();
  worker = null;
}

function pump() {
  if (running) {
    // A big answer nobody shows any more is not worth waiting for: the worker is started again
    // for the answer that is shown now, and the dropped one is formatted again if it comes back.
    if (running.wanted > 0 || !queue.some((j) => j.wanted > 0)) return;
    worker?.terminate();
    worker = null;
    const dropped = running;
    running = null;
    dropped.resolve(null);
  }
  const wantedAt = queue.findIndex((j) => j.wanted > 0);
  const next = queue.splice(wantedAt >= 0 ? wantedAt : 0, 1)[0];
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = null;
  if (!next) {
    if (worker) idleTimer = setTimeout(endIdleWorker, WORKER_IDLE_MS);
    return;
  }
  const w = startWorker();
  if (!w) {
    next.resolve(detectBody(next.contentType, next.body));
    pump();
    return;
  }
  running = next;
  w.postMessage({ id: next.id, contentType: next.contentType, body: next.body });
}

// The formatted text of the last few answers shown, newest last, so going back to an answered
// tab shows it at once; older ones are dropped, so a tab not shown keeps only its answer.
const KEPT_ANSWERS = 3;
// Keyed by the body itself: the tab holds that same string, whose hash the engine keeps.
const kept = new Map<string, { contentType: string; shown: PrettyBody }>();

function keptFor(contentType: string, body: string): PrettyBody | null {
  const k = kept.get(body);
  return k && k.contentType === contentType ? k.shown : null;
}

function remember(contentType: string, body: string, shown: PrettyBody) {
  kept.delete(body);
  kept.set(body, { contentType, shown });
  while (kept.size > KEPT_ANSWERS) kept.delete(kept.keys().next().value as string);
}

let nextKey = 0;
const newKey = () => `inmemory://response/${++nextKey}`;

// One formatting per big answer, started while the answer is first drawn rather than after.
const formatting = new Map<string, { contentType: string; job: Job; done: Promise<PrettyBody | null>; first: PrettyBody }>();

/**
 * The first screen of a big JSON answer, and its whole text once the worker has formatted it;
 * when its start already is not JSON, or all of it fits the first screen, the whole answer at once.
 */
function formatOnce(contentType: string, body: string): { first: PrettyBody; job?: Job; done?: Promise<PrettyBody | null> } {
  const on = formatting.get(body);
  if (on && on.contentType === contentType) return on;
  const key = newKey();
  const start = reindentJsonStart(body, FIRST_SCREEN_LINES);
  if (!start || start.whole) {
    // Not JSON: shown as it came (Part rule 3 and 4 alike), with no formatting to wait for.
    const whole: PrettyBody = start ? { language: 'json', text: start.text, isHtml: false, key } : { ...detectBody(contentType, body), key };
    remember(contentType, body, whole);
    return { first: whole };
  }
  const first: PrettyBody = { language: 'json', text: start.text, isHtml: false, key, partial: true };
  let resolve!: (s: ShownBody | null) => void;
  const got = new Promise<ShownBody | null>((r) => (resolve = r));
  const job: Job = { id: ++nextId, contentType, body, resolve, wanted: 0 };
  const done = got.then((shown) => {
    if (formatting.get(body)?.job === job) formatting.delete(body);
    if (!shown) return null;
    const whole: PrettyBody = { ...shown, key };
    remember(contentType, body, whole);
    return whole;
  });
  const entry = { contentType, job, done, first };
  formatting.set(body, entry);
  queue.push(job);
  return entry;
}

/**
 * The language and text to show for an answer. A big JSON answer first gives its first lines
 * (`partial`), then its whole text under the same key; a big answer that is not JSON gives
 * an empty partial text until the worker has looked at it.
 */
export function usePrettyBody(contentType: string, body: string): PrettyBody {
  const big = body.length > WORKER_THRESHOLD && typeof Worker !== 'undefined' && looksLikeJson(contentType, body);
  // Kept too, so the same answer keeps the same result (and editor) when its tab comes back.
  const small = useMemo(() => {
    if (big) return null;
    const shown = keptFor(contentType, body) ?? { ...detectBody(contentType, body), key: newKey() };
    remember(contentType, body, shown);
    return shown;
  }, [big, contentType, body]);
  const [done, setDone] = useState<PrettyBody | null>(null);
  const ready = big ? keptFor(contentType, body) : null;
  const entry = big && !ready ? formatOnce(contentType, body) : null;
  useEffect(() => {
    if (!big) return;
    const have = keptFor(contentType, body);
    if (have) {
      remember(contentType, body, have);
      return;
    }
    const on = formatOnce(contentType, body);
    const { job, done: whole } = on;
    if (!job || !whole) return;
    let live = true;
    job.wanted++;
    pump();
    void whole.then((shown) => {
      if (live && shown) setDone(shown);
    });
    return () => {
      live = false;
      job.wanted--;
      pump();
    };
  }, [big, contentType, body]);
  if (!big) return small!;
  if (ready) return ready;
  if (done && done.key === entry?.first.key) return done;
  return entry!.first;
}
