import Editor, { loader, type Monaco, type OnMount } from '@monaco-editor/react';
import type { editor, Position } from 'monaco-editor';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { handleShortcutKey } from '../shortcuts';
import { secretNames, useEnvironmentStore } from '../stores/EnvironmentStore';
import { useSettingsStore } from '../stores/SettingsStore';
import { useTabStore, type EditorTab } from '../stores/TabStore';
import { useThemeStore } from '../stores/ThemeStore';
import { growKept, hideKept, layoutShown, modelLanguage, showKept } from './keptEditors';
import { configureMonaco } from './monacoSetup';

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
        const line = model.getValueInRange({
          startLineNumber: position.lineNumber,
          startColumn: 1,
          endLineNumber: position.lineNumber,
          endColumn: position.column,
        });
        const m = /\{\{([A-Za-z0-9_-]*)$/.exec(line);
        if (!m) return { suggestions: [] };
        const typed = m[1];
        const env = useEnvironmentStore.getState();
        const vars = env.getInterpolatedVariables();
        const secret = secretNames(env.getGlobalVariables(), env.getActiveVariables());
        const range = {
          startLineNumber: position.lineNumber,
          endLineNumber: position.lineNumber,
          startColumn: position.column - typed.length,
          endColumn: position.column,
        };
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
  /** The first part of a big read-only text, whose whole comes later under the same key. */
  growing?: boolean;
  /** With `growing`: the length of what the whole is made from, to size the line numbers. */
  wholeFrom?: number;
  /**
   * An editable text of one tab and field (`tabModelPath`): it keeps its own model, with its
   * own undo history, for as long as the tab is open. Switching to another path swaps models,
   * so a tab switch is never an edit that Ctrl+Z could take back.
   */
  modelPath?: string;
}

// The line-number width a kept text got when first shown, so the whole text that follows its
// first part keeps it (the last few keys are enough).
const widthOfKey = new Map<string, number>();

function keyedWidth(key: string | null | undefined, width: () => number): number {
  if (!key) return width();
  let w = widthOfKey.get(key);
  if (w === undefined) {
    widthOfKey.set(key, (w = width()));
    if (widthOfKey.size > 16) widthOfKey.delete(widthOfKey.keys().next().value as string);
  }
  return w;
}

/**
 * The page's one code editor, configured here only: the code font stack, no minimap,
 * automatic layout, tab size 2, dark or light after the resolved theme, and the font size
 * of `editor_font_size` (13 when unset). `small` is the compact variables editor.
 */
export function CodeEditor(props: CodeEditorProps) {
  const {
    value,
    language,
    onChange,
    height = '100%',
    readOnly,
    small,
    withVariables,
    testId,
    wrap = true,
    pretty,
    fontSize: fixedSize,
    lineHeight: fixedLine,
    padding,
    modelKey,
    growing = false,
    wholeFrom = 0,
    modelPath,
  } = props;
  const resolved = useThemeStore((s) => s.resolvedTheme);
  const fontSize = useEditorFontSize();
  const theme = resolved === 'dark' ? 'vs-dark' : 'vs';
  const large = value.length > LARGE_MODEL_CHARS || growing;
  // A growing text has at most one line per two characters of what it is made from.
  const numberChars = useMemo(
    () =>
      large
        ? keyedWidth(modelKey, () => (growing ? Math.max(USUAL_LINE_NUMBER_CHARS, String(Math.ceil(wholeFrom / 2)).length) : lineNumberChars(value)))
        : undefined,
    [large, value, modelKey, growing, wholeFrom],
  );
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
  if (modelKey !== undefined)
    return (
      <KeptEditor
        modelKey={modelKey}
        value={value}
        language={language}
        large={large}
        growing={growing}
        options={options}
        theme={theme}
        height={height}
        testId={testId}
      />
    );
  if (modelPath !== undefined)
    return (
      <TabTextEditor
        path={modelPath}
        value={value}
        language={language}
        onChange={onChange}
        options={options}
        theme={theme}
        height={height}
        testId={testId}
        withVariables={withVariables === true}
        formatsPaste={!small}
        wrap={wrap}
      />
    );
  const onMount: OnMount = (ed, monaco) => {
    if (withVariables) registerVariableCompletion(monaco);
    bindShortcuts(ed);
    if (!readOnly)
      sizeFollower.current = followModelSize(
        ed,
        monaco,
        () => latestLanguage.current,
        !small,
        () => latestWrap.current,
      );
  };
  return (
    <div data-testid={testId} className="h-full w-full" style={{ height }}>
      <Editor value={value} language={language} height="100%" theme={theme} onChange={(v) => onChange?.(v ?? '')} onMount={onMount} options={options} />
    </div>
  );
}

/** The model path of one tab's field; each tab and field keeps its own text and undo history. */
export function tabModelPath(tab: Pick<EditorTab, 'id' | 'editorKey'> | undefined, field: string): string | undefined {
  if (!tab) return undefined;
  return `${TAB_TEXT_SCHEME}://${TAB_TEXT_AUTHORITY}/${encodeURIComponent(tab.editorKey ?? tab.id)}/${field}`;
}

const TAB_TEXT_SCHEME = 'inmemory';
const TAB_TEXT_AUTHORITY = 'tab-text';

// The texts of closed tabs go with them; a text still shown stays until the next sweep.
function sweepTabTexts() {
  const monaco = loader.__getMonacoInstance() as Monaco | null;
  if (!monaco) return;
  const open = new Set(useTabStore.getState().tabs.map((t) => encodeURIComponent(t.editorKey ?? t.id)));
  const shown = new Set(monaco.editor.getEditors().map((e: editor.ICodeEditor) => e.getModel()));
  for (const model of monaco.editor.getModels()) {
    const { scheme, authority, path } = model.uri;
    if (scheme !== TAB_TEXT_SCHEME || authority !== TAB_TEXT_AUTHORITY || shown.has(model)) continue;
    if (!open.has(path.split('/')[1] ?? '')) model.dispose();
  }
}

let sweepSubscribed = false;
function sweepWithTabs() {
  if (sweepSubscribed) return;
  sweepSubscribed = true;
  // After the page drew the change: by then no editor shows a closed tab's text.
  useTabStore.subscribe((s, prev) => {
    if (s.tabs !== prev.tabs) setTimeout(sweepTabTexts, 0);
  });
}

interface TabTextEditorProps {
  path: string;
  value: string;
  language: string;
  onChange?: (v: string) => void;
  options: EditorOptions;
  theme: string;
  height: number | string;
  testId?: string;
  withVariables: boolean;
  formatsPaste: boolean;
  wrap: boolean;
}

/**
 * An editable text kept per tab and field. The model of a path is made once from the tab's text,
 * so its undo history starts there; a text that changes from outside while shown (Prettify, a
 * chosen snippet) is one edit of that model, undone in one step, and never reported as typing.
 */
function TabTextEditor({ path, value, language, onChange, options, theme, height, testId, withVariables, formatsPaste, wrap }: TabTextEditorProps) {
  const editorRef = useRef<editor.IStandaloneCodeEditor | null>(null);
  const [ready, setReady] = useState(false);
  const latest = useRef({ onChange, language, wrap });
  latest.current = { onChange, language, wrap };
  const writing = useRef(false);
  const sizeFollower = useRef<(() => void) | null>(null);

  const onMount: OnMount = (ed, monaco) => {
    editorRef.current = ed;
    sweepWithTabs();
    if (withVariables) registerVariableCompletion(monaco);
    bindShortcuts(ed);
    sizeFollower.current = followModelSize(
      ed,
      monaco,
      () => latest.current.language,
      formatsPaste,
      () => latest.current.wrap,
    );
    ed.onDidChangeModelContent(() => {
      if (!writing.current) latest.current.onChange?.(ed.getValue());
    });
    setReady(true);
  };

  // Runs after the editor took this path's model: the tab's text, when it changed elsewhere.
  useEffect(() => {
    const ed = editorRef.current;
    const model = ed?.getModel();
    if (!ready || !ed || !model || model.getValue() === value) return;
    writing.current = true;
    try {
      ed.pushUndoStop();
      ed.executeEdits('tab-text', [{ range: model.getFullModelRange(), text: value, forceMoveMarkers: true }]);
      ed.pushUndoStop();
    } finally {
      writing.current = false;
    }
  }, [ready, path, value]);

  useEffect(() => sizeFollower.current?.(), [ready, path, language]);

  return (
    <div data-testid={testId} className="h-full w-full" style={{ height }}>
      <Editor path={path} defaultValue={value} language={language} keepCurrentModel height="100%" theme={theme} onMount={onMount} options={options} />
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
    ed.updateOptions(
      big
        ? { ...LARGE_MODEL_OPTIONS, formatOnPaste: false, wordWrap: 'off' }
        : { ...USUAL_MODEL_OPTIONS, formatOnPaste: formatsPaste, wordWrap: wraps() ? 'on' : 'off' },
    );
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
  let opts: { dispose(): void } | undefined;
  const watchOptions = () => {
    opts?.dispose();
    opts = ed.getModel()?.onDidChangeOptions(() => {
      const model = ed.getModel();
      if (large && model?.getOptions().bracketPairColorizationOptions.enabled) model.updateOptions({ bracketColorizationOptions: NO_BRACKET_COLOURS });
    });
  };
  watchOptions();
  // Another tab's text in the same editor: its own size decides, and its own language.
  const swapped = ed.onDidChangeModel(() => {
    watchOptions();
    const big = (ed.getModel()?.getValueLength() ?? 0) > LARGE_MODEL_CHARS;
    if (big === large) setLanguage();
    else apply(big);
  });
  apply((ed.getModel()?.getValueLength() ?? 0) > LARGE_MODEL_CHARS);
  ed.onDidDispose(() => {
    node?.removeEventListener('paste', onPaste, true);
    sized.dispose();
    swapped.dispose();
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

function KeptEditor({
  modelKey,
  value,
  language,
  large,
  growing,
  options,
  theme,
  height,
  testId,
}: {
  modelKey: string | null;
  value: string;
  language: string;
  large: boolean;
  growing: boolean;
  options: EditorOptions;
  theme: string;
  height: number | string;
  testId?: string;
}) {
  const monaco = useLoadedMonaco();
  const host = useRef<HTMLDivElement>(null);
  const shown = useRef<editor.IStandaloneCodeEditor | null>(null);
  // Read when a text is first shown: the model is made from them once.
  const latest = useRef({ value, language, large, growing, options, theme });
  latest.current = { value, language, large, growing, options, theme };

  useLayoutEffect(() => {
    const el = host.current;
    if (!monaco || !el || modelKey === null) return;
    const { value: text, language: lang, large: big, growing: partial, options: opts, theme: th } = latest.current;
    const ed = showKept({
      monaco,
      host: el,
      key: modelKey,
      text,
      language: lang,
      large: big,
      partial,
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

  // The whole text of a big answer that showed its first part under this key.
  useEffect(() => {
    if (monaco && modelKey !== null) growKept(monaco, modelKey, value, language, growing);
  }, [monaco, modelKey, value, language, growing]);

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
