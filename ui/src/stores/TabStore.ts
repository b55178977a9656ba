import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import { blankRequest, type Collection, type ExecutionResponse, type HistoryEntry, type SavedRequest } from '../api/types';
import { closeDialog, openDialog } from './DialogStore';
import { fullRequest, useWorkspaceStore } from './WorkspaceStore';

export const UNTITLED_REQUEST = 'Untitled Request';
export const TEMPLATE_URL = '{{base_url}}/get';

/** Kinds that read one body form share one text. */
export type BodyGroup = 'raw' | 'form' | 'binary' | 'GraphQL';

/**
 * The texts typed under other body kinds, kept with the tab until it is saved or closed, so
 * that choosing another kind and back gives each one back. `owner` is the kind group the
 * tab's body belongs to (it stays through "none").
 */
export interface BodyDrafts {
  owner?: BodyGroup;
  texts: Partial<Record<BodyGroup, string>>;
  /** The Content-Type header (name, value) each kind group had when the tab left it. */
  contentTypes?: Partial<Record<BodyGroup, [string, string]>>;
  /** The Content-Type value the last choice of a kind left ("" for none), to tell a typed one. */
  leftType?: string;
}

export interface EditorTab {
  id: string;
  type?: 'request' | 'collection';
  requestId?: string;
  collectionId?: string;
  title: string;
  method?: string;
  isDirty: boolean;
  request?: SavedRequest;
  response?: ExecutionResponse | null;
  isExecuting?: boolean;
  error?: string | null;
  /** The request body as History kept it, cut: while the body is still this text it is not sent. */
  cutBody?: string;
  /** Bodies typed under other body kinds; dropped by a save. */
  bodyDrafts?: BodyDrafts;
  /** The GraphQL variables text as typed, with the body it wrote. */
  graphqlTyped?: { body: string; variables: string };
  /** The stored request the working copy was taken from or saved as, for a tab of a saved request. */
  stored?: SavedRequest;
  /** What became of the stored request under a tab with unsaved edits, or under any tab when it was deleted. */
  storedNotice?: StoredNotice;
  /**
   * Names this tab's code-editor texts (each with its own undo history) for the tab's life:
   * it stays when a first save gives the tab a new id, and a reopened request gets a new one.
   */
  editorKey?: string;
}

export type StoredNotice = 'changed' | 'deleted';

export const STORED_CHANGED_NOTICE =
  'The saved copy of this request was changed elsewhere (a sync, a conflict choice or another tab). Your unsaved edits are kept; saving them replaces that change.';
export const STORED_DELETED_NOTICE =
  'This request was deleted (by a sync, or with its folder), so it cannot be saved. Your edits are kept here: Save As keeps them as a new request.';

/** What the body editor keeps with a tab besides the working copy. */
export type TabDraftPatch = Partial<Pick<EditorTab, 'bodyDrafts' | 'graphqlTyped'>>;

export type TabResultPatch = Partial<Pick<EditorTab, 'response' | 'isExecuting' | 'error'>>;

export interface TabState {
  tabs: EditorTab[];
  activeTabId: string | null;
  /** `stored`: the record is the engine's stored copy (by default when it carries `updated_at`). */
  openRequestTab: (request: SavedRequest, stored?: boolean) => void;
  openCollectionTab: (collection: Collection) => void;
  openHistoryTab: (entry: HistoryEntry) => void;
  createNewTab: (collectionId?: string | null) => void;
  closeTab: (id: string) => void;
  closeRequestTabs: (requestId: string) => void;
  closeCollectionTabs: (collectionId: string) => void;
  syncRenamedRequest: (requestId: string, name: string) => void;
  syncRenamedCollection: (collectionId: string, name: string) => void;
  syncFavoriteRequest: (requestId: string, flag: boolean) => void;
  renameTab: (tabId: string, name: string) => void;
  duplicateTab: (tabId: string) => void;
  closeOtherTabs: (tabId: string) => void;
  closeAllTabs: () => void;
  selectTab: (tabId: string) => void;
  updateActiveField: (field: keyof SavedRequest | string, value: unknown) => void;
  saveActiveTab: (saveAs?: boolean) => Promise<void>;
  saveTabWithDetails: (name: string, collectionId: string | null) => Promise<void>;
  openSaveModal: () => void;
  closeSaveModal: () => void;
  setActiveDrafts: (patch: TabDraftPatch) => void;
  /** Writes what a send produced into one tab (the send flow in send/ calls it). */
  patchTab: (tabId: string, patch: TabResultPatch) => void;
}

