import { useTabStore } from '../stores/TabStore';
import { useWorkspaceStore } from '../stores/WorkspaceStore';
import { queueRequestSave } from './saveQueue';

// The newest change per tab; only its caller reloads the workspace once the queue has stored it.
const latest = new Map<string, number>();
let counter = 0;

const neverSaved = (tabId: string, requestId: string | undefined, savedId: string) =>
  !requestId || !savedId || tabId.startsWith('temp-') || tabId.startsWith('hist-');

/**
 * Writes a request's new `settings` into the active tab and stores the whole working copy.
 * Saves go through the tab's save queue, so a change made on every keystroke can never be
 * overtaken by an older copy. A request never saved opens the save dialog instead, and the
 * change stays in the working copy. Rejects when the engine refuses the save.
 */
export async function saveActiveSettings(settings: string): Promise<void> {
  const store = useTabStore.getState();
  store.updateActiveField('settings', settings);
  const { tabs, activeTabId } = useTabStore.getState();
  const tab = tabs.find((t) => t.id === activeTabId);
  if (!tab || tab.type === 'collection' || !tab.request) return;
  if (neverSaved(tab.id, tab.requestId, tab.request.id)) {
    await useTabStore.getState().saveActiveTab();
    return;
  }
  const mine = ++counter;
  latest.set(tab.id, mine);
  await queueRequestSave(tab.id, tab.request);
  if (latest.get(tab.id) !== mine) return;
  latest.delete(tab.id);
  await useWorkspaceStore.getState().loadData();
}

/** The same, for panels whose failures are only logged. */
export function saveActiveSettingsLogged(settings: string): Promise<void> {
  return saveActiveSettings(settings).catch((err: unknown) => console.error('Failed to save tab:', err));
}
