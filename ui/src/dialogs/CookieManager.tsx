import { Cookie, Globe, Plus, RefreshCw, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { EngineApi } from '../api/EngineApi';
import type { StoredCookie } from '../api/types';
import { cookieFields, isClearableDomain, keepSelection, keptExpiry, listedDomains, normaliseDomain, withDomain, type CookieFields } from './cookieLogic';
import { DialogFrame, SubForm, iconBtn, inputCls, plainBtn, primaryBtn } from './DialogFrame';
import { EditDeleteButtons, ManagerHeader, ManagerList, ManagerListItem, ManagerNothingChosen } from './ManagerLayout';

export interface CookieManagerProps {
  isOpen: boolean;
  onClose: () => void;
}

const EMPTY_FORM: CookieFields = { name: '', value: '', domain: '', path: '/', secure: false, httpOnly: false };

export function CookieManager({ isOpen, onClose }: CookieManagerProps) {
  const [cookies, setCookies] = useState<Record<string, StoredCookie[]>>({});
  const [domains, setDomains] = useState<string[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(false);
  const [addOpen, setAddOpen] = useState(false);
  const [addText, setAddText] = useState('');
  const [formOpen, setFormOpen] = useState(false);
  const [editing, setEditing] = useState<StoredCookie | null>(null);
  const [form, setForm] = useState<CookieFields>(EMPTY_FORM);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const listing = await EngineApi.getCookies();
      const map = listing.cookies ?? {};
      const list = Object.keys(map).sort();
      setCookies(map);
      setDomains(list);
      setSelected((cur) => keepSelection(list, cur));
    } catch {
      setCookies({});
      setDomains([]);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (isOpen) void load();
  }, [isOpen, load]);

  const shown = useMemo(() => listedDomains(domains, cookies, search), [domains, cookies, search]);
  if (!isOpen) return null;

  const domainCookies = selected !== null ? (cookies[selected] ?? []) : [];

  const addDomain = () => {
    const d = normaliseDomain(addText);
    if (!d) return;
    setDomains((list) => withDomain(list, d));
    setCookies((map) => (map[d] ? map : { ...map, [d]: [] }));
    setSelected(d);
    setAddText('');
    setAddOpen(false);
  };

  const openAdd = () => {
    if (selected === null) return;
    setEditing(null);
    setForm({ ...EMPTY_FORM, domain: selected });
    setFormOpen(true);
  };

  const openEdit = (c: StoredCookie) => {
    const f = cookieFields(c);
    setEditing(c);
    setForm({ ...f, domain: f.domain || selected || '', path: f.path || '/' });
    setFormOpen(true);
  };

  const closeForm = () => setFormOpen(false);

  const saveForm = async () => {
    const name = form.name.trim();
    const domain = form.domain.trim();
    if (!name || !domain) return;
    // An edit keeps what the form has no field for: expiry, max age and SameSite.
    const expires = editing ? keptExpiry(editing) : undefined;
    const saved = await EngineApi.addOrUpdateCookie({
      name,
      value: form.value,
      domain,
      path: form.path || '/',
      http_only: form.httpOnly,
      secure: form.secure,
      ...(expires ? { expires } : {}),
      ...(editing && typeof editing.same_site === 'string' ? { same_site: editing.same_site } : {}),
      ...(editing && typeof editing.max_age === 'number' ? { max_age: editing.max_age } : {}),
    }).catch(() => false);
    // The jar keys a cookie by domain, name and path: an edit of any of them replaces the old one.
    if (saved && editing) {
      const old = cookieFields(editing);
      const oldDomain = old.domain || selected || '';
      const oldPath = old.path || '/';
      if (old.name !== name || oldPath !== (form.path || '/') || oldDomain.toLowerCase() !== domain.toLowerCase()) {
        await EngineApi.deleteCookie(oldDomain, old.name, oldPath).catch(() => false);
      }
    }
    setFormOpen(false);
    setEditing(null);
    await load();
  };

  const remove = async (c: StoredCookie) => {
    const f = cookieFields(c);
    const domain = f.domain || selected || '';
    if (!f.name || !domain) return;
    await EngineApi.deleteCookie(domain, f.name, f.path || undefined).catch(() => false);
    await load();
  };

  const clearDomain = async () => {
    if (selected === null || !isClearableDomain(selected)) return;
    if (!window.confirm(`Clear all cookies for domain "${selected}"?`)) return;
    await EngineApi.deleteCookie(selected).catch(() => false);
    await load();
  };

  const clearAll = async () => {
    if (!window.confirm('Are you sure you want to clear ALL cookies across all domains?')) return;
    await EngineApi.clearCookies().catch(() => undefined);
    setCookies({});
    setDomains([]);
    setSelected(null);
  };

  return (
    <DialogFrame label="Manage Cookies (Cookie Jar)" testId="dialog-cookies" onClose={onClose}>
      <ManagerHeader
        icon={<Cookie size={20} className="shrink-0 text-amber-500" />}
        title="Manage Cookies (Cookie Jar)"
        subtitle="Domain-centric session cookies automatically attached to outgoing requests"
        onClose={onClose}
      >
        <button type="button" className={iconBtn} title="Refresh Cookies" disabled={loading} onClick={() => void load()} data-testid="cookies-refresh">
          <RefreshCw size={15} className={loading ? 'animate-spin' : ''} />
        </button>
        {domains.length > 0 && (
          <button type="button" className={`${plainBtn} text-red-500`} onClick={() => void clearAll()}>
            <Trash2 size={13} /> Clear All Jar
          </button>
        )}
      </ManagerHeader>
      <div className="border-b border-border px-4 py-2">
        <input className={inputCls} placeholder="Search domains or cookies..." value={search} onChange={(e) => setSearch(e.target.value)} />
      </div>
      <div className="flex min-h-0 flex-1">
        <ManagerList
          width="w-64"
          heading={`Domains (${shown.length})`}
          action={
            <button type="button" className={iconBtn} title="Add Domain" onClick={() => setAddOpen(true)}>
              <Plus size={14} />
            </button>
          }
          top={
            addOpen && (
              <form
                className="flex items-center gap-1 px-3 pb-2"
                onSubmit={(e) => {
                  e.preventDefault();
                  addDomain();
                }}
              >
                <input
                  autoFocus
                  className={inputCls}
                  placeholder="e.g. api.example.com"
                  value={addText}
                  onChange={(e) => setAddText(e.target.value)}
                  data-testid="add-domain-input"
                />
                <button type="submit" className={primaryBtn}>
                  Add
                </button>
                <button type="button" className={iconBtn} title="Close" onClick={() => setAddOpen(false)}>
                  <X size={13} />
                </button>
              </form>
            )
          }
        >
          {shown.length === 0 && <div className="px-2 py-3 text-xs text-content-muted">No domains found.</div>}
          {shown.map((d) => (
            <ManagerListItem key={d} testId="cookie-domain" selected={d === selected} onClick={() => setSelected(d)}>
              <Globe size={13} className="shrink-0" />
              <span className="min-w-0 flex-1 truncate font-mono">{d}</span>
              <span className="rounded bg-surface-elevated px-1.5 text-[10px] text-content-muted">{(cookies[d] ?? []).length}</span>
            </ManagerListItem>
          ))}
        </ManagerList>
        <div className="flex min-w-0 flex-1 flex-col overflow-auto p-4">
          {selected === null ? (
            <ManagerNothingChosen icon={Globe} title="Select or Add a Domain">
              Choose a domain on the left or add a new domain to inspect and manage its session cookies.
            </ManagerNothingChosen>
          ) : (
            <>
              <div className="mb-3 flex items-center gap-2">
                <h3 className="min-w-0 flex-1 truncate text-sm font-semibold" data-testid="cookie-domain-title">
                  <span className="font-mono">{selected}</span>{' '}
                  <span className="font-normal text-content-muted">
                    ({domainCookies.length} {domainCookies.length === 1 ? 'cookie' : 'cookies'})
                  </span>
                </h3>
                <button type="button" className={primaryBtn} onClick={openAdd}>
                  <Plus size={13} /> Add Cookie
                </button>
                {domainCookies.length > 0 && (
                  <button
                    type="button"
                    className={`${plainBtn} text-red-500`}
                    title="Clear cookies for this domain"
                    disabled={!isClearableDomain(selected)}
                    onClick={() => void clearDomain()}
                  >
                    <Trash2 size={13} /> Clear Domain
                  </button>
                )}
              </div>
              {domainCookies.length === 0 ? (
                <div className="m-auto text-center text-xs text-content-muted">
                  <div className="mb-2">
                    No cookies for <span className="font-mono">{selected}</span>
                  </div>
                  <button type="button" className={plainBtn + ' mx-auto'} onClick={openAdd}>
                    <Plus size={13} /> Add First Cookie
                  </button>
                </div>
              ) : (
                <table className="w-full table-fixed text-left text-xs" data-testid="cookie-table">
                  <thead>
                    <tr className="border-b border-border text-content-muted">
                      <th className="w-[22%] py-1.5 font-medium">Name</th>
                      <th className="py-1.5 font-medium">Value</th>
                      <th className="w-[12%] py-1.5 font-medium">Path</th>
                      <th className="w-[20%] py-1.5 font-medium">Attributes</th>
                      <th className="w-[72px] py-1.5 font-medium">Actions</th>
                    </tr>
                  </thead>
                  <tbody>
                    {domainCookies.map((c, i) => {
                      const f = cookieFields(c);
                      return (
                        <tr key={`${f.name}|${f.path}|${i}`} className="border-b border-border font-mono" data-testid="cookie-row">
                          <td className="truncate py-1.5 pr-2" title={f.name}>
                            {f.name}
                          </td>
                          <td className="truncate py-1.5 pr-2" title={f.value}>
                            {f.value}
                          </td>
                          <td className="truncate py-1.5 pr-2">{f.path}</td>
                          <td className="py-1.5 font-sans">
                            {!f.secure && !f.httpOnly && <span className="text-content-muted">-</span>}
                            {f.secure && <span className="mr-1 rounded bg-green-500/15 px-1 text-green-600">Secure</span>}
                            {f.httpOnly && <span className="rounded bg-blue-500/15 px-1 text-blue-500">HttpOnly</span>}
                          </td>
                          <td className="py-1.5">
                            <EditDeleteButtons noun="Cookie" onEdit={() => openEdit(c)} onDelete={() => void remove(c)} />
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              )}
            </>
          )}
        </div>
      </div>
      {formOpen && (
        <SubForm
          label={editing ? 'Edit Cookie' : 'Add New Cookie'}
          testId="cookie-form"
          submitLabel="Save Cookie"
          onSubmit={() => void saveForm()}
          onCancel={closeForm}
        >
          <label className="flex flex-col gap-1">
            Domain
            <input required className={inputCls} value={form.domain} onChange={(e) => setForm({ ...form, domain: e.target.value })} />
          </label>
          <label className="flex flex-col gap-1">
            Name *
            <input required className={inputCls} placeholder="e.g. session_id" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
          </label>
          <label className="flex flex-col gap-1">
            Path
            <input className={inputCls} value={form.path} onChange={(e) => setForm({ ...form, path: e.target.value })} />
          </label>
          <label className="flex flex-col gap-1">
            Value *
            <textarea
              required
              rows={3}
              className={`${inputCls} font-mono`}
              placeholder="Cookie value..."
              value={form.value}
              onChange={(e) => setForm({ ...form, value: e.target.value })}
            />
          </label>
          <div className="flex gap-4">
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={form.secure} onChange={(e) => setForm({ ...form, secure: e.target.checked })} /> Secure (HTTPS only)
            </label>
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={form.httpOnly} onChange={(e) => setForm({ ...form, httpOnly: e.target.checked })} /> HttpOnly
            </label>
          </div>
        </SubForm>
      )}
    </DialogFrame>
  );
}
