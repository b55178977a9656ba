import { useRef, type InputHTMLAttributes } from 'react';
import { SuggestionList, useVariableCompletion, useVariableLookup } from './VariableCompletion';

export interface VariableInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange'> {
  value: string;
  onValueChange: (text: string) => void;
}

/** A one-line field with {{ completion, for the parameter and header tables. */
export function VariableInput({ value, onValueChange, onKeyDown, onClick, onKeyUp, className, ...rest }: VariableInputProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const lookup = useVariableLookup();
  const completion = useVariableCompletion(inputRef, listRef, value, onValueChange, lookup);
  return (
    <div className="relative min-w-0 flex-1">
      <input
        {...rest}
        ref={inputRef}
        value={value}
        spellCheck={false}
        onChange={(e) => {
          onValueChange(e.target.value);
          completion.refresh(e.target.value);
        }}
        onClick={(e) => {
          completion.refresh(e.currentTarget.value);
          onClick?.(e);
        }}
        onKeyUp={(e) => {
          completion.onKeyUp(e);
          onKeyUp?.(e);
        }}
        onKeyDown={(e) => {
          if (!completion.onKey(e)) onKeyDown?.(e);
        }}
        className={className ?? 'w-full rounded border border-border bg-surface-input px-2 py-1 font-mono text-xs outline-none focus:border-brand'}
      />
      {completion.state.isOpen && (
        <SuggestionList
          listRef={listRef}
          suggestions={completion.suggestions}
          selectedIndex={completion.state.selectedIndex}
          onChoose={completion.choose}
          heading="Variables & Helpers"
          emptyText="No matching variables or dynamic helpers"
          variant="input"
        />
      )}
    </div>
  );
}
