import type { Monaco } from '@monaco-editor/react';
import type { editor } from 'monaco-editor';

/**
 * Read-only editors kept by text key, each with its own model, the one shown last at the end.
 * Showing a kept text again only puts its editor back on the page: Monaco builds a view of
 * every line (wrapping included) whenever a model is set, which on a big answer is the pause.
 */
export const KEPT_EDITORS = 3;

interface Kept {
  key: string;
  node: HTMLDivElement;
  ed: editor.IStandaloneCodeEditor;
  host: HTMLElement | null;
}

const kept: Kept[] = [];

/** A big JSON text is coloured by this language, which has no worker to copy the text into. */
export const JSON_VIEW_LANGUAGE = 'json-view';
let jsonViewRegistered = false;

function registerJsonView(monaco: Monaco) {
  if (jsonViewRegistered) return;
  jsonViewRegistered = true;
  monaco.languages.register({ id: JSON_VIEW_LANGUAGE });
  // The token names of the JSON language, so the themes colour both alike.
  monaco.languages.setMonarchTokensProvider(JSON_VIEW_LANGUAGE, {
    tokenPostfix: '.json',
    tokenizer: {
      root: [
        [/"(?:[^"\\]|\\.)*"(?=\s*:)/, 'string.key'],
        [/"(?:[^"\\]|\\.)*"?/, 'string.value'],
        [/-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/, 'number'],
        [/\b(?:true|false|null)\b/, 'keyword'],
        [/[{}]/, 'delimiter.bracket'],
        [/[[\]]/, 'delimiter.array'],
        [/:/, 'delimiter.colon'],
        [/,/, 'delimiter.comma'],
        [/\s+/, ''],
        [/./, ''],
      ],
    },
  });
}

/** The language a model of this text gets: big JSON goes without the JSON worker's checks. */
export function modelLanguage(monaco: Monaco, language: string, chars: number, largeChars: number): string {
  if (language !== 'json' || chars <= largeChars) return language;
  registerJsonView(monaco);
  return JSON_VIEW_LANGUAGE;
}

export interface ShowKept {
  monaco: Monaco;
  host: HTMLElement;
  key: string;
  /** Made only when no model has this key yet. */
  makeModel: () => editor.ITextModel;
  options: editor.IEditorOptions & editor.IGlobalEditorOptions;
  onCreate: (ed: editor.IStandaloneCodeEditor) => void;
}

function touch(k: Kept) {
  kept.splice(kept.indexOf(k), 1);
  kept.push(k);
}

/** Puts the editor of `key` into `host`, making or taking one when no editor holds that text. */
export function showKept({ monaco, host, key, makeModel, options, onCreate }: ShowKept): editor.IStandaloneCodeEditor {
  let k = kept.find((x) => x.key === key);
  if (!k) {
    const model = monaco.editor.getModel(monaco.Uri.parse(key)) ?? makeModel();
    // The editor shown longest ago and not on the page elsewhere gives up its text.
    const free = kept.length >= KEPT_EDITORS ? kept.find((x) => !x.host || x.host === host) : undefined;
    if (free) {
      const old = free.ed.getModel();
      // Options first, with no model, so the new text's view is built once with them.
      free.ed.setModel(null);
      old?.dispose();
      if (free.node.parentElement !== host) place(free, host);
      free.ed.updateOptions(options);
      free.ed.layout();
      free.ed.setModel(model);
      free.key = key;
      k = free;
    } else {
      const node = document.createElement('div');
      node.style.width = '100%';
      node.style.height = '100%';
      host.replaceChildren(node);
      const ed = monaco.editor.create(node, { ...options, model, automaticLayout: false });
      onCreate(ed);
      k = { key, node, ed, host };
      kept.push(k);
    }
  } else if (k.node.parentElement !== host) {
    place(k, host);
    k.ed.updateOptions(options);
  }
  k.host = host;
  touch(k);
  k.ed.layout();
  return k.ed;
}

function place(k: Kept, host: HTMLElement) {
  for (const other of kept) if (other.host === host && other !== k) other.host = null;
  k.node.parentElement?.removeChild(k.node);
  host.replaceChildren(k.node);
  k.host = host;
}

/** Takes the editor off the page; it stays kept with its text and view. */
export function hideKept(ed: editor.IStandaloneCodeEditor, host: HTMLElement) {
  const k = kept.find((x) => x.ed === ed);
  if (!k || k.host !== host) return;
  k.node.parentElement?.removeChild(k.node);
  k.host = null;
}

/** Lays out the editor shown in `host` again after the host changed size. */
export function layoutShown(host: HTMLElement) {
  kept.find((x) => x.host === host)?.ed.layout();
}