export function newRequestTemplate(collectionId?: string | null, workspaceId: string = DEFAULT_WORKSPACE_ID): SavedRequest {
  return blankRequest({
    workspace_id: workspaceId,
    collection_id: collectionId ?? null,
    name: UNTITLED_REQUEST,
    url: TEMPLATE_URL,
    headers: '{"Content-Type": "application/json"}',
  });
}

const STATUS_TEXTS: Record<number, string> = {
  200: 'OK',
  201: 'Created',
  202: 'Accepted',
  204: 'No Content',
  301: 'Moved Permanently',
  302: 'Found',
  304: 'Not Modified',
  400: 'Bad Request',
  401: 'Unauthorized',
  403: 'Forbidden',
  404: 'Not Found',
  405: 'Method Not Allowed',
  408: 'Request Timeout',
  409: 'Conflict',
  422: 'Unprocessable Entity',
  429: 'Too Many Requests',
  500: 'Internal Server Error',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
  504: 'Gateway Timeout',
};

export function statusTextFor(code: number): string {
  return STATUS_TEXTS[code] ?? (code >= 400 ? 'Error' : 'OK');
}

export const isCollectionTab = (t: EditorTab) => t.type === 'collection';
export const isHistoryTabId = (id: string) => id.startsWith('hist-');
const isTransientId = (id: string) => id.startsWith('temp-') || isHistoryTabId(id);
const belongsTo = (t: EditorTab, requestId: string) => t.requestId === requestId || t.id === requestId;

let editorKeys = 0;
const newEditorKey = () => `t${++editorKeys}`;

/** "temp-" + now, moved on by a millisecond while that id is taken, so two tabs never share one. */
function tempId(tabs: EditorTab[]): string {
  let n = Date.now();
  while (tabs.some((t) => t.id === `temp-${n}`)) n++;
  return `temp-${n}`;
}

function parseHeadersObject(text: string | null | undefined): Record<string, string[]> {
  if (!text) return {};
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, string[]>) : {};
  } catch {
    return {};
  }
}

function isUntouchedNewTab(t: EditorTab | undefined): boolean {
  return !!t && !isCollectionTab(t) && !t.isDirty && !t.requestId && !t.response && t.title === UNTITLED_REQUEST && t.request?.url === TEMPLATE_URL;
}

