import Editor, { loader, type Monaco, type OnMount } from '@monaco-editor/react';
import type { editor, Position } from 'monaco-editor';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { handleShortcutKey } from '../shortcuts';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useSettingsStore } from '../stores/SettingsStore';
import { useThemeStore } from '../stores/ThemeStore';
import { hideKept, layoutShown, modelLanguage, showKept } from './keptEditors';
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

type EditorOptions = editor.IEditorOptions & editor.IGlobalEditorOptions;

/** Above this many characters the editor drops the features that cost most on a big model. */
export const LARGE_MODEL_CHARS = 256 * 1024;
// The editor's own default.
const USUAL_LINE_NUMBER_CHARS = 5;

// Bracket-pair guides, folding, validation marks, occurrence and link scans: each walks the
// whole model, which on a big answer is what keeps the page from drawing. Bracket colours are
// not here: they are a setting of the model, turned off on a big one where it is made.
const LARGE_MODEL_OPTIONS = {
  folding: false,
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
  guides: { bracketPairs: false, indentation: true, highlightActiveIndentation: true },
  matchBrackets: 'always' as const,
  occurrencesHighlight: 'singleFile' as const,
  selectionHighlight: true,
  renderValidationDecorations: 'editable' as const,
  links: true,
  colorDecorators: true,
  stickyScroll: { enabled: true },
  unicodeHighlight: { ambiguousCharacters: true, invisibleCharacters: true, nonBasicASCII: 'inUntrustedWorkspace' as const },
  lineNumbersMinChars: USUAL_LINE_NUMBER_CHARS,
};

// A big text goes into its model in parts: line numbers as wide as the last line's from the
// start, so a part that adds a digit does not lay out (and wrap) every line again.
function lineNumberChars(text: string): number {
  let lines = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) lines++;
  return Math.max(USUAL_LINE_NUMBER_CHARS, String(lines).length);
}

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
   * A read-only text that never changes under this key: the text keeps its own editor for a
   * while, so coming back to it shows it as it was, with nothing built again. Null shows none.
   */
  modelKey?: string | null;
}

/**
 * The page's one code editor, configured here only: the code font stack, no minimap,
 * automatic layout, tab size 2, dark or light after the resolved theme, and the font size
 * of `editor_font_size` (13 when unset). `small` is the compact variables editor.
 */
export function CodeEditor(props: CodeEditorProps) {
  const { value, language, onChange, height = '100%', readOnly, small, withVariables, testId, wrap = true, pretty, fontSize: fixedSize, lineHeight: fixedLine, padding, modelKey } = props;
  const resolved = useThemeStore((s) => s.resolvedTheme);
  const fontSize = useEditorFontSize();
  const theme = resolved === 'dark' ? 'vs-dark' : 'vs';
  const large = value.length > LARGE_MODEL_CHARS;
  const numberChars = useMemo(() => (large ? lineNumberChars(value) : undefined), [large, value]);
  const latestLanguage = useRef(language);
  latestLanguage.current = language;
  const latestWrap = useRef(wrap);
  latestWrap.current = wrap;
  const sizeFollower = useRef<(() => void) | null>(null);
  // Runs after the editor took a new language from its props: a big JSON text keeps the light one.
  useEffect(() => sizeFollower.current?.(), [language]);
  const options: EditorOptions = {
    readOnly,
    minimap: { enabled: false },
    fontSize: fixedSize ?? (small ? 12 : fontSize),
    fontFamily: EDITOR_FONT_STACK,
    lineHeight: fixedLine ?? (small ? 18 : 20),
    scrollBeyondLastLine: false,
    // An editable big text is not wrapped: wrapping lays out every line again on each change.
    wordWrap: wrap && !(large && !readOnly) ? 'on' : 'off',
    automaticLayout: true,
    lineNumbers: 'on',
    tabSize: 2,
    formatOnPaste: !small && !readOnly && !large,
    ...(pretty ? { renderLineHighlight: 'none' as const } : {}),
    ...(padding !== undefined ? { padding: { top: padding, bottom: padding } } : {}),
    ...(large ? { ...LARGE_MODEL_OPTIONS, lineNumbersMinChars: numberChars } : USUAL_MODEL_OPTIONS),
  };
  if (modelKey !== undefined) return <KeptEditor modelKey={modelKey} value={value} language={language} options={options} theme={theme} height={height} testId={testId} />;
  const onMount: OnMount = (ed, monaco) => {
    if (withVariables) registerVariableCompletion(monaco);
    bindShortcuts(ed);
    if (!readOnly) sizeFollower.current = followModelSize(ed, monaco, () => latestLanguage.current, !small, () => latestWrap.current);
  };
  return (
    <div data-testid={testId} className="h-full w-full" style={{ height }}>
      <Editor value={value} language={language} height="100%" theme={theme} onChange={(v) => onChange?.(v ?? '')} onMount={onMount} options={options} />
    </div>
  );
}

const NO_BRACKET_COLOURS = { enabled: false, independentColorPoolPerBracketType: false };

