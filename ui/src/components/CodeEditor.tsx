import Editor, { type OnMount } from '@monaco-editor/react';
import { monoFonts } from '../stores/themes';
import { useSettingsStore } from '../stores/SettingsStore';
import { useThemeStore } from '../stores/ThemeStore';
import { configureMonaco } from './monacoSetup';

configureMonaco();

export interface CodeEditorProps {
  value: string;
  language?: string;
  onChange?: (value: string) => void;
  readOnly?: boolean;
  height?: string | number;
  /** Font size in px; the request and response editors pass `editor_font_size`. */
  fontSize?: number;
  onMount?: OnMount;
}

/** The shared code editor: code font, no minimap, automatic layout, tab size 2, theme after the resolved mode. */
export function CodeEditor({ value, language = 'plaintext', onChange, readOnly, height = '100%', fontSize, onMount }: CodeEditorProps) {
  const resolved = useThemeStore((s) => s.resolvedTheme);
  const fontMono = useThemeStore((s) => s.config.fontMono);
  const globalSize = useSettingsStore((s) => s.settings.editor_font_size);
  const family = (monoFonts.find((f) => f.id === fontMono) ?? monoFonts[0]).family;
  return (
    <Editor
      value={value}
      language={language}
      height={height}
      theme={resolved === 'dark' ? 'vs-dark' : 'light'}
      onChange={(v) => onChange?.(v ?? '')}
      onMount={onMount}
      options={{
        readOnly,
        fontFamily: family,
        fontSize: fontSize ?? (typeof globalSize === 'number' && globalSize > 0 ? globalSize : 13),
        minimap: { enabled: false },
        automaticLayout: true,
        tabSize: 2,
        scrollBeyondLastLine: false,
      }}
    />
  );
}
