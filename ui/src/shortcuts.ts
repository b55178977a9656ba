import { isWebSocketRequest } from './layout';
import { executeActiveTab } from './send/pipeline';
import { useDialogStore } from './stores/DialogStore';
import { useTabStore } from './stores/TabStore';

/** One window-wide key binding; every binding needs Control or Command. */
export interface Shortcut {
  keys: readonly string[];
  /** true: Shift must be held; false: Shift must not be held; absent: either. */
  shift?: boolean;
  /** The binding applies only while this holds; otherwise the key keeps its default. */
  when?: () => boolean;
  run: () => void;
}

const tabs = () => useTabStore.getState();
const activeTab = () => tabs().tabs.find((t) => t.id === tabs().activeTabId);

export const SHORTCUTS: readonly Shortcut[] = [
  {
    keys: ['Enter'],
    // A WebSocket session keeps the press for its own compose box.
    when: () => {
      const t = activeTab();
      return !(t && isWebSocketRequest(t.request?.method ?? t.method, t.request?.url));
    },
    run: () => void executeActiveTab(),
  },
  { keys: ['s', 'S'], shift: true, run: () => void tabs().saveActiveTab(true) },
  { keys: ['s', 'S'], shift: false, run: () => void tabs().saveActiveTab() },
  { keys: ['t'], run: () => tabs().createNewTab() },
  {
    keys: ['w'],
    run: () => {
      const id = tabs().activeTabId;
      if (id) tabs().closeTab(id);
    },
  },
];

/**
 * The binding of a key press, if any. While a dialog is open none applies: the press belongs to
 * the dialog (its own keys still work), and nothing behind it is saved, sent or replaced.
 */
export function findShortcut(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): Shortcut | undefined {
  if (!(e.ctrlKey || e.metaKey)) return undefined;
  if (useDialogStore.getState().openDialog !== null) return undefined;
  return SHORTCUTS.find((s) => s.keys.includes(e.key) && (s.shift === undefined || s.shift === e.shiftKey) && (!s.when || s.when()));
}

// A press seen by a code editor and then by the window runs its action once.
const handled = new WeakSet<KeyboardEvent>();

/** Runs the binding of a key press, at most once per event; true when one ran. */
export function handleShortcutKey(e: KeyboardEvent): boolean {
  if (handled.has(e)) return false;
  const s = findShortcut(e);
  if (!s) return false;
  handled.add(e);
  e.preventDefault();
  s.run();
  return true;
}
