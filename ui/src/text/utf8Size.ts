const LONG_TEXT = 1024 * 1024;
let encoder: TextEncoder | null = null;
let encoded: Uint8Array | null = null;

// A long text is counted by the browser's own encoder, a part at a time into one buffer: the
// loop below would hold the page for most of a second on a 64 MB message.
function encodedSize(text: string): number {
  encoder ??= new TextEncoder();
  encoded ??= new Uint8Array(LONG_TEXT * 3 + 8);
  let n = 0;
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + LONG_TEXT);
    // A pair of surrogates stays in one part.
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end++;
    n += encoder.encodeInto(text.slice(at, end), encoded).written;
    at = end;
  }
  return n;
}

/** The UTF-8 length of a text (a lone surrogate counts 3, as U+FFFD). */
export function utf8Size(text: string): number {
  if (text.length > LONG_TEXT && typeof TextEncoder !== 'undefined') return encodedSize(text);
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}
