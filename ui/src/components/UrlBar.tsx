import { AlertTriangle, Check, Sparkles, X } from 'lucide-react';
import { memo, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { SuggestionList, useVariableCompletion, useVariableLookup } from './VariableCompletion';
import { previewUrl, splitUrl, type UrlVariable } from './variableRefs';

export interface UrlBarProps {
  url: string;
  onChange: (text: string) => void;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => void;
  placeholder?: string;
  disabled?: boolean;
  /** The field and its preview become two cells of the caller's `url-row` grid instead of one box. */
  spread?: boolean;
}

const isBlankValue = (v: string | undefined) => !v || v.trim() === '';

// The request editor swaps its HTTP and WebSocket layouts while the user types an address;
// the URL field of the new layout takes over the focus and caret of the one that went away.
let handoff: { start: number | null; end: number | null } | null = null;

function useFocusHandoff(inputRef: RefObject<HTMLInputElement | null>) {
  useLayoutEffect(() => {
    const el = inputRef.current;
    if (handoff && el && !el.disabled) {
      el.focus();
      el.setSelectionRange(handoff.start, handoff.end);
      handoff = null;
    }
    return () => {
      if (!el || document.activeElement !== el) return;
      handoff = { start: el.selectionStart, end: el.selectionEnd };
      // Taken by a field mounted in the same commit, or dropped.
      queueMicrotask(() => (handoff = null));
    };
  }, [inputRef]);
}

export function UrlBar({ url, onChange, onKeyDown, placeholder, disabled, spread }: UrlBarProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  const lookup = useVariableLookup();
  const envName = useEnvironmentStore((s) => s.environments.find((e) => e.id === s.activeEnvironmentId)?.name);
  const { segments, variables } = useMemo(() => splitUrl(url, lookup), [url, lookup]);
  const preview = useMemo(() => previewUrl(url, lookup), [url, lookup]);
  const completion = useVariableCompletion(inputRef, listRef, url, onChange, lookup);
  const hasRefs = variables.length > 0;
  useFocusHandoff(inputRef);

  const syncScroll = () => {
    if (layerRef.current && inputRef.current) layerRef.current.scrollLeft = inputRef.current.scrollLeft;
  };

  return (
    <div className={spread ? 'contents' : 'relative min-w-0 flex-1'} data-testid="url-bar">
      <div className={spread ? 'url-row-field relative' : 'relative'}>
        {hasRefs && (
          <div
            ref={layerRef}
            aria-hidden
            data-testid="url-highlight"
            className="pointer-events-none absolute inset-0 overflow-hidden whitespace-pre border border-transparent px-3 py-2 font-mono text-sm"
          >
            {segments.map((s, i) =>
              s.kind === 'text' ? (
                <span key={i}>{s.text}</span>
              ) : (
                <span
                  key={i}
                  data-resolved={s.variable.isResolved}
                  className={
                    s.variable.isResolved
                      ? `text-amber-500 underline ${isBlankValue(s.variable.value) ? 'decoration-2' : 'decoration-1'}`
                      : 'text-red-500 underline decoration-wavy'
                  }
                >
                  {s.text}
                </span>
              ),
            )}
          </div>
        )}
        <input
          ref={inputRef}
          data-testid="url-input"
          value={url}
          disabled={disabled}
          placeholder={placeholder}
          spellCheck={false}
          onChange={(e) => {
            onChange(e.target.value);
            completion.refresh(e.target.value);
            requestAnimationFrame(syncScroll);
          }}
          onClick={(e) => completion.refresh(e.currentTarget.value)}
          onKeyUp={(e) => {
            completion.onKeyUp(e);
            syncScroll();
          }}
          onScroll={syncScroll}
          onKeyDown={(e) => {
            if (!completion.onKey(e)) onKeyDown?.(e);
          }}
          className={`w-full rounded border border-border bg-surface-input px-3 py-2 font-mono text-sm outline-none focus:border-brand disabled:opacity-60 ${hasRefs ? 'text-transparent caret-content-primary' : ''}`}
        />
        {completion.state.isOpen && (
          <SuggestionList
            listRef={listRef}
            suggestions={completion.suggestions}
            selectedIndex={completion.state.selectedIndex}
            onChoose={completion.choose}
            heading="Variables & Dynamic Mock Helpers"
            emptyText={envName !== undefined ? `No variables matching "${completion.state.query}"` : 'No active environment or globals matching query.'}
            variant="url"
          />
        )}
      </div>
      {hasRefs && (
        // The chips wrap onto their own line before they would cover the resolved URL.
        <div className={`flex min-w-0 flex-wrap items-center gap-x-2 gap-y-1 text-xs ${spread ? 'url-row-preview' : 'mt-1'}`} data-testid="url-preview">
          <span className="shrink-0 text-content-muted">Preview:</span>
          <span className="min-w-0 flex-auto truncate font-mono text-content-secondary" title={`Full resolved URL: ${preview}`} data-testid="url-preview-text">
            {preview}
          </span>
          <div className="ml-auto flex max-w-full flex-wrap justify-end gap-1">
            {variables.map((v) => (
              <VariableChip key={v.name} variable={v} envName={envName} />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

// The URL's variables are worked out afresh on each keystroke; a chip draws again only when its own changes.
const sameChip = (a: { variable: UrlVariable; envName?: string }, b: { variable: UrlVariable; envName?: string }) =>
  a.envName === b.envName && (['name', 'isResolved', 'value', 'is_secret', 'source', 'note'] as const).every((k) => a.variable[k] === b.variable[k]);

const CARD_WIDTH = 288;
const CARD_MARGIN = 8;

/**
 * Where the card of a chip goes: under it (over it when there is no room below), moved left
 * to stay inside the window. Drawn on the page itself, so no pane around the chip cuts it.
 */
function cardPlace(chip: DOMRect, cardHeight: number): CSSProperties {
  const width = Math.min(CARD_WIDTH, window.innerWidth - 2 * CARD_MARGIN);
  const left = Math.max(CARD_MARGIN, Math.min(chip.left, window.innerWidth - width - CARD_MARGIN));
  const below = chip.bottom + 4;
  const top = below + cardHeight > window.innerHeight - CARD_MARGIN && chip.top - 4 - cardHeight >= CARD_MARGIN ? chip.top - 4 - cardHeight : below;
  return { position: 'fixed', left, top, width };
}

export const VariableChip = memo(function VariableChip({ variable, envName }: { variable: UrlVariable; envName?: string }) {
  const [hover, setHover] = useState(false);
  const chipRef = useRef<HTMLSpanElement>(null);
  const cardRef = useRef<HTMLSpanElement>(null);
  const [place, setPlace] = useState<CSSProperties | null>(null);
  useLayoutEffect(() => {
    if (!hover || !chipRef.current) {
      setPlace(null);
      return;
    }
    setPlace(cardPlace(chipRef.current.getBoundingClientRect(), cardRef.current?.offsetHeight ?? 0));
  }, [hover]);
  const dynamic = variable.source === 'dynamic';
  const blank = variable.isResolved && isBlankValue(variable.value);
  const colour = dynamic
    ? 'border-purple-500/40 text-purple-400'
    : !variable.isResolved
      ? 'border-red-500/40 text-red-500'
      : variable.source === 'global'
        ? 'border-blue-500/40 text-blue-400'
        : 'border-amber-500/40 text-amber-500';
  const Icon = dynamic ? Sparkles : !variable.isResolved ? X : blank ? AlertTriangle : Check;
  const scope = dynamic
    ? 'Dynamic Generator (Generated at runtime)'
    : variable.source === 'global'
      ? 'Global Variables (All Environments)'
      : envName !== undefined
        ? `Environment (${envName})`
        : 'No Active Environment';
  const current = !variable.isResolved
    ? variable.source !== undefined
      ? 'Disabled: not sent'
      : 'Not found in active environment or globals'
    : dynamic
      ? variable.value
      : blank
        ? '<empty value in environment>'
        : variable.is_secret
          ? '•••••• (secret)'
          : variable.value;
  return (
    <span
      ref={chipRef}
      className={`relative inline-flex items-center gap-1 rounded border px-1.5 py-0.5 font-mono ${colour}`}
      data-testid="variable-chip"
      data-name={variable.name}
      data-resolved={variable.isResolved}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      <Icon size={11} />
      {`{{${variable.name}}}`}
      {hover &&
        createPortal(
          <span
            ref={cardRef}
            data-testid="variable-card"
            style={place ?? { position: 'fixed', left: 0, top: 0, width: CARD_WIDTH, visibility: 'hidden' }}
            className="pointer-events-none z-[70] block rounded border border-border bg-surface p-2 font-sans text-xs text-content-primary shadow-lg"
          >
            <span className="flex items-center justify-between">
              <span className="font-mono">{variable.name}</span>
              <span className="rounded bg-surface-elevated px-1">{dynamic ? 'Dynamic Mock' : variable.isResolved ? 'Resolved' : 'Unresolved'}</span>
            </span>
            <span className="mt-1 block">
              <span className="text-content-muted">Scope:</span> {scope}
            </span>
            <span className="mt-1 block break-all">
              <span className="text-content-muted">Current Value:</span> {current}
            </span>
            {variable.note && (
              <span className="mt-1 block text-amber-600" data-testid="variable-card-note">
                {variable.note}
              </span>
            )}
          </span>,
          document.body,
        )}
    </span>
  );
}, sameChip);
