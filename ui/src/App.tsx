import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { CollectionRunner } from './dialogs/CollectionRunner';
import { CookieManager } from './dialogs/CookieManager';
import { EnvironmentManager } from './dialogs/EnvironmentManager';
import { ImportDialog } from './dialogs/ImportDialog';
import { MockServerManager } from './dialogs/MockServerManager';
import { OnboardingWizard } from './dialogs/OnboardingWizard';
import { SaveRequestDialog } from './dialogs/SaveRequestDialog';
import { SettingsDialog } from './dialogs/SettingsDialog';
import { SyncConflictDialog } from './dialogs/SyncConflictDialog';
import {
  clamp,
  EDITOR_DEFAULT,
  EDITOR_MAX,
  EDITOR_MIN,
  isWebSocketRequest,
  readEditorPct,
  readSidebarWidth,
  SIDEBAR_DEFAULT,
  SIDEBAR_MAX,
  SIDEBAR_MIN,
} from './layout';
import { useConnectionStore } from './stores/ConnectionStore';
import { useEnvironmentStore } from './stores/EnvironmentStore';
import { KEYS, readText, writeText } from './stores/storage';
import { useSyncStore } from './stores/SyncStore';
import { isCollectionTab, useTabStore } from './stores/TabStore';
import { useWorkspaceStore } from './stores/WorkspaceStore';
import { AppHeader } from './views/AppHeader';
import { CollectionOverview } from './views/CollectionOverview';
import { Divider } from './views/Divider';
import { RemoteChangesBanner } from './views/RemoteChangesBanner';
import { RequestEditor } from './views/RequestEditor';
import { ResponseViewer } from './views/ResponseViewer';
import { Sidebar } from './views/Sidebar';
import { TabBar } from './views/TabBar';

export const REMOTE_CHECK_INTERVAL_MS = 30_000;

type DividerName = 'sidebar' | 'editor';

interface DragRecord {
  divider: DividerName | null;
  sidebarWidth: number;
  editorPct: number;
  frame: number | null;
}