// An editable text can grow past the large size in one paste: the costly features go off before
// the pasted text goes in (format-on-paste and the JSON checks would walk the whole of it), and
// come back when the text is small again. The options passed in from the text's own size catch up
// on the next draw.
function followModelSize(ed: editor.IStandaloneCodeEditor, monaco: Monaco, language: () => string, formatsPaste: boolean, wraps: () => boolean): () => void {
  let large = false;
  const setLanguage = () => {
    const model = ed.getModel();
    const lang = modelLanguage(monaco, language(), large);
    if (model && model.getLanguageId() !== lang) monaco.editor.setModelLanguage(model, lang);
  };
  const apply = (big: boolean) => {
    const model = ed.getModel();
    if (!model || big === large) return;
    large = big;
    ed.updateOptions(big ? { ...LARGE_MODEL_OPTIONS, formatOnPaste: false, wordWrap: 'off' } : { ...USUAL_MODEL_OPTIONS, formatOnPaste: formatsPaste, wordWrap: wraps() ? 'on' : 'off' });
    setLanguage();
    if (big) model.updateOptions({ bracketColorizationOptions: NO_BRACKET_COLOURS });
  };
  const node = ed.getDomNode();
  const onPaste = (e: ClipboardEvent) => {
    const pasted = e.clipboardData?.getData('text/plain').length ?? 0;
    const model = ed.getModel();
    if (model && model.getValueLength() + pasted > LARGE_MODEL_CHARS) apply(true);
  };
  // Capture: this runs before the editor's own paste handler inserts the text.
  node?.addEventListener('paste', onPaste, true);
  const sized = ed.onDidChangeModelContent(() => apply((ed.getModel()?.getValueLength() ?? 0) > LARGE_MODEL_CHARS));
  const opts = ed.getModel()?.onDidChangeOptions(() => {
    const model = ed.getModel();
    if (large && model?.getOptions().bracketPairColorizationOptions.enabled) model.updateOptions({ bracketColorizationOptions: NO_BRACKET_COLOURS });
  });
  apply((ed.getModel()?.getValueLength() ?? 0) > LARGE_MODEL_CHARS);
  ed.onDidDispose(() => {
    node?.removeEventListener('paste', onPaste, true);
    sized.dispose();
    opts?.dispose();
  });
  return setLanguage;
}

// The editor binds Ctrl/Cmd+Enter itself and keeps the press from the window, so the
// window's bindings run here first; the press then goes no further.
function bindShortcuts(ed: editor.IStandaloneCodeEditor) {
  ed.onKeyDown((e) => {
    if (handleShortcutKey(e.browserEvent)) {
      e.preventDefault();
      e.stopPropagation();
    }
  });
}

// The library's own hook leaves its load unanswered when the editor goes before the code came,
// which the page would count as an uncaught error.
function useLoadedMonaco(): Monaco | null {
  const [monaco, setMonaco] = useState<Monaco | null>(() => loader.__getMonacoInstance());
  useEffect(() => {
    if (monaco) return;
    let live = true;
    loader
      .init()
      .then((m) => live && setMonaco(m))
      .catch((err) => err?.type !== 'cancelation' && console.error('Monaco initialization: error:', err));
    return () => {
      live = false;
    };
  }, [monaco]);
  return monaco;
}

function KeptEditor({ modelKey, value, language, options, theme, height, testId }: { modelKey: string | null; value: string; language: string; options: EditorOptions; theme: string; height: number | string; testId?: string }) {
  const monaco = useLoadedMonaco();
  const host = useRef<HTMLDivElement>(null);
  const shown = useRef<editor.IStandaloneCodeEditor | null>(null);
  // Read when a text is first shown: the model is made from them once.
  const latest = useRef({ value, language, options, theme });
  latest.current = { value, language, options, theme };

  useLayoutEffect(() => {
    const el = host.current;
    if (!monaco || !el || modelKey === null) return;
    const { value: text, language: lang, options: opts, theme: th } = latest.current;
    const ed = showKept({
      monaco,
      host: el,
      key: modelKey,
      text,
      language: lang,
      large: text.length > LARGE_MODEL_CHARS,
      options: { ...opts, automaticLayout: false },
      onCreate: (created) => {
        monaco.editor.setTheme(th);
        bindShortcuts(created);
      },
    });
    shown.current = ed;
    return () => {
      hideKept(ed, el);
      shown.current = null;
    };
  }, [monaco, modelKey]);

  // A change of wrapping or font size; the editor skips options that did not change.
  useLayoutEffect(() => {
    shown.current?.updateOptions({ ...options, automaticLayout: false });
  });

  useEffect(() => {
    monaco?.editor.setTheme(theme);
  }, [monaco, theme]);

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    // Whole pixels, as the editor measures its box itself.
    const ro = new ResizeObserver(() => layoutShown(el, { width: el.clientWidth, height: el.clientHeight }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  return (
    <div data-testid={testId} className="relative h-full w-full" style={{ height }}>
      <div ref={host} className="h-full w-full" />
      {!monaco && <div className="absolute inset-0 flex items-center justify-center">Loading...</div>}
    </div>
  );
}
