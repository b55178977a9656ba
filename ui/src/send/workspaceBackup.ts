// The full workspace backup, from the stores as the engine last gave them.
import { downloadJson } from '../formats/download';
import { buildWorkspaceBackup, type BackupSource } from '../formats/postman';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useSettingsStore } from '../stores/SettingsStore';
import { fullRequests, useWorkspaceStore } from '../stores/WorkspaceStore';

export const storeBackupSource = (): BackupSource => ({
  collections: useWorkspaceStore.getState().collections,
  requests: useWorkspaceStore.getState().requests,
  environments: useEnvironmentStore.getState().environments,
  globalSettings: { ...useSettingsStore.getState().settings },
});

/** The backup of the stores as they stand. */
export const storeWorkspaceBackup = (now: Date = new Date()) => buildWorkspaceBackup(storeBackupSource(), now);

/**
 * Downloads the full workspace backup as "ombrix_full_backup_" + the time in ms + ".json", with
 * every request read in full first (the list may lack bodies).
 */
export async function downloadWorkspaceBackup(): Promise<void> {
  const now = new Date();
  const source = storeBackupSource();
  source.requests = await fullRequests(source.requests);
  downloadJson(`ombrix_full_backup_${now.getTime()}.json`, buildWorkspaceBackup(source, now));
}
