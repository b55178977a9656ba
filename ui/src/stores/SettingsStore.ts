import { create } from 'zustand';
import { KEYS, readJson, writeJson } from './storage';

export interface ExecutionSettings {
  ssl_verification: boolean;
  follow_redirects: boolean;
  follow_auth_header: boolean;
  follow_original_method: boolean;
  timeout_ms: number;
  max_response_size_mb: number;
  encode_url_automatically: boolean;
  editor_font_size: number;
  trim_body_values: boolean;
  disable_cookie_jar?: boolean;
  [key: string]: unknown;
}

export const defaultExecutionSettings: Readonly<ExecutionSettings> = Object.freeze({
  ssl_verification: true,
  follow_redirects: true,
  follow_auth_header: false,
  follow_original_method: false,
  timeout_ms: 0,
  max_response_size_mb: 50,
  encode_url_automatically: true,
  editor_font_size: 12,
  trim_body_values: false,
});

export interface SettingsState {
  settings: ExecutionSettings;
  updateSetting: (key: string, value: unknown) => void;
  resetSettings: () => void;
}

function loadSettings(): ExecutionSettings {
  const stored = readJson(KEYS.globalSettings);
  const over = stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  return { ...defaultExecutionSettings, ...(over as Record<string, unknown>) };
}

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  settings: loadSettings(),
  updateSetting: (key, value) => {
    const settings = { ...get().settings, [key]: value };
    const failure = writeJson(KEYS.globalSettings, settings);
    if (failure !== undefined) console.error('Failed to save settings to localStorage', failure);
    set({ settings });
  },
  resetSettings: () => {
    writeJson(KEYS.globalSettings, defaultExecutionSettings);
    set({ settings: { ...defaultExecutionSettings } });
  },
}));