export const useTabStore: UseBoundStore<StoreApi<TabState>> = create<TabState>()((set, get) => {
  const patchTabs = (match: (t: EditorTab) => boolean, patch: (t: EditorTab) => Partial<EditorTab>) =>
    set({ tabs: get().tabs.map((t) => (match(t) ? { ...t, ...patch(t) } : t)) });

  return {
    tabs: [],
    activeTabId: null,

    openRequestTab: (request, stored = typeof request.updated_at === 'number') => {
      const existing = get().tabs.find((t) => belongsTo(t, request.id));
      if (existing) {
        set({ activeTabId: existing.id });
        return;
      }
      const tab: EditorTab = {
        id: request.id,
        editorKey: newEditorKey(),
        type: 'request',
        requestId: request.id,
        title: request.name,
        method: request.method,
        isDirty: false,
        request: { ...request, pre_request_script: request.pre_request_script ?? '', test_script: request.test_script ?? '' },
        response: null,
        isExecuting: false,
        error: null,
        ...(stored ? { stored: request } : {}),
      };
      set({ tabs: [...get().tabs, tab], activeTabId: tab.id });
    },

    openCollectionTab: (collection) => {
      const id = 'col-' + collection.id;
      const existing = get().tabs.find((t) => t.id === id || (isCollectionTab(t) && t.collectionId === collection.id));
      if (existing) {
        set({ activeTabId: existing.id });
        return;
      }
      const tab: EditorTab = { id, type: 'collection', collectionId: collection.id, title: collection.name, isDirty: false };
      set({ tabs: [...get().tabs, tab], activeTabId: id });
    },

    openHistoryTab: (entry) => {
      const id = 'hist-' + entry.id;
      if (get().tabs.some((t) => t.id === id)) {
        set({ activeTabId: id });
        return;
      }
      const template = newRequestTemplate();
      const text = (v: string | null | undefined, dflt: string) => (v === null || v === undefined || v === '' ? dflt : v);
      const plain = (v: string | null | undefined, dflt: string) => (v === null || v === undefined ? dflt : v);
      const name = entry.name ? entry.name : entry.url;
      const response: ExecutionResponse = {
        status_code: entry.status_code,
        status_text: statusTextFor(entry.status_code),
        duration_ms: entry.duration_ms,
        response_size_bytes: entry.response_size_bytes,
        headers: parseHeadersObject(entry.response_headers),
        body: entry.response_body ?? '',
        executed_at: entry.executed_at,
        test_results: [],
        ...(entry.response_body_truncated === true ? { history_body_cut: true } : {}),
      };
      const request: SavedRequest = {
        id: entry.request_id ?? '',
        workspace_id: entry.workspace_id || DEFAULT_WORKSPACE_ID,
        collection_id: null,
        name,
        method: entry.method,
        url: entry.url,
        headers: text(entry.headers, template.headers),
        params: text(entry.params, template.params),
        body_type: text(entry.body_type, template.body_type),
        body: plain(entry.body, template.body),
        auth: text(entry.auth, template.auth),
        pre_request_script: plain(entry.pre_request_script, ''),
        test_script: plain(entry.test_script, ''),
        settings: '{}',
      };
      const tab: EditorTab = {
        id,
        editorKey: newEditorKey(),
        ...(entry.request_id ? { requestId: entry.request_id } : {}),
        title: name,
        method: entry.method,
        isDirty: false,
        request,
        response,
        isExecuting: false,
        error: null,
        ...(entry.body_truncated === true && typeof entry.body === 'string' ? { cutBody: entry.body } : {}),
      };
      const { tabs, activeTabId } = get();
      const active = tabs.find((t) => t.id === activeTabId);
      if (isUntouchedNewTab(active)) set({ tabs: tabs.map((t) => (t.id === activeTabId ? tab : t)), activeTabId: id });
      else set({ tabs: [...tabs, tab], activeTabId: id });
    },

    createNewTab: (collectionId) => {
      const tabs = get().tabs;
      const id = tempId(tabs);
      const tab: EditorTab = {
        id,
        editorKey: newEditorKey(),
        title: UNTITLED_REQUEST,
        method: 'GET',
        isDirty: false,
        request: newRequestTemplate(collectionId),
        response: null,
        isExecuting: false,
        error: null,
      };
      set({ tabs: [...tabs, tab], activeTabId: id });
    },

    closeTab: (id) => {
      const { tabs, activeTabId } = get();
      const index = tabs.findIndex((t) => t.id === id);
      if (index < 0) return;
      const rest = tabs.filter((_, i) => i !== index);
      let active = activeTabId;
      if (activeTabId === id) active = rest.length === 0 ? null : rest[Math.min(index, rest.length - 1)].id;
      set({ tabs: rest, activeTabId: active });
      if (rest.length === 0) get().createNewTab();
    },

    closeRequestTabs: (requestId) => {
      for (const t of get().tabs.filter((t) => belongsTo(t, requestId))) get().closeTab(t.id);
    },

    closeCollectionTabs: (collectionId) => {
      const { tabs, activeTabId } = get();
      const gone = (t: EditorTab) => isCollectionTab(t) && t.collectionId === collectionId;
      const rest = tabs.filter((t) => !gone(t));
      const activeGone = tabs.some((t) => t.id === activeTabId && gone(t));
      set({ tabs: rest, activeTabId: activeGone ? (rest.length ? rest[rest.length - 1].id : null) : activeTabId });
    },

    syncRenamedRequest: (requestId, name) =>
      patchTabs(
        (t) => belongsTo(t, requestId) && !isCollectionTab(t),
        (t) => ({ title: name, ...(t.request ? { request: { ...t.request, name } } : {}), ...(t.stored ? { stored: { ...t.stored, name } } : {}) }),
      ),

    syncRenamedCollection: (collectionId, name) =>
      patchTabs(
        (t) => isCollectionTab(t) && t.collectionId === collectionId,
        () => ({ title: name }),
      ),

    syncFavoriteRequest: (requestId, flag) =>
      patchTabs(
        (t) => belongsTo(t, requestId) && !!t.request,
        (t) => ({ request: { ...t.request!, is_favorite: flag } }),
      ),

    renameTab: (tabId, rawName) => {
      const name = rawName.trim();
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!name || !tab) return;
      if (isCollectionTab(tab)) {
        patchTabs(
          (t) => t.id === tabId,
          () => ({ title: name }),
        );
        if (tab.collectionId) void useWorkspaceStore.getState().renameCollection(tab.collectionId, name);
        return;
      }
      patchTabs(
        (t) => t.id === tabId,
        (t) => ({ title: name, ...(t.request ? { request: { ...t.request, name } } : {}) }),
      );
      // A history tab is a copy of the request it came from: renaming it renames only the tab.
      const savedId = isHistoryTabId(tab.id) ? undefined : tab.requestId || (isTransientId(tab.id) ? undefined : tab.id);
      if (savedId) void useWorkspaceStore.getState().renameRequest(savedId, name);
    },

    duplicateTab: (tabId) => {
      const { tabs } = get();
      const index = tabs.findIndex((t) => t.id === tabId);
      const orig = tabs[index];
      if (!orig || isCollectionTab(orig) || !orig.request) return;
      const id = tempId(tabs);
      const copy: EditorTab = {
        id,
        editorKey: newEditorKey(),
        type: 'request',
        title: orig.title + ' (Copy)',
        method: orig.method,
        isDirty: true,
        request: { ...orig.request, id: '', name: (orig.request.name || orig.title) + ' (Copy)' },
        response: orig.response ?? null,
        isExecuting: false,
        error: orig.error ?? null,
        ...(orig.cutBody !== undefined ? { cutBody: orig.cutBody } : {}),
      };
      set({ tabs: [...tabs.slice(0, index + 1), copy, ...tabs.slice(index + 1)], activeTabId: id });
    },

    closeOtherTabs: (tabId) => {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab) return;
      set({ tabs: [tab], activeTabId: tabId });
    },

    closeAllTabs: () => {
      set({ tabs: [], activeTabId: null });
      get().createNewTab();
    },

    selectTab: (tabId) => set({ activeTabId: tabId }),

    updateActiveField: (field, value) => {
      const { activeTabId } = get();
      patchTabs(
        (t) => t.id === activeTabId && !isCollectionTab(t) && !!t.request,
        (t) => ({
          request: { ...t.request!, [field]: value } as SavedRequest,
          ...(field === 'name' ? { title: String(value) } : {}),
          ...(field === 'method' ? { method: String(value) } : {}),
          isDirty: true,
        }),
      );
    },

    saveActiveTab: async (saveAs = false) => {
      const { tabs, activeTabId } = get();
      const tab = tabs.find((t) => t.id === activeTabId);
      if (!tab || isCollectionTab(tab) || !tab.request) return;
      if (saveAs || !tab.requestId || isTransientId(tab.id) || !tab.request.id) {
        openDialog({ name: 'saveRequest' });
        return;
      }
      try {
        const sent = tab.request;
        // The engine answers "saved" for a deleted request too (and the row stays deleted):
        // a tab of a stored request asks first whether the request is still there.
        if (tab.stored && !(await EngineApi.requestExists(sent.workspace_id || DEFAULT_WORKSPACE_ID, sent.id))) {
          patchTabs(
            (t) => t.id === tab.id,
            () => ({ isDirty: true, storedNotice: 'deleted' }),
          );
          // The lists may still show the request or its folder; Save As offers what is live.
          void useWorkspaceStore.getState().loadData();
          return;
        }
        const res = await EngineApi.saveRequest(sent);
        patchTabs(
          (t) => t.id === tab.id,
          (t) => ({
            isDirty: false,
            bodyDrafts: undefined,
            storedNotice: undefined,
            ...(t.stored ? { stored: { ...t.stored, ...sent, updated_at: res.updated_at } } : {}),
          }),
        );
        // Only this request changed: the lists are not read again (bodies can run to megabytes).
        useWorkspaceStore.getState().putSavedRequest(sent, res);
      } catch (err) {
        console.error('Failed to save tab:', err);
      }
    },

    saveTabWithDetails: async (rawName, collectionId) => {
      const { tabs, activeTabId } = get();
      const tab = tabs.find((t) => t.id === activeTabId);
      if (!tab || isCollectionTab(tab) || !tab.request) return;
      const name = rawName.trim() || UNTITLED_REQUEST;
      // The dialog always makes a new request: a first save, a history tab, or Save As, which
      // leaves the request it started from where it was.
      const body: SavedRequest = {
        ...tab.request,
        id: '',
        name,
        collection_id: collectionId ?? null,
        workspace_id: tab.request.workspace_id || DEFAULT_WORKSPACE_ID,
      };
      const res = await EngineApi.saveRequest(body);
      const id = res.id;
      const wasActive = get().activeTabId === tab.id;
      set({
        tabs: get().tabs.map((t) =>
          t.id === tab.id
            ? {
                ...t,
                id,
                requestId: id,
                title: name,
                isDirty: false,
                bodyDrafts: undefined,
                request: { ...t.request!, id, name, collection_id: collectionId ?? null },
                stored: { ...body, id, updated_at: res.updated_at },
                storedNotice: undefined,
              }
            : t,
        ),
        activeTabId: wasActive ? id : get().activeTabId,
      });
      closeDialog('saveRequest');
      useWorkspaceStore.getState().putSavedRequest(body, res);
    },

    openSaveModal: () => openDialog({ name: 'saveRequest' }),
    closeSaveModal: () => closeDialog('saveRequest'),

    setActiveDrafts: (patch) => {
      const { activeTabId } = get();
      patchTabs(
        (t) => t.id === activeTabId && !!t.request,
        () => patch,
      );
    },

    patchTab: (tabId, patch) =>
      patchTabs(
        (t) => t.id === tabId,
        () => patch,
      ),
  };
});

