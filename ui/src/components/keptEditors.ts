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
  /** Holds a small text, which the next small text replaces in the same model. */
  small: boolean;
}

/**
 * A text up to this size replaces the text of a shown small one in its model: setting a new
 * model builds the editor's whole view model again, which is most of what a small send costs.
 */
export const REUSED_MODEL_CHARS = 64 * 1024;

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

/**
 * The language a model of this text gets: JSON is coloured without the JSON worker, whose
 * checks and copies of the text a read-only answer does not need; folding follows the indent.
 * An editable text keeps the checks until it is large (`large` false).
 */
export function modelLanguage(monaco: Monaco, language: string, large = true): string {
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
  /** Only the first part of the text; its whole comes through `growKept`. */
  partial?: boolean;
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
// A partial text (the first screen of an answer still being formatted) waits for its whole.
// The model's node says aria-busy until the whole text is in.
const filling = new Set<string>();

interface Fill {
  model: editor.ITextModel;
  text: string;
  at: number;
  partial: boolean;
  scheduled: boolean;
}

const fills = new Map<string, Fill>();

function markBusy(key: string) {
  kept.find((x) => x.key === key)?.node.setAttribute('aria-busy', String(filling.has(key)));
}

function settle(key: string) {
  fills.delete(key);
  filling.delete(key);
  markBusy(key);
}

function schedule(monaco: Monaco, key: string, f: Fill) {
  if (f.scheduled) return;
  f.scheduled = true;
  requestAnimationFrame(() =>
    setTimeout(() => {
      f.scheduled = false;
      step(monaco, key, f);
    }, 0),
  );
}

function step(monaco: Monaco, key: string, f: Fill) {
  if (fills.get(key) !== f) return;
  if (f.model.isDisposed()) {
    settle(key);
    return;
  }
  if (f.at < f.text.length) {
    const to = cutAfter(f.text, f.at, Math.min(Math.max(FIRST_PART_CHARS, f.at / 2), LAST_PART_CHARS));
    const line = f.model.getLineCount();
    const column = f.model.getLineMaxColumn(line);
    f.model.applyEdits([{ range: new monaco.Range(line, column, line, column), text: f.text.slice(f.at, to) }]);
    f.at = to;
  }
  if (f.at < f.text.length) schedule(monaco, key, f);
  else if (!f.partial) settle(key);
}

let smallModels = 0;

function makeModel(monaco: Monaco, key: string, text: string, language: string, large: boolean, partial: boolean): editor.ITextModel {
  const at = cutAfter(text, 0, FIRST_PART_CHARS);
  // A small text's model takes later small texts, so it is not named after its first one.
  const uri = !large && text.length <= REUSED_MODEL_CHARS ? `inmemory://small-response/${++smallModels}` : key;
  const model = monaco.editor.createModel(at === text.length ? text : text.slice(0, at), modelLanguage(monaco, language), monaco.Uri.parse(uri));
  if (large) keepBracketColoursOff(model);
  if (at === text.length && !partial) return model;
  const f: Fill = { model, text, at, partial, scheduled: false };
  fills.set(key, f);
  filling.add(key);
  model.onWillDispose(() => {
    if (fills.get(key) === f) settle(key);
  });
  if (at < text.length) schedule(monaco, key, f);
  return model;
}

/**
 * The whole text of a model that was made from its first part (`partial`): it goes in part by
 * part after what is there, or, when it does not begin with what is there, replaces it.
 */
export function growKept(monaco: Monaco, key: string, text: string, language: string, partial: boolean) {
  const f = fills.get(key);
  if (!f || f.model.isDisposed() || (text === f.text && partial === f.partial)) return;
  if (text.length < f.text.length || !text.startsWith(f.text)) {
    const lang = modelLanguage(monaco, language);
    if (f.model.getLanguageId() !== lang) monaco.editor.setModelLanguage(f.model, lang);
    f.at = cutAfter(text, 0, FIRST_PART_CHARS);
    f.model.setValue(text.slice(0, f.at));
  }
  f.text = text;
  f.partial = partial;
  if (f.at < f.text.length) schedule(monaco, key, f);
  else if (!partial) settle(key);
}

function touch(k: Kept) {
  kept.splice(kept.indexOf(k), 1);
  kept.push(k);
}

/** Puts the editor of `key` into `host`, making or taking one when no editor holds that text. */
export function showKept({ monaco, host, key, text, language, large, partial = false, options, onCreate }: ShowKept): editor.IStandaloneCodeEditor {
  let k = kept.find((x) => x.key === key);
  const small = !large && text.length <= REUSED_MODEL_CHARS;
  if (!k && small && !monaco.editor.getModel(monaco.Uri.parse(key))) {
    // The small text shown in this host (or in none) takes the new one in its own model.
    const same = kept.find((x) => x.small && x.host === host) ?? kept.find((x) => x.small && !x.host);
    const model = same?.ed.getModel();
    if (same && model && !filling.has(same.key)) {
      const lang = modelLanguage(monaco, language);
      if (model.getLanguageId() !== lang) monaco.editor.setModelLanguage(model, lang);
      model.setValue(text);
      if (same.node.parentElement !== host) place(same, host);
      same.ed.updateOptions(options);
      same.ed.setScrollPosition({ scrollTop: 0, scrollLeft: 0 }, 1);
      same.key = key;
      k = same;
    }
  }
  if (!k) {
    const model = monaco.editor.getModel(monaco.Uri.parse(key)) ?? makeModel(monaco, key, text, language, large, partial);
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
      free.small = small;
      k = free;
    } else {
      const node = document.createElement('div');
      node.style.width = '100%';
      node.style.height = '100%';
      for (const other of kept) if (other.host === host) other.host = null;
      host.replaceChildren(node);
      const ed = monaco.editor.create(node, { ...options, model, automaticLayout: false, dimension: hostSizes.get(host) });
      onCreate(ed);
      k = { key, node, ed, host, large, small };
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
  // A small text is drawn now, while the page waits for its next frame anyway, so that frame
  // only paints it.
  if (small) k.ed.render();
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
