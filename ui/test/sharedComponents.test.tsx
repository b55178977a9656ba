import { act, useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { clampToWindow, ContextMenu } from '../src/components/ContextMenu';
import { FromFirstUse, lazyPart } from '../src/components/lazyPart';
import { methodLabelText, methodTextClass } from '../src/components/MethodLabel';
import { statusTone } from '../src/components/StatusBadge';
import { COPIED_MS, useCopied } from '../src/components/useCopied';
import { mount, unmount } from './reactRoot';

describe('clampToWindow', () => {
  it.each([
    // x, y, w, h, winW, winH, left, top
    [10, 10, 220, 340, 1200, 800, 10, 10],
    [1190, 790, 220, 340, 1200, 800, 980, 460],
    [1000, 100, 220, 340, 1200, 800, 980, 100],
    [50, 700, 180, 200, 1200, 800, 50, 600],
    // a window smaller than the menu pins it to the top-left corner, never off screen
    [100, 100, 220, 340, 200, 300, 0, 0],
  ])('(%i,%i) size %ix%i in %ix%i -> (%i,%i)', (x, y, w, h, ww, wh, left, top) => {
    expect(clampToWindow(x, y, w, h, ww, wh)).toEqual({ left, top });
  });
});

describe('method label and status tone', () => {
  it.each([
    ['get', true, 'GET', 'text-http-get'],
    ['Post', true, 'POST', 'text-http-post'],
    ['DELETE', true, 'DEL', 'text-http-delete'],
    ['delete', false, 'DELETE', 'text-http-delete'],
    ['patch', false, 'PATCH', 'text-http-patch'],
    ['options', true, 'options', 'text-content-muted'],
    ['WS', true, 'WS', 'text-content-muted'],
  ])('%s (short %s) shows %s in %s', (m, short, text, cls) => {
    expect(methodLabelText(m, short)).toBe(text);
    expect(methodTextClass(m)).toBe(cls);
  });

  it.each([
    [0, 'error'],
    [199, 'error'],
    [200, 'success'],
    [299, 'success'],
    [300, 'redirect'],
    [399, 'redirect'],
    [400, 'client'],
    [499, 'client'],
    [500, 'error'],
    [503, 'error'],
  ])('status %i is %s', (code, tone) => {
    expect(statusTone(code)).toBe(tone);
  });
});

describe('ContextMenu closing', () => {
  const open = () => {
    const onClose = vi.fn();
    const outside = document.createElement('button');
    document.body.appendChild(outside);
    const host = mount(
      <ContextMenu x={5} y={5} reserveWidth={100} reserveHeight={100} onClose={onClose} testId="m">
        <button type="button">inside</button>
      </ContextMenu>,
    );
    return { onClose, outside, inside: host.querySelector('button')! };
  };

  it('ignores presses inside and closes on a press outside, Escape and a scroll anywhere', () => {
    const { onClose, outside, inside } = open();
    inside.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    outside.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    // scroll does not bubble: the menu must listen in the capture phase to see it
    outside.dispatchEvent(new Event('scroll', { bubbles: false }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('stops listening once closed', () => {
    const { onClose, outside } = open();
    unmount();
    outside.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('useCopied', () => {
  function Probe({ text }: { text: string }) {
    const [copied, copy] = useCopied();
    return (
      <button type="button" onClick={() => copy(text)}>
        {copied ? 'Copied' : 'Copy'}
      </button>
    );
  }

  it('writes plain text and shows the done state for 2000 ms', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    const host = mount(<Probe text={'a\u2028b'} />);
    const btn = host.querySelector('button')!;
    await act(async () => btn.click());
    expect(writeText).toHaveBeenCalledWith('a\u2028b');
    expect(btn.textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(btn.textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(1));
    expect(btn.textContent).toBe('Copy');
  });

  it('shows no done state when the clipboard refuses', async () => {
    vi.stubGlobal('navigator', { clipboard: { writeText: () => Promise.reject(new Error('denied')) } });
    const host = mount(<Probe text="x" />);
    const btn = host.querySelector('button')!;
    await act(async () => btn.click());
    expect(btn.textContent).toBe('Copy');
  });
});

describe('parts loaded on first use', () => {
  const Greeting = ({ name }: { name: string }) => <p data-testid="greeting">hello {name}</p>;
  // A load the test finishes (or fails) itself.
  function controlledLoad() {
    const calls: { resolve: (c: typeof Greeting) => void; reject: (e: Error) => void }[] = [];
    const load = vi.fn(() => new Promise<typeof Greeting>((resolve, reject) => calls.push({ resolve, reject })));
    return { load, calls };
  }
  const settle = () => act(async () => {});

  it('draws nothing until the code is there, then the part with its props; the code is loaded once', async () => {
    const { load, calls } = controlledLoad();
    const Part = lazyPart(load);
    const host = mount(
      <>
        <Part name="a" />
        <Part name="b" />
      </>,
    );
    expect(host.textContent).toBe('');
    expect(load).toHaveBeenCalledTimes(1);
    calls[0].resolve(Greeting);
    await settle();
    expect([...host.querySelectorAll('[data-testid=greeting]')].map((e) => e.textContent)).toEqual(['hello a', 'hello b']);
    // Drawn again later, it is there in the first frame.
    unmount();
    const again = mount(<Part name="c" />);
    expect(again.textContent).toBe('hello c');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('a failed load is said and tried again the next time the part is drawn', async () => {
    const { load, calls } = controlledLoad();
    const Part = lazyPart(load);
    const said = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = mount(<Part name="x" />);
    calls[0].reject(new Error('gone'));
    await settle();
    expect(host.textContent).toBe('');
    expect(said).toHaveBeenCalledTimes(1);
    said.mockRestore();
    unmount();
    const again = mount(<Part name="y" />);
    expect(load).toHaveBeenCalledTimes(2);
    calls[1].resolve(Greeting);
    await settle();
    expect(again.textContent).toBe('hello y');
  });

  it('a part stays drawn, with what it holds, once it was first wanted', () => {
    function Counter() {
      const [n, setN] = useState(0);
      return (
        <button type="button" onClick={() => setN(n + 1)}>
          {n}
        </button>
      );
    }
    let setWhen: (v: boolean) => void = () => {};
    function Host() {
      const [when, set] = useState(false);
      setWhen = set;
      return (
        <FromFirstUse when={when}>
          <Counter />
        </FromFirstUse>
      );
    }
    const host = mount(<Host />);
    expect(host.querySelector('button')).toBeNull();
    act(() => setWhen(true));
    act(() => host.querySelector('button')!.click());
    act(() => setWhen(false));
    expect(host.querySelector('button')?.textContent).toBe('1');
  });
});
