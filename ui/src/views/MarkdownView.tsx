import { Check, Copy } from 'lucide-react';
import { useMemo, type ReactNode } from 'react';
import { useCopied } from '../components/useCopied';
import { parseBlocks, type Block, type Inline, type QuoteKind } from '../formats/markdown';

export function CodeBlock({ code, lang }: { code: string; lang?: string }) {
  const [copied, copy] = useCopied();
  return (
    <div className="my-3 overflow-hidden rounded-md border border-border bg-canvas" data-testid="md-code">
      <div className="flex items-center justify-between border-b border-border px-3 py-1 text-[10px] text-content-muted">
        <span className="font-mono uppercase">{lang ? lang.toUpperCase() : 'text'}</span>
        <button type="button" title="Copy code" className="flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-surface-hover" onClick={() => copy(code)}>
          {copied ? <Check size={11} /> : <Copy size={11} />}
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
      <pre className="overflow-x-auto p-3 font-mono text-xs leading-relaxed text-content-primary">
        <code>{code}</code>
      </pre>
    </div>
  );
}

function inline(nodes: Inline[]): ReactNode[] {
  return nodes.map((n, i) => {
    switch (n.t) {
      case 'text':
        return n.v;
      case 'code':
        return (
          <code key={i} className="rounded bg-surface-elevated px-1 py-0.5 font-mono text-[0.85em] text-brand">
            {n.v}
          </code>
        );
      case 'bold':
        return <strong key={i}>{inline(n.c)}</strong>;
      case 'italic':
        return <em key={i}>{inline(n.c)}</em>;
      case 'strike':
        return (
          <del key={i} className="text-content-muted">
            {inline(n.c)}
          </del>
        );
      case 'link':
        return (
          <a key={i} href={n.href} target="_blank" rel="noopener noreferrer" className="text-brand underline hover:text-brand-hover">
            {n.text}
          </a>
        );
    }
  });
}

const QUOTE_CLASS: Record<QuoteKind, string> = {
  note: 'border-blue-500 bg-blue-500/10',
  tip: 'border-emerald-500 bg-emerald-500/10',
  warning: 'border-amber-500 bg-amber-500/10',
  plain: 'border-border',
};

const HEADING_CLASS = [
  '',
  'mt-4 mb-3 text-2xl font-bold',
  'mt-4 mb-2 text-xl font-bold',
  'mt-3 mb-2 text-lg font-semibold',
  'mt-3 mb-1 text-base font-semibold',
].map((c) => c && `${c} text-content-primary`);

function block(b: Block, key: number): ReactNode {
  switch (b.t) {
    case 'code':
      return <CodeBlock key={key} code={b.code} lang={b.lang} />;
    case 'heading': {
      const cls = HEADING_CLASS[Math.min(b.level, 4)];
      const kids = inline(b.c);
      if (b.level === 1)
        return (
          <h1 key={key} className={cls}>
            {kids}
          </h1>
        );
      if (b.level === 2)
        return (
          <h2 key={key} className={cls}>
            {kids}
          </h2>
        );
      if (b.level === 3)
        return (
          <h3 key={key} className={cls}>
            {kids}
          </h3>
        );
      if (b.level === 4)
        return (
          <h4 key={key} className={cls}>
            {kids}
          </h4>
        );
      if (b.level === 5)
        return (
          <h5 key={key} className={cls}>
            {kids}
          </h5>
        );
      return (
        <h6 key={key} className={cls}>
          {kids}
        </h6>
      );
    }
    case 'rule':
      return <hr key={key} className="my-4 border-border" />;
    case 'quote':
      return (
        <blockquote key={key} data-kind={b.kind} className={`my-3 rounded-r border-l-4 px-3 py-2 ${QUOTE_CLASS[b.kind]}`}>
          {b.lines.map((l, i) => (
            <p key={i}>{inline(l)}</p>
          ))}
        </blockquote>
      );
    case 'table':
      return (
        <div key={key} className="my-3 overflow-x-auto">
          <table className="min-w-full border-collapse text-xs">
            <thead>
              <tr>
                {b.header.map((c, i) => (
                  <th key={i} className="border border-border bg-surface-elevated px-2 py-1 text-left font-semibold">
                    {inline(c)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {b.rows.map((r, i) => (
                <tr key={i}>
                  {r.map((c, j) => (
                    <td key={j} className="border border-border px-2 py-1">
                      {inline(c)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case 'ul':
      return (
        <ul key={key} className="my-2 list-disc pl-6">
          {b.items.map((it, i) => (
            <li key={i}>{inline(it)}</li>
          ))}
        </ul>
      );
    case 'ol':
      return (
        <ol key={key} className="my-2 list-decimal pl-6">
          {b.items.map((it, i) => (
            <li key={i} value={i + 1}>
              {inline(it)}
            </li>
          ))}
        </ol>
      );
    case 'p':
      return (
        <p key={key} className="my-1.5">
          {inline(b.c)}
        </p>
      );
  }
}

export function MarkdownView({ content, className }: { content: string; className?: string }) {
  const blocks = useMemo(() => parseBlocks(content ?? ''), [content]);
  if (!content || content.trim() === '') return null;
  return (
    <div className={`text-sm leading-relaxed text-content-secondary ${className ?? ''}`} data-testid="markdown-view">
      {blocks.map(block)}
    </div>
  );
}
