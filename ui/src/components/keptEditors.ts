import type { Monaco } from '@monaco-editor/react';
import type { editor } from 'monaco-editor';

/**
 * Read-only editors kept by text key, each with its own model, the one shown last at the end.
 * Showing a kept text again only puts its editor back on the page: Monaco builds a view of
 * every line (wrapping included) whenever a model is set, which on a big answer is the pause.
 */
export const KEPT_EDITORS = 3;
// A big text's editor holds tens of MB: only one of them is kept, the one shown last, so ten
// tabs of big answers do not each hold an editor (a switch back to one builds its view again).
const KEPT_LARGE_EDITORS = 1;

interface Kept {
  key: string;
  node: HTMLDivElement;
  ed: editor.IStandaloneCodeEditor;
  host: HTMLElement | null;
  large: boolean;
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
export function modelLanguage(monaco: Monaco, language: string, large: boolean): string {
  if (language !== 'json' || !large) return language;
  registerJsonView(monaco);
  return JSON_VIEW_LANGUAGE;
}

const NO_BRACKET_COLOURS = { enabled: false, independentColorPoolPerBracketType: false };

// Bracket colours are a model option that every editor's options set for all models at once
// (the last editor to set them wins), and colouring parses the whole text: a big one keeps
// them off whatever the other editors say.
function keepBracketColoursOff(model: editor.ITextModel) {
  const off = () => {
    if (model.getOptions().bracketPairColorizationOptions.enabled) model.updateOptions({ bracketColorizationOptions: NO_BRACKET_COLOURS });
  };
  off();
  model.onDidChangeOptions(off);
}

export interface ShowKept {
  monaco: Monaco;
  host: HTMLElement;
  key: string;
  /** The text and language of the model, read only when no model has this key yet. */
  text: string;
  language: string;
  /** A big text: coloured without costly extras. */
  large: boolean;
  options: editor.IEditorOptions & editor.IGlobalEditorOptions;
  onCreate: (ed: editor.IStandaloneCodeEditor) => void;
}

/** The first part of a text put in the model, in characters, cut after a line end. */
export const FIRST_PART_CHARS = 32 * 1024;
// Each part costs the editor time for its own lines and for all the lines already in, so the
// parts grow with the text (few of them), up to a size whose view is still quick to build.
const LAST_PART_CHARS = 1024 * 1024;

function cutAfter(text: string, from: number, chars: number): number {
  if (text.length - from <= chars) return text.length;
  const nl = text.indexOf('\n', from + chars);
  return nl < 0 ? text.length : nl + 1;
}

// The editor builds the view of every line it is given in one go: a big text goes in part by
// part, one part a frame, so the first lines show at once and the page keeps drawing meanwhile.
// The model's node says aria-busy until the whole text is in.
const filling = new Set<string>();

function markBusy(key: string) {
  kept.find((x) => x.key === key)?.node.setAttribute('aria-busy', String(filling.has(key)));
}

function makeModel(monaco: Monaco, key: string, text: string, language: string, large: boolean): editor.ITextModel {
  let at = cutAfter(text, 0, FIRST_PART_CHARS);
  const model = monaco.editor.createModel(at === text.length ? text : text.slice(0, at), modelLanguage(monaco, language, large), monaco.Uri.parse(key));
  if (large) keepBracketColoursOff(model);
  if (at === text.length) return model;
  filling.add(key);
  const step = () => {
    if (model.isDisposed()) {
      filling.delete(key);
      return;
    }
    const to = cutAfter(text, at, Math.min(Math.max(FIRST_PART_CHARS, at / 2), LAST_PART_CHARS));
    const line = model.getLineCount();
    const column = model.getLineMaxColumn(line);
    model.applyEdits([{ range: new monaco.Range(line, column, line, column), text: text.slice(at, to) }]);
    at = to;
    if (at < text.length) {
      requestAnimationFrame(() => setTimeout(step, 0));
    } else {
      filling.delete(key);
      markBusy(key);
    }
  };
  requestAnimationFrame(() => setTimeout(step, 0));
  return model;
}

function touch(k: Kept) {
  kept.splice(kept.indexOf(k), 1);
  kept.push(k);
}

/** Puts the editor of `key` into `host`, making or taking one when no editor holds that text. */
export function showKept({ monaco, host, key, text, language, large, options, onCreate }: ShowKept): editor.IStandaloneCodeEditor {
  let k = kept.find((x) => x.key === key);
  if (!k) {
    const model = monaco.editor.getModel(monaco.Uri.parse(key)) ?? makeModel(monaco, key, text, language, large);
    // The editor shown longest ago and not on the page elsewhere gives up its text.
    const reusable = (x: Kept) => !x.host || x.host === host;
    let free = large && kept.filter((x) => x.large).length >= KEPT_LARGE_EDITORS ? kept.find((x) => x.large && reusable(x)) : undefined;
    if (!free && kept.length >= KEPT_EDITORS) free = kept.find(reusable);
    if (free) {
      const old = free.ed.getModel();
      // Options first, with no model, so the new text's view is built once with them.
      free.ed.setModel(null);
      old?.dispose();
      if (free.node.parentElement !== host) place(free, host);
      free.ed.updateOptions(options);
      free.ed.layout(hostSizes.get(host), true);
      free.ed.setModel(model);
      free.key = key;
      free.large = large;
      k = free;
    } else {
      const node = document.createElement('div');
      node.style.width = '100%';
      node.style.height = '100%';
      for (const other of kept) if (other.host === host) other.host = null;
      host.replaceChildren(node);
      const ed = monaco.editor.create(node, { ...options, model, automaticLayout: false, dimension: hostSizes.get(host) });
      onCreate(ed);
      k = { key, node, ed, host, large };
      kept.push(k);
    }
  } else if (k.node.parentElement !== host) {
    place(k, host);
    k.ed.updateOptions(options);
  }
  k.host = host;
  touch(k);
  markBusy(key);
  // A known size costs no measuring, and is no change at all when the host kept its size; the
  // editor draws at its next frame, not now, so nothing here waits on the page's layout.
  k.ed.layout(hostSizes.get(host), true);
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

const hostSizes = new WeakMap<HTMLElement, { width: number; height: number }>();

/** Lays out the editor shown in `host` again after the host changed size. */
export function layoutShown(host: HTMLElement, size: { width: number; height: number }) {
  hostSizes.set(host, size);
  kept.find((x) => x.host === host)?.ed.layout(size);
}
