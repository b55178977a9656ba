import type { StoreApi, UseBoundStore } from 'zustand';
import type { TabState } from '../stores/TabStore';

// The send pipeline (pre-request script, variables, execute, test script, chaining) lands
// with its own change; until then a send does nothing but say so on the console.
export async function executeActiveTab(store: UseBoundStore<StoreApi<TabState>>): Promise<void> {
  const { activeTabId } = store.getState();
  console.warn('[Ombrix] Sending is not available in this build yet; tab', activeTabId);
}
