// The stores and flows, reachable from the browser tests' build only (vite build --mode e2e).
import { loader } from '@monaco-editor/react';
import { downloadJson } from './formats/download';
import { exportCollectionV21 } from './formats/postman';
import { importCollectionV21, importOpenApi } from './send/engineImport';
import { executeActiveTab } from './send/pipeline';
import { storeWorkspaceBackup } from './send/workspaceBackup';
import { connectionReady, tokenWritesSettled, useConnectionStore } from './stores/ConnectionStore';
import { useDialogStore } from './stores/DialogStore';
import { useEnvironmentStore } from './stores/EnvironmentStore';
import { useHistoryStore } from './stores/HistoryStore';
import { useSettingsStore } from './stores/SettingsStore';
import { useSyncStore } from './stores/SyncStore';
import { useTabStore } from './stores/TabStore';
import { loadScriptRuntime, runPreRequestScript, runTestScript } from './scripting/runtime';
import { runPreRequestScriptOffPage, runTestScriptOffPage } from './scripting/scriptHost';
import { useThemeStore } from './stores/ThemeStore';
import { useWorkspaceStore } from './stores/WorkspaceStore';

Object.defineProperty(window, '__ombrix', {
  value: Object.freeze({
    connection: useConnectionStore,
    connectionReady,
    tokenWritesSettled,
    dialogs: useDialogStore,
    environment: useEnvironmentStore,
    history: useHistoryStore,
    settings: useSettingsStore,
    sync: useSyncStore,
    tabs: useTabStore,
    theme: useThemeStore,
    workspace: useWorkspaceStore,
    send: executeActiveTab,
    loadMonaco: () => loader.init(),
    scripts: Object.freeze({
      inPage: { loadScriptRuntime, runTestScript, runPreRequestScript },
      onThread: { runTestScriptOffPage, runPreRequestScriptOffPage },
    }),
    files: Object.freeze({ exportCollectionV21, buildWorkspaceBackup: storeWorkspaceBackup, downloadJson, importCollectionV21, importOpenApi }),
  }),
});
