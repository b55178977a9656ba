// Page storage access that never throws: where storage is missing or refuses, reads give
// nothing and writes are dropped (the caller may learn of the failure through the result).

function store(): Storage | undefined {
  try {
    return typeof localStorage !== 'undefined' && localStorage ? localStorage : undefined;
  } catch {
    return undefined;
  }
}

export function readText(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Returns the failure, if any, so that callers that must report it can. */
export function writeText(key: string, value: string): unknown {
  const s = store();
  if (!s) return new Error('page storage is not available');
  try {
    s.setItem(key, value);
    return undefined;
  } catch (err) {
    return err ?? new Error('page storage write failed');
  }
}

export function removeKey(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // nothing to do: the key stays or never existed
  }
}

/** Parsed JSON, or `undefined` when absent or not JSON. */
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown): unknown {
  return writeText(key, JSON.stringify(value));
}

export const KEYS = {
  mode: 'ombrix_mode',
  serverUrl: 'ombrix_server_url',
  authToken: 'ombrix_auth_token',
  userEmail: 'ombrix_user_email',
  userName: 'ombrix_user_name',
  globalVariables: 'ombrix_global_variables',
  globalSettings: 'ombrix_global_settings',
  themeConfig: 'ombrix_theme_config',
  theme: 'ombrix_theme',
  openFolders: 'ombrix_open_folders',
  sidebarWidth: 'ombrix_sidebar_width',
  editorSplitPct: 'ombrix_editor_split_pct',
  onboarded: 'ombrix_onboarded',
} as const;