const CONTENT = ['name', 'method', 'url', 'headers', 'params', 'body_type', 'body', 'auth', 'pre_request_script', 'test_script', 'settings'] as const;
const sameContent = (a: SavedRequest, b: SavedRequest) => CONTENT.every((k) => (a[k] ?? '') === (b[k] ?? ''));

/**
 * Brings the tabs of saved requests in line with the stored list: a request that changed there
 * (a pull, a conflict choice, another tab's save) replaces a clean tab's working copy and puts a
 * notice on a tab with unsaved edits, which keeps them; a request gone from the list marks its
 * tabs as deleted. Only a row whose `updated_at` moved is read in full.
 */
export async function followStoredCopies(list: SavedRequest[]): Promise<void> {
  const byId = new Map(list.map((r) => [r.id, r]));
  const followed = useTabStore.getState().tabs.filter((t) => t.stored && t.requestId && !isHistoryTabId(t.id));
  await Promise.all(
    followed.map(async (tab) => {
      const row = byId.get(tab.requestId!);
      let latest: SavedRequest | undefined;
      if (row && row.updated_at === tab.stored!.updated_at) {
        if (tab.storedNotice !== 'deleted') return;
        latest = tab.stored;
      } else if (row) {
        try {
          latest = await fullRequest(row);
        } catch {
          return; // unreadable now: the next listing tries again
        }
      }
      const patch = (fn: (t: EditorTab) => Partial<EditorTab> | null) =>
        useTabStore.setState((st) => ({
          tabs: st.tabs.map((t) => {
            // A tab saved or replaced meanwhile is left as it now stands.
            if (t.id !== tab.id || t.stored !== tab.stored) return t;
            const p = fn(t);
            return p ? { ...t, ...p } : t;
          }),
        }));
      if (!latest) return patch(() => ({ storedNotice: 'deleted' }));
      const copy = latest;
      patch((t) => {
        if (sameContent(copy, t.stored!)) return { stored: copy, ...(t.storedNotice === 'deleted' ? { storedNotice: undefined } : {}) };
        if (t.isDirty) return { stored: copy, storedNotice: 'changed' };
        return {
          stored: copy,
          storedNotice: undefined,
          title: copy.name,
          method: copy.method,
          request: { ...copy, pre_request_script: copy.pre_request_script ?? '', test_script: copy.test_script ?? '' },
          bodyDrafts: undefined,
          graphqlTyped: undefined,
        };
      });
    }),
  );
}

// Every new listing of the stored requests is followed by the tabs that show them.
useWorkspaceStore.subscribe((state, prev) => {
  if (state.requests !== prev.requests) void followStoredCopies(state.requests);
});
