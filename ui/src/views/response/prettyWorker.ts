import { detectBody } from './responseLogic';

// Formats big answers off the page's thread; the page only builds the editor model.
self.onmessage = (e: MessageEvent<{ id: number; contentType: string; body: string }>) => {
  const { id, contentType, body } = e.data;
  (self as unknown as Worker).postMessage({ id, shown: detectBody(contentType, body) });
};
