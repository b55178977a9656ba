// Pure pieces of the settings dialog: the shortcut list and how its number fields read.

export interface ShortcutItem {
  label: string;
  keys: string[];
  winKeys: string[];
}

export interface ShortcutGroup {
  title: string;
  items: ShortcutItem[];
}

export const ShortcutTable: readonly ShortcutGroup[] = [
  {
    title: 'Request & Execution',
    items: [
      { label: 'Send Active Request', keys: ['⌘', 'Enter'], winKeys: ['Ctrl', 'Enter'] },
      { label: 'Save Active Request', keys: ['⌘', 'S'], winKeys: ['Ctrl', 'S'] },
      { label: 'New Request Tab', keys: ['⌘', 'T'], winKeys: ['Ctrl', 'T'] },
      { label: 'Close Active Tab', keys: ['⌘', 'W'], winKeys: ['Ctrl', 'W'] },
    ],
  },
  {
    title: 'Interface & Navigation',
    items: [
      { label: 'Toggle Sidebar', keys: ['⌘', 'B'], winKeys: ['Ctrl', 'B'] },
      { label: 'Search / Command Palette', keys: ['⌘', 'K'], winKeys: ['Ctrl', 'K'] },
      { label: 'Close Modal / Dialog', keys: ['Esc'], winKeys: ['Esc'] },
    ],
  },
];

export const isMacPlatform = (platform: string) => /Mac|iPod|iPhone|iPad/.test(platform);

/** The timeout field: emptied stores 0, anything else the number typed. */
export function readTimeoutField(text: string): number {
  if (text.trim() === '') return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

/** The size field: emptied stores 50; no clamping, the bounds are hints only. */
export function readSizeField(text: string): number {
  if (text.trim() === '') return 50;
  const n = Number(text);
  return Number.isFinite(n) ? n : 50;
}

/** What the size field shows: 50 while the stored value is 0 or missing. */
export function sizeFieldValue(stored: unknown): number {
  return typeof stored === 'number' && stored !== 0 && Number.isFinite(stored) ? stored : 50;
}

/** File name of one exported collection: runs of white space become one "_". */
export const collectionFileName = (name: string) => `${name.replace(/\s+/g, '_')}.postman_collection.json`;
