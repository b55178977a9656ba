/**
 * Settles once the page has drawn its next frame, or after `limitMs` when no frame comes (a
 * hidden page draws none): work that can wait then stays out of the frame that shows an answer.
 */
export function nextFrameDrawn(limitMs = 200): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    if (typeof requestAnimationFrame !== 'function' || typeof MessageChannel !== 'function') return;
    // A message posted from a frame's callbacks is taken after that frame's drawing.
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        ch.port1.close();
        clearTimeout(timer);
        resolve();
      };
      ch.port2.postMessage(null);
    });
  });
}
