import { describe, expect, it } from 'vitest';
import { rawSegments, type SegmentGroup } from '../src/views/response/rawSegments';

const text = (body: string, g: SegmentGroup) => g.segments.map((s) => body.slice(s.start, s.end)).join('');
const shapes = (body: string, groups: SegmentGroup[]) =>
  groups.map((g) => (g.inline ? g.segments.map((s) => body.slice(s.start, s.end)) : body.slice(g.segments[0].start, g.segments[0].end)));

describe('raw body blocks', () => {
  it.each([
    ['short lines cut after a line feed', 'aa\nbb\ncc\ndd\n', null, 7, ['aa\nbb\n', 'cc\ndd\n']],
    ['a long line, wrapped, cut at whole rows of 3', 'abcdefghij\nxy', 3, 7, ['abcdef', 'ghij\nxy']],
    ['a long line after a short one keeps the rows of its own start', 'ab\ncdefghijkl', 4, 6, ['ab\n', 'cdef', 'ghijkl']],
    ['a long line, not wrapped, drawn side by side and ended at its line feed', 'abcdefghij\nxy\nz', null, 4, [['abcd', 'efgh', 'ij\n'], 'xy\nz']],
    ['rows wider than a block still move on', 'abcdefghij', 8, 3, ['abcdefgh', 'ij']],
    ['no cut between the halves of a surrogate pair', 'ab\u{1F600}cd', null, 3, [['ab', '\u{1F600}c', 'd']]],
  ] as const)('%s', (_n, body, rowChars, size, want) => {
    const groups = rawSegments(body, rowChars, size);
    expect(shapes(body, groups)).toEqual(want);
    expect(groups.map((g) => text(body, g)).join('')).toBe(body);
  });

  it('sizes skipped blocks by their rows and longest row', () => {
    const body = 'abcdefg\nab\n\nabc';
    expect(rawSegments(body, 3, 100)[0].segments[0]).toMatchObject({ rows: 3 + 1 + 1 + 1, width: 3 });
    expect(rawSegments(body, null, 100)[0].segments[0]).toMatchObject({ rows: 4, width: 7 });
  });

  it('covers a big body without line feeds in whole, in order', () => {
    const body = 'x'.repeat(200_000);
    const groups = rawSegments(body, 97);
    const segs = groups.flatMap((g) => g.segments);
    expect(segs[0].start).toBe(0);
    expect(segs.at(-1)!.end).toBe(body.length);
    for (let i = 1; i < segs.length; i++) expect(segs[i].start).toBe(segs[i - 1].end);
    for (const s of segs.slice(0, -1)) expect(s.end % 97).toBe(0);
  });
});