export function App() {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [envManagerOpen, setEnvManagerOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [cookiesOpen, setCookiesOpen] = useState(false);
  const [mockOpen, setMockOpen] = useState(false);
  const [onboardingOpen, setOnboardingOpen] = useState(() => readText(KEYS.onboarded) !== 'true');
  const [conflictsOpen, setConflictsOpen] = useState(false);
  const [envManagerId, setEnvManagerId] = useState<string | null>(null);
  const [mockCollectionId, setMockCollectionId] = useState<string | null>(null);
  const [sidebarWidth, setSidebarWidth] = useState(readSidebarWidth);
  const [editorPct, setEditorPct] = useState(readEditorPct);
  const [dragging, setDragging] = useState<DividerName | null>(null);
  const drag = useRef<DragRecord>({ divider: null, sidebarWidth: SIDEBAR_DEFAULT, editorPct: EDITOR_DEFAULT, frame: null });
  const sidebarBox = useRef<HTMLDivElement>(null);
  const editorPane = useRef<HTMLDivElement>(null);
  const editorRow = useRef<HTMLDivElement>(null);

  const mode = useConnectionStore((s) => s.mode);
  const collections = useWorkspaceStore((s) => s.collections);
  const runningCollection = useWorkspaceStore((s) => s.runningCollection);
  const conflictCount = useSyncStore((s) => s.conflicts.length);
  const activeTab = useTabStore((s) => s.tabs.find((t) => t.id === s.activeTabId));

  // First load: once, no retry; an empty tab opens whatever the answer.
  useEffect(() => {
    void useWorkspaceStore
      .getState()
      .loadData()
      .finally(() => {
        if (useTabStore.getState().tabs.length === 0) useTabStore.getState().createNewTab();
      });
    void useEnvironmentStore.getState().loadEnvironments();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const tabs = useTabStore.getState();
      if (e.key === 'Enter') {
        // A WebSocket session keeps the press for its own compose box.
        const active = tabs.tabs.find((t) => t.id === tabs.activeTabId);
        if (active && isWebSocketRequest(active.request?.method ?? active.method, active.request?.url)) return;
        e.preventDefault();
        void tabs.executeActiveTab();
      } else if ((e.key === 's' || e.key === 'S') && e.shiftKey) {
        e.preventDefault();
        void tabs.saveActiveTab(true);
      } else if (e.key === 's' || e.key === 'S') {
        e.preventDefault();
        void tabs.saveActiveTab();
      } else if (e.key === 't') {
        e.preventDefault();
        tabs.createNewTab();
      } else if (e.key === 'w') {
        e.preventDefault();
        if (tabs.activeTabId) tabs.closeTab(tabs.activeTabId);
      }
    };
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
    void sync.checkRemote();
    const timer = setInterval(() => void useSyncStore.getState().checkRemote(), REMOTE_CHECK_INTERVAL_MS);
    return () => {
      clearInterval(timer);
      useSyncStore.getState().disconnectRealtime();
    };
  }, [mode]);

  useEffect(() => {
    if (conflictCount > 0) setConflictsOpen(true);
  }, [conflictCount]);

  const resetSidebar = useCallback(() => {
    setSidebarWidth(SIDEBAR_DEFAULT);
    if (sidebarBox.current) sidebarBox.current.style.width = `${SIDEBAR_DEFAULT}px`;
    writeText(KEYS.sidebarWidth, String(SIDEBAR_DEFAULT));
  }, []);
  const resetEditor = useCallback(() => {
    setEditorPct(EDITOR_DEFAULT);
    if (editorPane.current) editorPane.current.style.width = `${EDITOR_DEFAULT}%`;
    writeText(KEYS.editorSplitPct, String(EDITOR_DEFAULT));
  }, []);

  const startDrag = useCallback(
    (divider: DividerName) => (e: ReactMouseEvent) => {
      e.preventDefault();
      // The drag cover takes the first click's release, so the browser's double-click
      // never reaches the divider: the second press of a double-click resets instead.
      if (e.detail >= 2) {
        if (divider === 'sidebar') resetSidebar();
        else resetEditor();
        return;
      }
      drag.current.divider = divider;
      if (divider === 'sidebar') drag.current.sidebarWidth = sidebarWidth;
      else drag.current.editorPct = editorPct;
      setDragging(divider);
    },
    [sidebarWidth, editorPct, resetSidebar, resetEditor],
  );

  useEffect(() => {
    if (!dragging) return;
    const body = document.body;
    const prevCursor = body.style.cursor;
    const prevSelect = body.style.userSelect;
    body.style.cursor = 'col-resize';
    body.style.userSelect = 'none';
    const rec = drag.current;

    const paint = () => {
      rec.frame = null;
      if (rec.divider === 'sidebar' && sidebarBox.current) sidebarBox.current.style.width = `${rec.sidebarWidth}px`;
      if (rec.divider === 'editor' && editorPane.current) editorPane.current.style.width = `${rec.editorPct}%`;
    };
    const onMove = (e: MouseEvent) => {
      if (rec.divider === 'sidebar') {
        rec.sidebarWidth = clamp(e.clientX, SIDEBAR_MIN, SIDEBAR_MAX);
      } else if (rec.divider === 'editor') {
        const row = editorRow.current?.getBoundingClientRect();
        if (!row || row.width <= 0) return;
        rec.editorPct = clamp(((e.clientX - row.left) / row.width) * 100, EDITOR_MIN, EDITOR_MAX);
      }
      if (rec.frame === null) rec.frame = requestAnimationFrame(paint);
    };
    const onUp = () => {
      if (rec.frame !== null) {
        cancelAnimationFrame(rec.frame);
        rec.frame = null;
      }
      if (rec.divider === 'sidebar') {
        setSidebarWidth(rec.sidebarWidth);
        writeText(KEYS.sidebarWidth, String(rec.sidebarWidth));
      } else if (rec.divider === 'editor') {
        setEditorPct(rec.editorPct);
        writeText(KEYS.editorSplitPct, String(rec.editorPct));
      }
      rec.divider = null;
      setDragging(null);
      window.dispatchEvent(new Event('resize'));
    };
    window.addEventListener('mousemove', onMove, { passive: true });
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      body.style.cursor = prevCursor;
      body.style.userSelect = prevSelect;
    };
  }, [dragging]);


  const openEnvironments = (envId?: string) => {
    setEnvManagerId(envId ?? null);
    setEnvManagerOpen(true);
  };
  const openMockServers = (collectionId?: string) => {
    setMockCollectionId(collectionId ?? null);
    setMockOpen(true);
  };

  const showCollection = !!activeTab && isCollectionTab(activeTab) && !!activeTab.collectionId;

  return (
    <div className="flex h-full w-full flex-col bg-canvas text-content-primary" data-testid="app">
      <AppHeader
        onOpenSettings={() => setSettingsOpen(true)}
        onOpenEnvironments={() => openEnvironments()}
        onOpenImport={() => setImportOpen(true)}
        onOpenCookies={() => setCookiesOpen(true)}
        onOpenMockServers={() => openMockServers()}
      />
      <RemoteChangesBanner />
      <div className="flex min-h-0 flex-1">
        <div ref={sidebarBox} className="shrink-0 overflow-hidden border-r border-border bg-surface" style={{ width: `${sidebarWidth}px` }} data-testid="sidebar-box">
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
              <CollectionOverview collectionId={activeTab.collectionId!} />
            </div>
          ) : (
            <div ref={editorRow} className="flex min-h-0 flex-1" data-testid="editor-row">
              <div ref={editorPane} className="min-w-[280px] overflow-hidden" style={{ width: `${editorPct}%` }} data-testid="editor-pane">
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

      <SettingsDialog isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} onOpenOnboarding={() => setOnboardingOpen(true)} />
      <EnvironmentManager
        isOpen={envManagerOpen}
        onClose={() => {
          setEnvManagerOpen(false);
          setEnvManagerId(null);
        }}
        initialEnvId={envManagerId}
      />
      <ImportDialog isOpen={importOpen} onClose={() => setImportOpen(false)} />
      <CookieManager isOpen={cookiesOpen} onClose={() => setCookiesOpen(false)} />
      <MockServerManager
        isOpen={mockOpen}
        onClose={() => setMockOpen(false)}
        collections={collections}
        preselectedCollectionId={mockCollectionId}
      />
      <OnboardingWizard isOpen={onboardingOpen} onComplete={() => setOnboardingOpen(false)} />
      <SyncConflictDialog isOpen={conflictsOpen} onClose={() => setConflictsOpen(false)} />
      <SaveRequestDialog />
      <CollectionRunner
        isOpen={!!runningCollection}
        onClose={() => useWorkspaceStore.getState().setRunningCollection(null)}
        collection={runningCollection}
        requests={runningCollection ? useWorkspaceStore.getState().getRequestsInCollectionTree(runningCollection.id) : []}
      />
    </div>
  );
}
