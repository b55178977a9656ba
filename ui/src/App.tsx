import { useEffect, useMemo, useRef } from 'react';
import { FromFirstUse, lazyPart } from './components/lazyPart';
// Saving is a first-screen action (Ctrl+S): its dialog is drawn at once.
import { SaveRequestDialog } from './dialogs/SaveRequestDialog';
import { handleShortcutKey } from './shortcuts';
import { sendStoredSyncConfig, sendStoredSyncConfigAtStart, syncConfigSettled } from './dialogs/account';
import { connectionReady, useConnectionStore } from './stores/ConnectionStore';
import { onEngineBack, onEngineRestart } from './api/EngineStatusStore';
import { useHistoryStore } from './stores/HistoryStore';
import { closeDialog, openDialog, useDialogStore } from './stores/DialogStore';
import { useEnvironmentStore } from './stores/EnvironmentStore';
import { KEYS, readText } from './stores/storage';
import { useSyncStore } from './stores/SyncStore';
import { isCollectionTab, useTabStore } from './stores/TabStore';
import { requestsInTree, useWorkspaceStore } from './stores/WorkspaceStore';
import { AppHeader } from './views/AppHeader';
import { Divider } from './views/Divider';
import { RemoteChangesBanner, StatusStrips } from './views/RemoteChangesBanner';
import { RequestEditor } from './views/RequestEditor';
import { ResponseViewer } from './views/ResponseViewer';
import { Sidebar } from './views/Sidebar';
import { TabBar } from './views/TabBar';
import { useDividerDrag } from './views/useDividerDrag';

// What the first screen does not show is loaded when it is first opened.
const CodeSnippetDialog = lazyPart(() => import('./dialogs/CodeSnippetDialog').then((m) => m.CodeSnippetDialog));
const CollectionAccessDialog = lazyPart(() => import('./dialogs/CollectionAccessDialog').then((m) => m.CollectionAccessDialog));
const CollectionRunner = lazyPart(() => import('./dialogs/CollectionRunner').then((m) => m.CollectionRunner));
const CookieManager = lazyPart(() => import('./dialogs/CookieManager').then((m) => m.CookieManager));
const EnvironmentManager = lazyPart(() => import('./dialogs/EnvironmentManager').then((m) => m.EnvironmentManager));
const ExtractVariableDialog = lazyPart(() => import('./dialogs/ExtractVariableDialog').then((m) => m.ExtractVariableDialog));
const ImportDialog = lazyPart(() => import('./dialogs/ImportDialog').then((m) => m.ImportDialog));
const MockServerManager = lazyPart(() => import('./dialogs/MockServerManager').then((m) => m.MockServerManager));
const OnboardingWizard = lazyPart(() => import('./dialogs/OnboardingWizard').then((m) => m.OnboardingWizard));
const SaveExampleDialog = lazyPart(() => import('./dialogs/SaveExampleDialog').then((m) => m.SaveExampleDialog));
const SaveToCollectionDialog = lazyPart(() => import('./dialogs/SaveToCollectionDialog').then((m) => m.SaveToCollectionDialog));
const SettingsDialog = lazyPart(() => import('./dialogs/SettingsDialog').then((m) => m.SettingsDialog));
const SyncConflictDialog = lazyPart(() => import('./dialogs/SyncConflictDialog').then((m) => m.SyncConflictDialog));
const CollectionOverview = lazyPart(() => import('./views/CollectionOverview').then((m) => m.CollectionOverview));

export const REMOTE_CHECK_INTERVAL_MS = 30_000;

const openEnvironments = (envId?: string) => openDialog({ name: 'environments', envId: envId ?? null });
const openMockServers = (collectionId?: string) => openDialog({ name: 'mockServers', collectionId: collectionId ?? null });
const closeCodeSnippet = () => closeDialog('codeSnippet');

