import { Sparkles } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState, type KeyboardEvent, type RefObject } from 'react';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import {
  applySuggestion,
  buildLookup,
  CLOSED,
  completionAt,
  suggestionsFor,
  type CompletionState,
  type LookupEntry,
  type VariableSuggestion,
} from './variableRefs';

/** The lookup map, rebuilt only when the globals or the active environment change. */
export function useVariableLookup(): Map<string, LookupEntry> {
  const globals = useEnvironmentStore((s) => s.globals);
  const active = useEnvironmentStore((s) => s.environments.find((e) => e.id === s.activeEnvironmentId));
  return useMemo(() => buildLookup(globals, active), [globals, active]);
}

export function useVariableCompletion(
  inputRef: RefObject<HTMLInputElement | null>,
  listRef: RefObject<HTMLDivElement | null>,
  value: string,
  report: (text: string) => void,
  lookup: Map<string, LookupEntry>,
) {
  const [state, setState] = useState<CompletionState>(CLOSED);
  const suggestions = useMemo(() => (state.isOpen ? suggestionsFor(state.query, lookup) : []), [state.isOpen, state.query, lookup]);

  const refresh = useCallback(
    (text: string) => {
      const el = inputRef.current;
      setState(completionAt(text, el ? el.selectionStart : null));
    },
    [inputRef],
  );

  const choose = useCallback(
    (s: VariableSuggestion) => {
      const { text, caret } = applySuggestion(value, state, s.name);
      report(text);
      setState(CLOSED);
      requestAnimationFrame(() => {
        const el = inputRef.current;
        if (!el) return;
        el.focus();
        el.setSelectionRange(caret, caret);
      });
    },
    [value, state, report, inputRef],
  );

  /** True when the key was taken by the list. */
  const onKey = (e: KeyboardEvent<HTMLInputElement>): boolean => {
    if (!state.isOpen || suggestions.length === 0) return false;
    const n = suggestions.length;
    if (e.key === 'ArrowDown') setState({ ...state, selectedIndex: (state.selectedIndex + 1) % n });
    else if (e.key === 'ArrowUp') setState({ ...state, selectedIndex: (state.selectedIndex - 1 + n) % n });
    else if (e.key === 'Enter' || e.key === 'Tab') choose(suggestions[Math.min(state.selectedIndex, n - 1)]);
    else if (e.key === 'Escape') setState(CLOSED);
    else return false;
    e.preventDefault();
    e.stopPropagation();
    return true;
  };

  const onKeyUp = (e: KeyboardEvent<HTMLInputElement>) => {
    if (['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key)) refresh(e.currentTarget.value);
  };

  useEffect(() => {
    if (!state.isOpen) return;
    const onDown = (ev: MouseEvent) => {
      const t = ev.target as Node;
      if (inputRef.current?.contains(t) || listRef.current?.contains(t)) return;
      setState(CLOSED);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [state.isOpen, inputRef, listRef]);

  return { state, suggestions, refresh, choose, onKey, onKeyUp, close: () => setState(CLOSED) };
}

const sourceColour: Record<string, string> = {
  dynamic: 'text-purple-400',
  global: 'text-blue-400',
  env: 'text-amber-400',
};

export function SuggestionList({
  listRef,
  suggestions,
  selectedIndex,
  onChoose,
  heading,
  emptyText,
  variant,
}: {
  listRef: RefObject<HTMLDivElement | null>;
  suggestions: VariableSuggestion[];
  selectedIndex: number;
  onChoose: (s: VariableSuggestion) => void;
  heading: string;
  emptyText: string;
  variant: 'url' | 'input';
}) {
  return (
    <div
      ref={listRef}
      data-testid="variable-suggestions"
      className="absolute left-0 top-full z-50 mt-1 max-h-72 w-full min-w-[280px] overflow-auto rounded border border-border bg-surface text-xs shadow-lg"
    >
      <div className="border-b border-border px-2 py-1 text-content-secondary">
        {heading} {suggestions.length} found
      </div>
      {suggestions.length === 0 ? (
        <div className="px-2 py-2 text-content-secondary">{emptyText}</div>
      ) : (
        suggestions.map((s, i) => {
          const second = s.disabled
            ? 'disabled: not sent'
            : s.source === 'dynamic'
              ? `${s.description} (e.g. ${s.value})`
              : variant === 'url'
                ? s.value === ''
                  ? '<empty>'
                  : s.is_secret
                    ? '•••••• (secret)'
                    : s.value
                : s.is_secret
                  ? '•••••• (secret)'
                  : s.value || '<empty>';
          return (
            <div
              key={s.source + s.name}
              role="option"
              aria-selected={i === selectedIndex}
              data-testid="variable-suggestion"
              onMouseDown={(e) => {
                e.preventDefault();
                onChoose(s);
              }}
              className={`flex cursor-pointer items-center gap-2 px-2 py-1 ${i === selectedIndex ? 'bg-brand-subtle' : 'hover:bg-surface-hover'}`}
            >
              <div className="min-w-0 flex-1">
                <div className={`flex items-center gap-1 font-mono ${sourceColour[s.source]}`}>
                  {s.source === 'dynamic' && <Sparkles size={12} />}
                  {`{{${s.name}}}`}
                </div>
                <div className="truncate text-content-secondary">{second}</div>
              </div>
              <span className={`rounded px-1 text-[10px] ${sourceColour[s.source]}`}>{s.source}</span>
            </div>
          );
        })
      )}
    </div>
  );
}
