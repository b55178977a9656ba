import Editor, { type Monaco, type OnMount } from '@monaco-editor/react';
import type { editor, Position } from 'monaco-editor';
import { useEffect } from 'react';
import { handleShortcutKey } from '../shortcuts';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useSettingsStore } from '../stores/SettingsStore';
import { useThemeStore } from '../stores/ThemeStore';
import { configureMonaco } from './monacoSetup';
import { secretNames } from './variableRefs';

configureMonaco();

export const EDITOR_FONT_STACK = "'Geist Mono', 'JetBrains Mono', 'Fira Code', Menlo, Monaco, Consolas, monospace";

export function useEditorFontSize(): number {
  const size = useSettingsStore((s) => s.settings.editor_font_size);
  return typeof size === 'number' && size > 0 ? size : 13;
}

let completionRegistered = false;

/** The {{ completion of the code editors, registered once for the page. */
export function registerVariableCompletion(monaco: Monaco): void {
  type JsonDefaults = { setDiagnosticsOptions?: (o: Record<string, unknown>) => void };
  const m = monaco as unknown as { languages: { json?: { jsonDefaults?: JsonDefaults } }; json?: { jsonDefaults?: JsonDefaults } };
  const defaults = m.json?.jsonDefaults ?? m.languages.json?.jsonDefaults;
  defaults?.setDiagnosticsOptions?.({ validate: true, allowComments: true, schemas: [] });
  if (completionRegistered) return;
  completionRegistered = true;
  for (const lang of ['json', 'javascript', 'html', 'xml', 'plaintext', 'graphql']) {
    monaco.languages.registerCompletionItemProvider(lang, {
      triggerCharacters: ['{'],
      provideCompletionItems(model: editor.ITextModel, position: Position) {
        const line = model.getValueInRange({ startLineNumber: position.lineNumber, startColumn: 1, endLineNumber: position.lineNumber, endColumn: position.column });
        const m = /\{\{([A-Za-z0-9_-]*)$/.exec(line);
        if (!m) return { suggestions: [] };
        const typed = m[1];
        const env = useEnvironmentStore.getState();
        const vars = env.getInterpolatedVariables();
        const secret = secretNames(env.getGlobalVariables(), env.getActiveVariables());
        const range = { startLineNumber: position.lineNumber, endLineNumber: position.lineNumber, startColumn: position.column - typed.length, endColumn: position.column };
        const suggestions = Object.entries(vars)
          .filter(([name]) => name.toLowerCase().includes(typed.toLowerCase()))
          .map(([name, value]) => ({
            label: `{{${name}}}`,
            kind: monaco.languages.CompletionItemKind.Variable,
            detail: `Environment Variable: ${name}`,
            documentation: secret.has(name) ? 'Current Value: •••••• (secret)' : `Current Value: ${value === '' ? '<empty>' : value}`,
            insertText: `${name}}}`,
            range,
          }));
        return { suggestions };
      },
    });
  }
}

/** Above this many characters the editor drops the features that cost most on a big model. */
export const LARGE_MODEL_CHARS = 256 * 1024;

// Bracket-pair colouring and guides, folding, validation marks, occurrence and link scans:
// each walks the whole model, which on a big answer is what keeps the page from drawing.
const LARGE_MODEL_OPTIONS = {
  folding: false,
  bracketPairColorization: { enabled: false },
  guides: { bracketPairs: false, indentation: false, highlightActiveIndentation: false },
  matchBrackets: 'never' as const,
  occurrencesHighlight: 'off' as const,
  selectionHighlight: false,
  renderValidationDecorations: 'off' as const,
  links: false,
  colorDecorators: false,
  stickyScroll: { enabled: false },
  unicodeHighlight: { ambiguousCharacters: false, invisibleCharacters: false, nonBasicASCII: false },
};

// The editor's own defaults for the same keys, so one editor going from a big model back to a
// small one gets them back without being built again.
const USUAL_MODEL_OPTIONS = {
  folding: true,
  bracketPairColorization: { enabled: true },
  guides: { bracketPairs: false, indentation: true, highlightActiveIndentation: true },
  matchBrackets: 'always' as const,
  occurrencesHighlight: 'singleFile' as const,
  selectionHighlight: true,
  renderValidationDecorations: 'editable' as const,
  links: true,
  colorDecorators: true,
  stickyScroll: { enabled: true },
  unicodeHighlight: { ambiguousCharacters: true, invisibleCharacters: true, nonBasicASCII: 'inUntrustedWorkspace' as const },
};

export interface CodeEditorProps {
  value: string;
  language: string;
  onChange?: (v: string) => void;
  height?: number | string;
  readOnly?: boolean;
  small?: boolean;
  withVariables?: boolean;
  testId?: string;
  wrap?: boolean;
  pretty?: boolean;
  /** A font size of its own instead of `editor_font_size`. */
  fontSize?: number;
  lineHeight?: number;
  /** Space above the first and below the last line, in px. */
  padding?: number;
  /**
   * A read-only text that never changes under this key: the editor keeps a model per key and
   * swaps models, so coming back to a text shown lately costs no new model.
   */
  modelKey?: string;
}

// Models kept by key, the one shown last at the end; a few stay for quick returns.
const KEPT_MODELS = 3;
const keptModels: string[] = [];
let monacoRef: Monaco | null = null;

function keepModel(key: string) {
  const at = keptModels.indexOf(key);
  if (at >= 0) keptModels.splice(at, 1);
  keptModels.push(key);
  while (keptModels.length > KEPT_MODELS) {
    const old = keptModels.shift()!;
    monacoRef?.editor.getModel(monacoRef.Uri.parse(old))?.dispose();
  }
}

/**
 * The page's one code editor, configured here only: the code font stack, no minimap,
 * automatic layout, tab size 2, dark or light after the resolved theme, and the font size
 * of `editor_font_size` (13 when unset). `small` is the compact variables editor.
 */
export function CodeEditor({ value, language, onChange, height = '100%', readOnly, small, withVariables, testId, wrap = true, pretty, fontSize: fixedSize, lineHeight: fixedLine, padding, modelKey }: CodeEditorProps) {
  const resolved = useThemeStore((s) => s.resolvedTheme);
  const fontSize = useEditorFontSize();
  const large = value.length > LARGE_MODEL_CHARS;
  useEffect(() => {
    if (modelKey) keepModel(modelKey);
  }, [modelKey]);
  const onMount: OnMount = (ed, monaco) => {
    monacoRef = monaco;
    if (withVariables) registerVariableCompletion(monaco);
    // The editor binds Ctrl/Cmd+Enter itself and keeps the press from the window, so the
    // window's bindings run here first; the press then goes no further.
    ed.onKeyDown((e) => {
      if (handleShortcutKey(e.browserEvent)) {
        e.preventDefault();
        e.stopPropagation();
      }
    });
  };
  return (
    <div data-testid={testId} className="h-full w-full" style={{ height }}>
      <Editor
        {...(modelKey ? { path: modelKey, defaultValue: value, keepCurrentModel: true } : { value })}
        language={language}
        height="100%"
        theme={resolved === 'dark' ? 'vs-dark' : 'vs'}
        onChange={(v) => onChange?.(v ?? '')}
        onMount={onMount}
        options={{
          readOnly,
          minimap: { enabled: false },
          fontSize: fixedSize ?? (small ? 12 : fontSize),
          fontFamily: EDITOR_FONT_STACK,
          lineHeight: fixedLine ?? (small ? 18 : 20),
          scrollBeyondLastLine: false,
          wordWrap: wrap ? 'on' : 'off',
          automaticLayout: true,
          lineNumbers: 'on',
          tabSize: 2,
          formatOnPaste: !small && !readOnly,
          ...(pretty ? { renderLineHighlight: 'none' as const } : {}),
          ...(padding !== undefined ? { padding: { top: padding, bottom: padding } } : {}),
          ...(large ? LARGE_MODEL_OPTIONS : USUAL_MODEL_OPTIONS),
        }}
      />
    </div>
  );
}
