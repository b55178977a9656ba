import { Check, Clock, Copy, FlaskConical, Plus, RefreshCw, Server, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import type { Collection, MockCallLog, MockRoute, MockServer } from '../api/types';
import { MethodLabel } from '../components/MethodLabel';
import { useCopied } from '../components/useCopied';
import { useTabStore } from '../stores/TabStore';
import { DialogFrame, SubForm, iconBtn, inputCls, plainBtn, primaryBtn } from './DialogFrame';
import { EditDeleteButtons, ManagerHeader, ManagerList, ManagerListItem, ManagerNothingChosen } from './ManagerLayout';
import {
  headersTextReads,
  isActive,
  logStatusClass,
  ROUTE_HEADERS_INVALID,
  mockTestRequest,
  NEW_ROUTE_FORM,
  readDelay,
  routeForm,
  routeFromForm,
  routeStatusClass,
  type RouteForm,
} from './mockLogic';

export interface MockServerManagerProps {
  isOpen: boolean;
  onClose: () => void;
  collections: Collection[];
  preselectedCollectionId?: string | null;
}

interface CreateForm {
  name: string;
  collection_id: string;
  delay_ms: string;
  autoGenerate: boolean;
}

const NEW_CREATE_FORM: CreateForm = { name: '', collection_id: '', delay_ms: '0', autoGenerate: true };
const num = (v: unknown) => (typeof v === 'number' ? v : Number(v) || 0);
const str = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

export function MockServerManager({ isOpen, onClose, collections, preselectedCollectionId }: MockServerManagerProps) {
  const [servers, setServers] = useState<MockServer[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [view, setView] = useState<'routes' | 'logs'>('routes');
  const [routes, setRoutes] = useState<MockRoute[]>([]);
  const [logs, setLogs] = useState<MockCallLog[]>([]);
  const [loading, setLoading] = useState(false);
  const [copied, copyText] = useCopied();
  const [createOpen, setCreateOpen] = useState(false);
  const [create, setCreate] = useState<CreateForm>(NEW_CREATE_FORM);
  const [routeOpen, setRouteOpen] = useState(false);
  const [routeError, setRouteError] = useState<string | null>(null);
  const [editingRoute, setEditingRoute] = useState<MockRoute | null>(null);
  const [route, setRoute] = useState<RouteForm>(NEW_ROUTE_FORM);

  // Loads overlap (opening, creating, syncing): only the latest one may set what is shown,
  // or a slow earlier answer brings back a stale list or another server's routes.
  const serversSeq = useRef(0);
  const detailSeq = useRef(0);

  const loadServers = useCallback(async (select?: string) => {
    const seq = ++serversSeq.current;
    setLoading(true);
    try {
      const list = await EngineApi.getMockServers();
      if (seq !== serversSeq.current) return;
      setServers(list);
      setSelectedId((cur) => {
        const want = select ?? cur;
        if (list.length === 0) return want;
        return want !== null && list.some((s) => s.id === want) ? want : list[0].id;
      });
    } catch {
      if (seq === serversSeq.current) setServers([]);
    } finally {
      if (seq === serversSeq.current) setLoading(false);
    }
  }, []);

  const loadDetail = useCallback(async (id: string | null) => {
    const seq = ++detailSeq.current;
    if (!id) {
      setRoutes([]);
      setLogs([]);
      return;
    }
    try {
      const [r, l] = await Promise.all([EngineApi.getMockRoutes(id), EngineApi.getMockLogs(id)]);
      if (seq !== detailSeq.current) return;
      setRoutes(r);
      setLogs(l);
    } catch {
      if (seq !== detailSeq.current) return;
      setRoutes([]);
      setLogs([]);
    }
  }, []);

  useEffect(() => {
    if (!isOpen) return;
    void loadServers();
    if (preselectedCollectionId) setCreate((f) => ({ ...f, collection_id: preselectedCollectionId }));
  }, [isOpen, preselectedCollectionId, loadServers]);

  useEffect(() => {
    if (isOpen) void loadDetail(selectedId);
  }, [isOpen, selectedId, loadDetail]);

  if (!isOpen) return null;
  const server = servers.find((s) => s.id === selectedId) ?? null;
  const baseUrl = server ? EngineApi.getMockEndpointUrl(server.id, '') : '';

  const closeCreate = () => setCreateOpen(false);
  const closeRoute = () => setRouteOpen(false);

  const submitCreate = async () => {
    const name = create.name.trim();
    if (!name) return;
    try {
      const record: Partial<MockServer> = { name, delay_ms: readDelay(create.delay_ms), workspace_id: DEFAULT_WORKSPACE_ID };
      if (create.collection_id) record.collection_id = create.collection_id;
      const made = await EngineApi.createMockServer(record);
      if (create.autoGenerate && create.collection_id) await EngineApi.generateMockRoutes(made.id, create.collection_id);
      setCreateOpen(false);
      setCreate(NEW_CREATE_FORM);
      await loadServers(made.id);
      await loadDetail(made.id);
    } catch (err) {
      window.alert(err instanceof Error && err.message ? err.message : 'Failed to create mock server');
    }
  };

  const removeServer = async () => {
    if (!server) return;
    if (!window.confirm('Are you sure you want to delete this mock server and all its routes?')) return;
    await EngineApi.deleteMockServer(server.id).catch(() => undefined);
    await loadServers();
  };

  const toggle = async () => {
    if (!server) return;
    const next = isActive(server.is_active) ? 0 : 1;
    try {
      await EngineApi.updateMockServer(server.id, { is_active: next });
      setServers((list) => list.map((s) => (s.id === server.id ? { ...s, is_active: next } : s)));
    } catch {
      // the switch keeps its old state
    }
  };

  const copy = () => copyText(baseUrl);

  const openRoute = (r: MockRoute | null) => {
    setEditingRoute(r);
    setRoute(r ? routeForm(r) : NEW_ROUTE_FORM);
    setRouteError(null);
    setRouteOpen(true);
  };

  const saveRoute = async () => {
    if (!server || route.path.trim() === '') return;
    // The engine refuses such headers too; said here before the round trip.
    if (!headersTextReads(route.headers)) {
      setRouteError(ROUTE_HEADERS_INVALID);
      return;
    }
    try {
      await EngineApi.upsertMockRoute(server.id, routeFromForm(route, server.id, editingRoute?.id));
    } catch (err) {
      setRouteError(err instanceof Error && err.message ? err.message : 'Failed to save mock route');
      return;
    }
    setRouteOpen(false);
    setEditingRoute(null);
    await loadDetail(server.id);
  };

  const removeRoute = async (r: MockRoute) => {
    if (!server || !r.id) return;
    await EngineApi.deleteMockRoute(server.id, r.id).catch(() => undefined);
    await loadDetail(server.id);
  };

  const syncFromCollection = async () => {
    if (!server || !server.collection_id) return;
    const n = await EngineApi.generateMockRoutes(server.id, server.collection_id).catch(() => 0);
    window.alert(`Generated ${n} mock route(s) from collection requests!`);
    await loadDetail(server.id);
  };

  const test = (r: MockRoute) => {
    if (!server) return;
    useTabStore.getState().openRequestTab(mockTestRequest(r, EngineApi.getMockEndpointUrl(server.id, r.path), Date.now()));
    onClose();
  };

  const th = 'py-1.5 pr-2 font-medium';
  return (
    <DialogFrame label="Local Mock Server" testId="dialog-mock-servers" onClose={onClose}>
      <ManagerHeader
        icon={<Server size={20} className="shrink-0 text-brand" />}
        title={
          <>
            Local Mock Server <span className="rounded bg-brand-subtle px-1.5 text-[10px] font-medium text-brand">Zero-Port Sidecar</span>
          </>
        }
        subtitle="Simulate backend endpoints offline with custom responses, latency delays, and collection auto-generation"
        onClose={onClose}
      >
        <button type="button" className={primaryBtn} onClick={() => setCreateOpen(true)}>
          <Plus size={13} /> New Mock Server
        </button>
      </ManagerHeader>
      <div className="flex min-h-0 flex-1">
        <ManagerList
          width="w-60"
          heading={`Mock Servers (${servers.length})`}
          action={
            <button type="button" className={iconBtn} title="Refresh Servers" disabled={loading} onClick={() => void loadServers()}>
              <RefreshCw size={14} className={loading ? 'animate-spin' : ''} />
            </button>
          }
        >
          {servers.length === 0 && (
            <div className="px-2 py-3 text-xs text-content-muted">
              <div>No mock servers yet</div>
              <button type="button" className="mt-1 text-brand" onClick={() => setCreateOpen(true)}>
                + Create one now
              </button>
            </div>
          )}
          {servers.map((s) => (
            <ManagerListItem key={s.id} testId="mock-server" selected={s.id === selectedId} onClick={() => setSelectedId(s.id)}>
              <span className={`h-2 w-2 shrink-0 rounded-full ${isActive(s.is_active) ? 'bg-green-500' : 'bg-content-muted'}`} />
              <span className="min-w-0 flex-1 truncate">{s.name}</span>
              {num(s.delay_ms) > 0 && <span className="text-[10px] text-content-muted">+{num(s.delay_ms)}ms</span>}
            </ManagerListItem>
          ))}
        </ManagerList>
        <div className="flex min-w-0 flex-1 flex-col overflow-auto p-4 text-xs">
          {!server ? (
            <ManagerNothingChosen icon={Server} title="Select or Create a Mock Server">
              Create offline mock endpoints to test frontends and integrations without needing an active backend.
            </ManagerNothingChosen>
          ) : (
            <>
              <div className="mb-3 flex flex-wrap items-center gap-2">
                <h3 className="min-w-0 flex-1 truncate text-sm font-semibold" data-testid="mock-server-name">
                  {server.name}
                </h3>
                <button
                  type="button"
                  data-testid="mock-switch"
                  onClick={() => void toggle()}
                  className={`rounded px-2 py-1 font-semibold ${isActive(server.is_active) ? 'bg-green-500/15 text-green-600' : 'bg-surface-elevated text-content-muted'}`}
                >
                  {isActive(server.is_active) ? 'Active' : 'Stopped'}
                </button>
                {num(server.delay_ms) > 0 && (
                  <span className="flex items-center gap-1 rounded bg-amber-500/15 px-2 py-1 text-amber-600">
                    <Clock size={12} /> {num(server.delay_ms)}ms delay
                  </span>
                )}
                {server.collection_id && (
                  <button
                    type="button"
                    className={plainBtn}
                    title="Generate/Update mock routes from collection requests"
                    onClick={() => void syncFromCollection()}
                  >
                    <RefreshCw size={13} /> Sync from Collection
                  </button>
                )}
                <button type="button" className={`${iconBtn} text-red-500`} title="Delete Mock Server" onClick={() => void removeServer()}>
                  <Trash2 size={15} />
                </button>
              </div>
              <div className="mb-3 flex items-center gap-2 rounded border border-border bg-surface-elevated px-3 py-2">
                <span className="shrink-0 text-content-muted">Base Mock URL:</span>
                <code className="min-w-0 flex-1 truncate" data-testid="mock-base-url">
                  {baseUrl}
                </code>
                <button type="button" className={plainBtn} onClick={copy}>
                  {copied ? <Check size={13} /> : <Copy size={13} />} {copied ? 'Copied' : 'Copy'}
                </button>
              </div>
              <div className="mb-2 flex gap-1 border-b border-border">
                {(['routes', 'logs'] as const).map((v) => (
                  <button
                    type="button"
                    key={v}
                    role="tab"
                    aria-selected={view === v}
                    data-testid={`mock-view-${v}`}
                    onClick={() => setView(v)}
                    className={`border-b-2 px-2 py-1.5 ${view === v ? 'border-brand text-content-primary' : 'border-transparent text-content-secondary'}`}
                  >
                    {v === 'routes' ? `Endpoints / Routes (${routes.length})` : `Live Request Logs (${logs.length})`}
                  </button>
                ))}
              </div>
              {view === 'routes' ? (
                <div>
                  <div className="mb-2 flex items-center justify-between">
                    <span className="font-semibold">Mock Endpoints</span>
                    <button type="button" className={primaryBtn} onClick={() => openRoute(null)}>
                      <Plus size={13} /> Add Route
                    </button>
                  </div>
                  {routes.length === 0 ? (
                    <div className="py-8 text-center text-content-muted">
                      <div className="mb-1 font-semibold text-content-secondary">No mock routes defined</div>
                      Add custom endpoints manually or click "Sync from Collection" to auto-populate routes.
                    </div>
                  ) : (
                    <table className="w-full text-left" data-testid="mock-routes">
                      <thead>
                        <tr className="border-b border-border text-content-muted">
                          <th className={th}>Method</th>
                          <th className={th}>Mock Path</th>
                          <th className={th}>Response Status</th>
                          <th className={th}>Delay</th>
                          <th className={th}>Actions</th>
                        </tr>
                      </thead>
                      <tbody>
                        {routes.map((r) => (
                          <tr key={r.id ?? `${r.method} ${r.path}`} className="border-b border-border" data-testid="mock-route">
                            <td className="py-1.5 pr-2">
                              <MethodLabel method={r.method} className="rounded bg-surface-elevated px-1.5 py-0.5 text-center" />
                            </td>
                            <td className="py-1.5 pr-2 font-mono">{r.path}</td>
                            <td className={`py-1.5 pr-2 font-semibold ${routeStatusClass(num(r.status_code))}`}>{num(r.status_code)}</td>
                            <td className="py-1.5 pr-2">{num(r.delay_ms) > 0 ? `${num(r.delay_ms)}ms` : '-'}</td>
                            <td className="flex items-center gap-1 py-1.5">
                              <button type="button" className={plainBtn} title="Open and test this mock endpoint in Request Editor" onClick={() => test(r)}>
                                <FlaskConical size={12} /> Test
                              </button>
                              <EditDeleteButtons noun="Route" onEdit={() => openRoute(r)} onDelete={() => void removeRoute(r)} />
                            </td>
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  )}
                </div>
              ) : (
                <div>
                  <div className="mb-2 flex items-center justify-between">
                    <span className="font-semibold">Mock Calls History (Last 100)</span>
                    <button type="button" className={plainBtn} onClick={() => void loadDetail(server.id)}>
                      <RefreshCw size={13} /> Refresh Logs
                    </button>
                  </div>
                  {logs.length === 0 ? (
                    <div className="py-8 text-center text-content-muted">
                      <div className="mb-1 font-semibold text-content-secondary">No mock calls recorded yet</div>
                      Send requests to the mock server URL to see live requests appear here.
                    </div>
                  ) : (
                    <table className="w-full text-left" data-testid="mock-logs">
                      <thead>
                        <tr className="border-b border-border text-content-muted">
                          <th className={th}>Time</th>
                          <th className={th}>Method</th>
                          <th className={th}>Path</th>
                          <th className={th}>Status</th>
                          <th className={th}>Latency</th>
                          <th className={th}>Client IP</th>
                        </tr>
                      </thead>
                      <tbody>
                        {logs.map((l, i) => (
                          <tr key={str(l.id) || i} className="border-b border-border" data-testid="mock-log">
                            <td className="py-1.5 pr-2">{new Date(num(l.timestamp)).toLocaleTimeString()}</td>
                            <td className="py-1.5 pr-2">
                              <MethodLabel method={str(l.method)} className="rounded bg-surface-elevated px-1.5 py-0.5 text-center" />
                            </td>
                            <td className="py-1.5 pr-2 font-mono">{str(l.path)}</td>
                            <td className={`py-1.5 pr-2 font-semibold ${logStatusClass(num(l.status_code))}`}>{num(l.status_code)}</td>
                            <td className="py-1.5 pr-2">{num(l.duration_ms)}ms</td>
                            <td className="py-1.5 pr-2 font-mono">{str(l.client_ip)}</td>
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  )}
                </div>
              )}
            </>
          )}
        </div>
      </div>

      {createOpen && (
        <SubForm
          label="Create Mock Server"
          testId="mock-create-form"
          submitLabel="Create Mock Server"
          onSubmit={() => void submitCreate()}
          onCancel={closeCreate}
        >
          <label className="flex flex-col gap-1">
            Mock Server Name *
            <input
              required
              autoFocus
              className={inputCls}
              placeholder="e.g. Payments API"
              value={create.name}
              onChange={(e) => setCreate({ ...create, name: e.target.value })}
            />
          </label>
          <label className="flex flex-col gap-1">
            Linked Collection
            <select className={inputCls} value={create.collection_id} onChange={(e) => setCreate({ ...create, collection_id: e.target.value })}>
              <option value="">None (Custom Empty Mock)</option>
              {collections.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </select>
          </label>
          <label className="flex flex-col gap-1">
            Simulated Network Latency (ms)
            <input
              type="number"
              step="any"
              placeholder="0"
              className={inputCls}
              value={create.delay_ms}
              onChange={(e) => setCreate({ ...create, delay_ms: e.target.value })}
            />
          </label>
          {create.collection_id && (
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={create.autoGenerate} onChange={(e) => setCreate({ ...create, autoGenerate: e.target.checked })} /> Auto-generate
              mock routes from collection requests
            </label>
          )}
        </SubForm>
      )}

      {routeOpen && (
        <SubForm
          label={editingRoute ? 'Edit Mock Route' : 'Add Mock Route'}
          testId="mock-route-form"
          submitLabel="Save Route"
          onSubmit={() => void saveRoute()}
          onCancel={closeRoute}
        >
          <div className="flex gap-2">
            <label className="flex w-28 flex-col gap-1">
              Method
              <select className={inputCls} value={route.method} onChange={(e) => setRoute({ ...route, method: e.target.value })}>
                {['GET', 'POST', 'PUT', 'PATCH', 'DELETE'].map((m) => (
                  <option key={m}>{m}</option>
                ))}
              </select>
            </label>
            <label className="flex flex-1 flex-col gap-1">
              Path *
              <input
                required
                className={`${inputCls} font-mono`}
                placeholder="/api/v1/users or /users/:id"
                value={route.path}
                onChange={(e) => setRoute({ ...route, path: e.target.value })}
              />
            </label>
          </div>
          <div className="flex gap-2">
            <label className="flex flex-1 flex-col gap-1">
              HTTP Status Code
              <input
                required
                type="number"
                className={inputCls}
                value={route.status_code}
                onChange={(e) => setRoute({ ...route, status_code: e.target.value })}
              />
            </label>
            <label className="flex flex-1 flex-col gap-1">
              Route Delay (ms)
              <input type="number" step="any" className={inputCls} value={route.delay_ms} onChange={(e) => setRoute({ ...route, delay_ms: e.target.value })} />
            </label>
          </div>
          <label className="flex flex-col gap-1">
            Response Headers (JSON)
            <input className={`${inputCls} font-mono`} value={route.headers} onChange={(e) => setRoute({ ...route, headers: e.target.value })} />
          </label>
          {routeError && (
            <div role="alert" className="rounded border border-red-500/40 bg-red-500/10 px-2 py-1 text-red-500" data-testid="mock-route-error">
              {routeError}
            </div>
          )}
          <label className="flex flex-col gap-1">
            Response Body (JSON / Text)
            <textarea rows={5} className={`${inputCls} font-mono`} value={route.body} onChange={(e) => setRoute({ ...route, body: e.target.value })} />
          </label>
        </SubForm>
      )}
    </DialogFrame>
  );
}
