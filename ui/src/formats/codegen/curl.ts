// cURL on the command line.
import { type Parts, quotedPartName, sameName } from './core';
import { jsonQuote, shellQuote } from './literals';

const SHELL_WORD = /^[A-Za-z0-9_-]+$/;

export function curl(p: Parts): string {
  const method = SHELL_WORD.test(p.method) ? p.method : shellQuote(p.method);
  const lines = [`curl -X ${method} ${shellQuote(p.url)}`];
  if (p.basic) lines.push(`  -u ${shellQuote(`${p.basic.username}:${p.basic.password}`)}`);
  // "Name:" with nothing after it would take the header away: "Name;" sends it empty.
  for (const [k, v] of p.headers) if (k !== '') lines.push(`  -H ${shellQuote(v.trim() === '' ? `${k};` : `${k}: ${v}`)}`);
  const reads: string[] = [];
  if (p.hasBody && p.form) {
    // Text fields go as they are; a file field reads the file of that name, as the user has it.
    for (const f of p.form) {
      if (f.file) {
        lines.push(`  -F ${shellQuote(`${f.key}=@"${quotedPartName(f.file.filename)}";type=application/octet-stream`)}`);
        reads.push(f.file.filename);
      } else lines.push(`  --form-string ${shellQuote(`${f.key}=${f.value}`)}`);
    }
  } else if (p.hasBody && p.binary !== undefined) {
    lines.push(`  --data-binary ${shellQuote(`@${p.binaryName}`)}`);
    reads.push(p.binaryName ?? '');
  } else if (p.hasBody) {
    // Send gives a text body its own Content-Type or none; curl's data options would add a
    // form type, which the empty header takes away. --data-raw reads no file for a leading @.
    if (!p.headers.some(([k]) => sameName(k, 'content-type'))) lines.push(`  -H ${shellQuote('Content-Type:')}`);
    lines.push(`  --data-raw ${shellQuote(p.body)}`);
  }
  // The command carries the file's name, not its bytes: without the file curl sends an empty
  // body or no request at all. Said after the command, so that it still reads back as a pasted
  // command; the name is written as a JSON string, so no name can end the comment line.
  const notes = [...new Set(reads)].map(
    (name) => `# Reads the file ${jsonQuote(name)} from the folder this runs in: put the file there first, or its content is not sent.`,
  );
  return [lines.join(' \\\n'), ...notes].join('\n');
}
