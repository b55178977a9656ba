import { describe, expect, it } from 'vitest';
import { isWebSocketRequest, parseEditorPct, parseSidebarWidth } from '../src/layout';

describe('stored pane sizes', () => {
  it.each([
    [null, 288],
    ['1000', 600],
    ['50', 180],
    ['300.9', 300],
    ['abc', 288],
    ['', 288],
    ['180', 180],
  ])('side panel %j opens at %i px', (stored, px) => {
    expect(parseSidebarWidth(stored)).toBe(px);
  });

  it.each([
    [null, 50],
    ['90', 75],
    ['10', 25],
    ['33.75', 33.75],
    ['x', 50],
  ])('editor share %j opens at %d %%', (stored, pct) => {
    expect(parseEditorPct(stored)).toBe(pct);
  });
});

describe('send shortcut guard', () => {
  it.each([
    ['WS', 'http://x', true],
    ['GET', 'ws://x', true],
    ['GET', ' WSS://x', true],
    ['GET', 'http://ws.test', false],
    ['ws', 'http://x', false],
  ])('%s %s is a socket session: %s', (method, url, out) => {
    expect(isWebSocketRequest(method, url)).toBe(out);
  });
});
