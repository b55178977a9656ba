/**
 * A big body laid out as one text block costs the page seconds. It is cut into blocks the
 * browser can skip while they are off screen; the cuts keep what the user sees unchanged.
 */
export const SEGMENT_CHARS = 16 * 1024;

export interface Segment {
  start: number;
  end: number;
  /** Rows it takes when drawn, for its size while skipped. */
  rows: number;
  /** Its longest row in characters. */
  width: number;
}

/** Blocks drawn one under the other, or (one long line, not wrapped) side by side. */
export interface SegmentGroup {
  inline: boolean;
  segments: Segment[];
}

// Never cut between the two halves of a surrogate pair.
function safeCut(body: string, at: number): number {
  if (at <= 0 || at >= body.length) return at;
  const c = body.charCodeAt(at - 1);
  return c >= 0xd800 && c <= 0xdbff ? at - 1 : at;
}

// Every line feed's position, found in one pass, then looked up by halving.
function newlines(body: string) {
  const at: number[] = [];
  for (let i = body.indexOf('\n'); i !== -1; i = body.indexOf('\n', i + 1)) at.push(i);
  const firstFrom = (from: number): number => {
    let lo = 0;
    let hi = at.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (at[mid] < from) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  /** The first line feed at or after `from`, or the body's length. */
  const next = (from: number): number => {
    const k = firstFrom(from);
    return k < at.length ? at[k] : body.length;
  };
  /** The last line feed in [from, to), or -1. */
  const lastIn = (from: number, to: number): number => {
    const k = firstFrom(to) - 1;
    return k >= 0 && at[k] >= from ? at[k] : -1;
  };
  return { next, lastIn };
}

/**
 * Cuts `body` into blocks of about `size` characters, after a line feed where one is near.
 * A longer line is cut too: when wrapped (`rowChars` per row), at whole rows so no row comes
 * out short; when not wrapped, into pieces that are drawn side by side as one line.
 */
export function rawSegments(body: string, rowChars: number | null, size = SEGMENT_CHARS): SegmentGroup[] {
  const groups: SegmentGroup[] = [];
  const nls = newlines(body);
  let lineStart = 0;
  for (let s = 0; s < body.length;) {
    const continuesLine = s > lineStart;
    let end = Math.min(body.length, s + size);
    let inLine = false;
    const firstNl = nls.next(s);
    if (!rowChars && continuesLine && firstNl < end) {
      // The rest of a long line drawn beside its start ends with it.
      end = firstNl + 1;
    } else if (end < body.length) {
      const nl = nls.lastIn(s, end);
      if (nl >= s) {
        end = nl + 1;
      } else {
        inLine = true;
        if (rowChars) {
          const whole = lineStart + Math.floor((end - lineStart) / rowChars) * rowChars;
          end = whole > s ? whole : s + rowChars;
        }
        end = Math.min(body.length, Math.max(s + 1, safeCut(body, end)));
      }
    }
    // Rows and the longest row, for the block's size while it is skipped.
    let rows = 0;
    let width = 0;
    let lastNl = -1;
    for (let ls = s; ls < end;) {
      const nl = Math.min(nls.next(ls), end);
      if (nl < end) lastNl = nl;
      const len = nl - ls;
      width = Math.max(width, rowChars ? Math.min(len, rowChars) : len);
      rows += rowChars ? Math.max(1, Math.ceil(len / rowChars)) : 1;
      ls = nl + 1;
    }
    const seg = { start: s, end, rows: Math.max(rows, 1), width };
    const last = groups[groups.length - 1];
    if (!rowChars && continuesLine && last?.inline) last.segments.push(seg);
    else groups.push({ inline: !rowChars && inLine, segments: [seg] });
    if (lastNl >= s) lineStart = lastNl + 1;
    s = end;
  }
  return groups;
}