export function App() {
  const open = useDialogStore((s) => s.openDialog);
  const mode = useConnectionStore((s) => s.mode);
  const collections = useWorkspaceStore((s) => s.collections);
  const conflictCount = useSyncStore((s) => s.conflicts.length);
  const conflictRound = useSyncStore((s) => s.conflictRound);
  // The layout reads the active tab only while a dialog that needs it is open: a keystroke in
  // the tab's request would otherwise draw the whole page again.
  const tabDialog = open?.name === 'codeSnippet' || open?.name === 'saveExample' || open?.name === 'extractVariable';
  const activeTab = useTabStore((s) => (tabDialog ? s.tabs.find((t) => t.id === s.activeTabId) : undefined));
  const shownCollectionId = useTabStore((s) => {
    const t = s.tabs.find((x) => x.id === s.activeTabId);
    return t && isCollectionTab(t) ? t.collectionId : undefined;
  });
  const { sidebarWidth, editorPct, dragging, sidebarBox, editorPane, editorRow, startDrag, resetSidebar, resetEditor } = useDividerDrag();

  // First load: once, no retry; an empty tab opens whatever the answer.
  useEffect(() => {
    if (readText(KEYS.onboarded) !== 'true') openDialog({ name: 'onboarding' });
    void useWorkspaceStore
      .getState()
      .loadData()
      .finally(() => {
        if (useTabStore.getState().tabs.length === 0) useTabStore.getState().createNewTab();
      });
    void useEnvironmentStore.getState().loadEnvironments();
    // The engine may have restarted since the page stored its configuration.
    void sendStoredSyncConfigAtStart(connectionReady).catch((err) => console.error('Failed to send the sync configuration:', err));
    // Back after a lost connection, or started again unseen (another instance id): it has
    // forgotten the configuration, so it is sent again before the remote check asks.
    let resuming = false;
    const resume = () => {
      if (resuming) return;
      resuming = true;
      void sendStoredSyncConfig()
        .catch((err) => console.error('Failed to send the sync configuration:', err))
        .then(() => {
          if (useConnectionStore.getState().mode !== 'local') return useSyncStore.getState().checkRemote();
        })
        .finally(() => (resuming = false));
      void useWorkspaceStore.getState().loadData();
      void useEnvironmentStore.getState().loadEnvironments();
      void useHistoryStore.getState().loadHistory();
    };
    const offBack = onEngineBack(resume);
    const offRestart = onEngineRestart(resume);
    return () => {
      offBack();
      offRestart();
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleShortcutKey(e);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    const sync = useSyncStore.getState();
    if (mode === 'local') {
      sync.disconnectRealtime();
      return;
    }
    sync.connectRealtime();
    // The first check waits for the configuration on its way (at start, or of this very mode pick).
    let live = true;
    void syncConfigSettled().then(() => {
      if (live) void useSyncStore.getState().checkRemote();
    });
    const timer = setInterval(() => void useSyncStore.getState().checkRemote(), REMOTE_CHECK_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
      useSyncStore.getState().disconnectRealtime();
    };
  }, [mode]);

  // Conflicts that arrive while the first-run wizard is open wait until it is finished.
  const onboarding = open?.name === 'onboarding';
  const conflictsWaiting = useRef(false);
  useEffect(() => {
    if (conflictCount === 0) return;
    if (useDialogStore.getState().openDialog?.name === 'onboarding') conflictsWaiting.current = true;
    else openDialog({ name: 'syncConflicts' });
  }, [conflictCount, conflictRound]);
  useEffect(() => {
    if (onboarding || !conflictsWaiting.current) return;
    conflictsWaiting.current = false;
    if (useSyncStore.getState().conflicts.length > 0) openDialog({ name: 'syncConflicts' });
  }, [onboarding]);

  const showCollection = !!shownCollectionId;
  const runner = open?.name === 'collectionRunner' ? open.collection : null;
  // Read from the stores, so that a request added or moved while the runner is open shows.
  const requests = useWorkspaceStore((s) => s.requests);
  const runnerRequests = useMemo(() => (runner ? requestsInTree(collections, requests, runner.id) : []), [runner, collections, requests]);

  return (
    <div className="flex h-full w-full flex-col bg-canvas text-content-primary" data-testid="app">
      <AppHeader
        onOpenSettings={() => openDialog({ name: 'settings' })}
        onOpenEnvironments={() => openEnvironments()}
        onOpenImport={() => openDialog({ name: 'import' })}
        onOpenCookies={() => openDialog({ name: 'cookies' })}
        onOpenMockServers={() => openMockServers()}
      />
      <RemoteChangesBanner />
      <StatusStrips />
      <div className="flex min-h-0 flex-1">
        <div
          ref={sidebarBox}
          className="shrink-0 overflow-hidden border-r border-border bg-surface"
          style={{ width: `${sidebarWidth}px` }}
          data-testid="sidebar-box"
        >
          <Sidebar onOpenEnvironments={openEnvironments} onOpenMockServer={openMockServers} />
        </div>
        <Divider
          title="Drag to resize sidebar (double-click to reset)"
          testId="sidebar-divider"
          active={dragging === 'sidebar'}
          onMouseDown={startDrag('sidebar')}
          onDoubleClick={resetSidebar}
        />
        <div className="flex min-w-0 flex-1 flex-col">
          <TabBar />
          {showCollection ? (
            <div className="min-h-0 flex-1 overflow-auto">
              <CollectionOverview collectionId={shownCollectionId!} />
            </div>
          ) : (
            <div ref={editorRow} className="flex min-h-0 flex-1" data-testid="editor-row">
              <div ref={editorPane} className="editor-pane min-w-[280px] overflow-hidden" style={{ width: `${editorPct}%` }} data-testid="editor-pane">
                <RequestEditor />
              </div>
              <Divider
                title="Drag to resize editor & response (double-click to reset)"
                testId="editor-divider"
                active={dragging === 'editor'}
                onMouseDown={startDrag('editor')}
                onDoubleClick={resetEditor}
              />
              <div className="min-w-[280px] flex-1 overflow-hidden">
                <ResponseViewer />
              </div>
            </div>
          )}
        </div>
      </div>
      {dragging && <div className="fixed inset-0 z-[100] cursor-col-resize" data-testid="drag-cover" />}

      <FromFirstUse when={open?.name === 'settings'}>
        <SettingsDialog
          isOpen={open?.name === 'settings'}
          onClose={() => closeDialog('settings')}
          onOpenOnboarding={() => openDialog({ name: 'onboarding' })}
        />
      </FromFirstUse>
      <FromFirstUse when={open?.name === 'environments'}>
        <EnvironmentManager
          isOpen={open?.name === 'environments'}
          onClose={() => closeDialog('environments')}
          initialEnvId={open?.name === 'environments' ? open.envId : null}
        />
      </FromFirstUse>
      <FromFirstUse when={open?.name === 'import'}>
        <ImportDialog isOpen={open?.name === 'import'} onClose={() => closeDialog('import')} />
      </FromFirstUse>
      <FromFirstUse when={open?.name === 'codeSnippet'}>
        <CodeSnippetDialog isOpen={open?.name === 'codeSnippet'} onClose={closeCodeSnippet} request={activeTab?.request} />
      </FromFirstUse>
      <FromFirstUse when={open?.name === 'cookies'}>
        <CookieManager isOpen={open?.name === 'cookies'} onClose={() => closeDialog('cookies')} />
      </FromFirstUse>
      <FromFirstUse when={open?.name === 'mockServers'}>
        <MockServerManager
          isOpen={open?.name === 'mockServers'}
          onClose={() => closeDialog('mockServers')}
          collections={collections}
          preselectedCollectionId={open?.name === 'mockServers' ? open.collectionId : null}
        />
      </FromFirstUse>
      <FromFirstUse when={open?.name === 'onboarding'}>
        <OnboardingWizard isOpen={open?.name === 'onboarding'} onComplete={() => closeDialog('onboarding')} />
      </FromFirstUse>
      <FromFirstUse when={open?.name === 'syncConflicts'}>
        <SyncConflictDialog isOpen={open?.name === 'syncConflicts'} onClose={() => closeDialog('syncConflicts')} />
      </FromFirstUse>
      <SaveRequestDialog />
      <FromFirstUse when={open?.name === 'saveExample'}>
        <SaveExampleDialog
          isOpen={open?.name === 'saveExample'}
          onClose={() => closeDialog('saveExample')}
          request={activeTab?.request}
          response={activeTab?.response}
        />
      </FromFirstUse>
      <FromFirstUse when={open?.name === 'extractVariable'}>
        <ExtractVariableDialog
          isOpen={open?.name === 'extractVariable'}
          onClose={() => closeDialog('extractVariable')}
          request={activeTab?.request}
          response={activeTab?.response}
        />
      </FromFirstUse>
      <FromFirstUse when={open?.name === 'saveToCollection'}>
        <SaveToCollectionDialog
          isOpen={open?.name === 'saveToCollection'}
          onClose={() => closeDialog('saveToCollection')}
          historyItem={open?.name === 'saveToCollection' ? open.historyItem : null}
        />
      </FromFirstUse>
      <FromFirstUse when={open?.name === 'collectionAccess'}>
        <CollectionAccessDialog collection={open?.name === 'collectionAccess' ? open.collection : null} onClose={() => closeDialog('collectionAccess')} />
      </FromFirstUse>
      <FromFirstUse when={!!runner}>
        <CollectionRunner
          isOpen={!!runner}
          onClose={() => useWorkspaceStore.getState().setRunningCollection(null)}
          collection={runner}
          requests={runnerRequests}
        />
      </FromFirstUse>
    </div>
  );
}
