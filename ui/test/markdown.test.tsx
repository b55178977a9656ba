import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { parseBlocks, parseInline, safeLinkTarget, type Block, type Inline } from '../src/formats/markdown';
import { MarkdownView } from '../src/views/MarkdownView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const T = (v: string): Inline => ({ t: 'text', v });
const P = (v: string): Block => ({ t: 'p', c: [T(v)] });

describe('block rules', () => {
  it.each<[string, string, Block[]]>([
    ['fence with language', '```JSON\n{"a": 1}\n  x\n```\nafter', [{ t: 'code', lang: 'JSON', code: '{"a": 1}\n  x' }, P('after')]],
    ['unclosed fence runs to the end', 'a\n```\n# not a heading\n- nor a list', [P('a'), { t: 'code', lang: '', code: '# not a heading\n- nor a list' }]],
    ['fence closed by an indented longer fence', '  ```sh  \nls\n   ````', [{ t: 'code', lang: 'sh', code: 'ls' }]],
    ['heading without a space', '#Word', [{ t: 'heading', level: 1, c: [T('Word')] }]],
    [
      'heading levels',
      '## Two\n###   Three\n###### Six',
      [
        { t: 'heading', level: 2, c: [T('Two')] },
        { t: 'heading', level: 3, c: [T('Three')] },
        { t: 'heading', level: 6, c: [T('Six')] },
      ],
    ],
    ['seven marks are a sixth-level heading starting with #', '####### x', [{ t: 'heading', level: 6, c: [T('# x')] }]],
    ['marks alone are a paragraph', '###', [P('###')]],
    ['rules', '---\n ***\n----', [{ t: 'rule' }, { t: 'rule' }, P('----')]],
    ['plain quote keeps one space off each line', '> a\n>  b\n>c\nd', [{ t: 'quote', kind: 'plain', lines: [[T('a')], [T(' b')], [T('c')]] }, P('d')]],
    ['note', '> [!NOTE]\n> Read me', [{ t: 'quote', kind: 'note', lines: [[T('Read me')]] }]],
    ['tip', '> [!TIP] short', [{ t: 'quote', kind: 'tip', lines: [[T('short')]] }]],
    ['caution is a warning', '> [!CAUTION] hot', [{ t: 'quote', kind: 'warning', lines: [[T('hot')]] }]],
    ['other markers stay plain and visible', '> [!IMPORTANT] x', [{ t: 'quote', kind: 'plain', lines: [[T('[!IMPORTANT] x')]] }]],
    ['header and separator only', '| a | b |\n|---|---|', [{ t: 'table', header: [[T('a')], [T('b')]], rows: [] }]],
    ['rows keep their own cell count', '|h|\n|x|\n| 1 | 2 |', [{ t: 'table', header: [[T('h')]], rows: [[[T('1')], [T('2')]]] }]],
    ['a single table line is a paragraph', '| a |\nnext', [P('| a |'), P('next')]],
    ['bullets, without nesting', '- a\n  * b\n-c', [{ t: 'ul', items: [[T('a')], [T('b')]] }, P('-c')]],
    ['numbers are renumbered by the view, items in order', '3. x\n7. y', [{ t: 'ol', items: [[T('x')], [T('y')]] }]],
    ['consecutive lines are not joined, blank lines skipped', 'one\ntwo\n\n   \nthree', [P('one'), P('two'), P('three')]],
  ])('%s', (_name, src, expected) => {
    expect(parseBlocks(src)).toEqual(expected);
  });
});

describe('inline rules', () => {
  it.each<[string, Inline[]]>([
    ['a `b*c*` d', [T('a '), { t: 'code', v: 'b*c*' }, T(' d')]],
    ['``', [T('``')]],
    // the shortest text wins: the bold ends at the first closing pair
    ['**bold *it***', [{ t: 'bold', c: [T('bold *it')] }, T('*')]],
    ['**a *b* c**', [{ t: 'bold', c: [T('a '), { t: 'italic', c: [T('b')] }, T(' c')] }]],
    ['__b__ and _i_', [{ t: 'bold', c: [T('b')] }, T(' and '), { t: 'italic', c: [T('i')] }]],
    ['snake_case_name', [T('snake'), { t: 'italic', c: [T('case')] }, T('name')]],
    ['~~gone~~ ~x', [{ t: 'strike', c: [T('gone')] }, T(' ~x')]],
    ['** not bold', [T('** not bold')]],
    ['[site](https://example.com/a)', [{ t: 'link', text: 'site', href: 'https://example.com/a' }]],
    ['[m]( MAILTO:a@b.c)', [{ t: 'link', text: 'm', href: 'MAILTO:a@b.c' }]],
    // the target ends at the first ")", so the rest of the call stays as text
    ['[x](javascript:alert(1))', [T('x)')]],
    ['[a]b', [T('[a]b')]],
  ])('%s', (src, expected) => {
    expect(parseInline(src)).toEqual(expected);
  });

  it.each([
    ['http://a', 'http://a'],
    ['HTTPS://a', 'HTTPS://a'],
    ['  \thttps://a', 'https://a'],
    ['mailto:x@y', 'mailto:x@y'],
    ['javascript:alert(1)', null],
    [' JavaScript:alert(1)', null],
    ['data:text/html,<b>', null],
    ['\u0001javascript:x', null],
    ['/relative', null],
    ['vbscript:x', null],
    // The scheme is what counts, not a scheme-like text further on.
    ['javascript:alert(1)//http:', null],
    ['javascript:alert(1)//https://e.com', null],
    ['data:text/html,https://e.com', null],
    ['/go?to=mailto:x@y', null],
  ])('link target %j -> %j', (target, href) => {
    expect(safeLinkTarget(target)).toBe(href);
  });
});

describe('MarkdownView', () => {
  const render = (content: string) => {
    const host = document.createElement('div');
    const root = createRoot(host);
    act(() => root.render(<MarkdownView content={content} />));
    return { host, unmount: () => act(() => root.unmount()) };
  };

  it('draws markup in the content as text and links only safe targets', () => {
    const { host, unmount } = render(
      '<img src=x onerror="window.__x=1"> **<b>x</b>**\n[ok](https://e.com) [bad](javascript:alert(1)) [sneaky](javascript:alert%281%29//http:)\n3. one\n9. two',
    );
    expect(host.querySelector('img, b')).toBeNull();
    expect(host.querySelector('p')!.textContent).toBe('<img src=x onerror="window.__x=1"> <b>x</b>');
    const links = host.querySelectorAll('a');
    expect(links).toHaveLength(1);
    expect(links[0].getAttribute('href')).toBe('https://e.com');
    expect(links[0].getAttribute('target')).toBe('_blank');
    expect(links[0].getAttribute('rel')).toBe('noopener noreferrer');
    expect(host.textContent).toContain('bad');
    expect(host.textContent).toContain('sneaky');
    expect([...host.querySelectorAll('ol li')].map((li) => li.getAttribute('value'))).toEqual(['1', '2']);
    unmount();
  });

  it('draws nothing for blank content, and a code block with its language or "text"', () => {
    expect(render('  \n ').host.innerHTML).toBe('');
    const { host } = render('```\nplain\n```\n```js\nx\n```');
    const heads = [...host.querySelectorAll('[data-testid=md-code] span')].map((s) => s.textContent);
    expect(heads).toEqual(['text', 'JS']);
    expect([...host.querySelectorAll('pre')].map((p) => p.textContent)).toEqual(['plain', 'x']);
    expect(host.querySelector('button')!.getAttribute('title')).toBe('Copy code');
  });
});
