export interface SseEvent {
  event: string;
  id?: string;
  retry?: string;
  data: string;
  raw: string;
}

export function isEventStream(contentType = '', body = ''): boolean {
  if ((contentType ?? '').toLowerCase().includes('text/event-stream')) return true;
  const t = (body ?? '').trim();
  return t.startsWith('data:') || t.startsWith('event:');
}

/** Splits a complete event-stream body into its events. */
export function parseSseEvents(body: string): SseEvent[] {
  if (!body || body.trim() === '') return [];
  const text = body.replace(/\r\n/g, '\n').replace(/\r/g, '\n');
  const events: SseEvent[] = [];
  for (const block of text.split(/\n{2,}/)) {
    if (block.trim() === '') continue;
    let name = 'message';
    let id: string | undefined;
    let retry: string | undefined;
    const data: string[] = [];
    for (const line of block.split('\n')) {
      if (line.startsWith(':')) continue;
      if (line.startsWith('event:')) name = line.slice(6).trim();
      else if (line.startsWith('id:')) id = line.slice(3).trim();
      else if (line.startsWith('retry:')) retry = line.slice(6).trim();
      else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^\s+/, ''));
      else if (line === 'data') data.push('');
    }
    if (data.length === 0 && name === 'message') continue;
    const ev: SseEvent = { event: name, data: data.join('\n'), raw: block };
    if (id !== undefined) ev.id = id;
    if (retry !== undefined) ev.retry = retry;
    events.push(ev);
  }
  return events;
}
