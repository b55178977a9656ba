import { loader } from '@monaco-editor/react';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { configureMonaco } from './components/monacoSetup';
import { installGlobalErrorHandler } from './components/errorPage';
import { ErrorBoundary } from './ErrorBoundary';
import { downloadJson } from './formats/download';
import { importOpenApi } from './formats/openapi';
import { buildWorkspaceBackup, exportCollectionV21, importCollectionV21 } from './formats/postman';
import { executeActiveTab } from './send/pipeline';
import './index.css';
import { connectionReady, tokenWritesSettled, useConnectionStore } from './stores/ConnectionStore';
import { useDialogStore } from './stores/DialogStore';
import { useEnvironmentStore } from './stores/EnvironmentStore';
import { useHistoryStore } from './stores/HistoryStore';
import { useSettingsStore } from './stores/SettingsStore';
import { useSyncStore } from './stores/SyncStore';
import { useTabStore } from './stores/TabStore';
import { useThemeStore } from './stores/ThemeStore';
import { useWorkspaceStore } from './stores/WorkspaceStore';

console.info('[Ombrix] UI script loaded');
installGlobalErrorHandler();
configureMonaco();

// The stores, reachable from the page's console and its browser tests.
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
    files: Object.freeze({ exportCollectionV21, buildWorkspaceBackup, downloadJson, importCollectionV21, importOpenApi }),
  }),
});

const rootEl = document.getElementById('root');
if (!rootEl) {
  console.error('[Ombrix] Root element #root not found!');
} else {
  createRoot(rootEl).render(
    <StrictMode>
      <ErrorBoundary>
        <App />
      </ErrorBoundary>
    </StrictMode>,
  );
}
