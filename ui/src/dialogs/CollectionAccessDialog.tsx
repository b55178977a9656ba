import { AlertTriangle, CheckCircle2, Loader2, Shield, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { EngineApi } from '../api/EngineApi';
import type { Collection, CollectionMember } from '../api/types';
import { useWorkspaceStore } from '../stores/WorkspaceStore';
import { DialogFrame, DialogHeader, PANEL_LOOK } from './DialogFrame';
import { checkInvite } from './environmentRows';

export interface CollectionAccessDialogProps {
  collection: Collection | null;
  onClose: () => void;
}

type Visibility = 'team' | 'restricted';
const CLOSE_AFTER_MS = 600;
const messageOr = (err: unknown, fallback: string) => (err instanceof Error && err.message ? err.message : fallback);

/** Who may reach one collection; drawn while it is the open dialog. */
export function CollectionAccessDialog({ collection, onClose }: CollectionAccessDialogProps) {
  // Keyed, so that every opening starts from a fresh state.
  return collection ? <AccessDialogBody key={collection.id} collection={collection} onClose={onClose} /> : null;
}

function AccessDialogBody({ collection, onClose }: { collection: Collection; onClose: () => void }) {
  const [visibility, setVisibility] = useState<Visibility>(collection.visibility === 'restricted' ? 'restricted' : 'team');
  const [creator, setCreator] = useState(collection.created_by || 'local-user');
  const [members, setMembers] = useState<CollectionMember[]>([]);
  const [invite, setInvite] = useState('');
  const [inviteRole, setInviteRole] = useState('viewer');
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // What the engine holds, to tell unsaved edits: Escape never throws those away.
  const [stored, setStored] = useState({ visibility, members });
  const unsaved = visibility !== stored.visibility || JSON.stringify(members) !== JSON.stringify(stored.members) || invite.trim() !== '';

  useEffect(() => {
    // An answer for a closed dialog or another collection is dropped.
    let live = true;
    setLoading(true);
    EngineApi.getCollectionAccess(collection.id).then(
      (access) => {
        if (!live) return;
        const loaded = {
          visibility: (access?.visibility === 'restricted' ? 'restricted' : 'team') as Visibility,
          members: Array.isArray(access?.members) ? access.members : [],
        };
        setVisibility(loaded.visibility);
        setCreator(typeof access?.created_by === 'string' && access.created_by ? access.created_by : 'local-user');
        setMembers(loaded.members);
        setStored(loaded);
        setError('');
        setLoading(false);
      },
      (err: unknown) => {
        if (!live) return;
        setError(messageOr(err, 'Gagal memuat konfigurasi hak akses'));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [collection.id]);

  useEffect(() => () => void (closeTimer.current && clearTimeout(closeTimer.current)), []);

  const submitInvite = (e: FormEvent) => {
    e.preventDefault();
    const check = checkInvite(invite, creator, members);
    if (!check.ok) {
      if (check.error) setError(check.error);
      return;
    }
    setError('');
    setMembers((prev) => [...prev, { user_id: check.userId, role: inviteRole, created_at: Date.now() }]);
    setInvite('');
    setInviteRole('viewer');
  };

  const save = async () => {
    setSaving(true);
    setError('');
    try {
      await EngineApi.updateCollectionAccess(collection.id, visibility, members);
      const ws = useWorkspaceStore.getState();
      setStored({ visibility, members });
      ws.updateCollectionVisibility(collection.id, visibility);
      await ws.loadData();
      setSuccess('Hak akses berhasil diperbarui!');
      closeTimer.current = setTimeout(onClose, CLOSE_AFTER_MS);
    } catch (err) {
      setError(messageOr(err, 'Gagal menyimpan hak akses collection.'));
    } finally {
      setSaving(false);
    }
  };

  const card = (value: Visibility, title: string, text: string) => (
    <label
      className={`flex cursor-pointer gap-2 rounded-lg border p-3 ${visibility === value ? 'border-brand bg-brand-subtle' : 'border-border hover:bg-surface-hover'}`}
    >
      <input type="radio" name="visibility" value={value} checked={visibility === value} onChange={() => setVisibility(value)} className="mt-0.5" />
      <span>
        <span className="block text-sm font-semibold text-content-primary">{title}</span>
        <span className="block text-xs text-content-muted">{text}</span>
      </span>
    </label>
  );
  const roleSelect = (value: string, onChange: (v: string) => void, testId?: string) => (
    <select
      className="rounded border border-border bg-surface-input px-2 py-1 text-xs text-content-primary"
      value={value}
      onChange={(e) => onChange(e.target.value)}
      data-testid={testId}
    >
      <option value="viewer">Viewer</option>
      <option value="editor">Editor</option>
    </select>
  );

  return (
    <DialogFrame
      label="Kelola Akses Collection"
      testId="dialog-collection-access"
      onClose={onClose}
      escape={{ active: !unsaved }}
      panel={`flex flex-col overflow-hidden ${PANEL_LOOK}`}
      className="max-h-[88vh] w-[560px] max-w-[96vw]"
    >
      <DialogHeader onClose={onClose}>
        <Shield size={18} className="shrink-0 text-brand" />
        <div className="min-w-0 flex-1">
          <h2 className="text-sm font-semibold text-content-primary">Kelola Akses Collection</h2>
          <div className="truncate text-xs text-content-muted" title={collection.name}>
            {collection.name}
          </div>
        </div>
      </DialogHeader>
      <div className="min-h-0 flex-1 space-y-4 overflow-y-auto p-4">
        {error && (
          <div className="flex items-start gap-2 rounded border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-500" data-testid="access-error">
            <AlertTriangle size={13} className="mt-0.5 shrink-0" /> {error}
          </div>
        )}
        {success && (
          <div
            className="flex items-center gap-2 rounded border border-green-500/40 bg-green-500/10 px-3 py-2 text-xs text-green-500"
            data-testid="access-success"
          >
            <CheckCircle2 size={13} /> {success}
          </div>
        )}
        {loading ? (
          <div className="flex items-center justify-center gap-2 py-8 text-xs text-content-muted">
            <Loader2 size={14} className="animate-spin" /> Memuat data hak akses...
          </div>
        ) : (
          <>
            <div>
              <div className="mb-2 text-xs font-semibold text-content-secondary">Model Visibilitas</div>
              <div className="grid grid-cols-2 gap-2">
                {card('team', 'Team Access', 'Semua anggota dalam workspace/tim ini dapat melihat dan mengedit collection ini.')}
                {card('restricted', 'Restricted', 'Hanya creator dan anggota tertentu yang diundang yang dapat mengakses.')}
              </div>
            </div>
            {visibility === 'restricted' && (
              <div className="space-y-2">
                <div className="text-xs font-semibold text-content-secondary">
                  Anggota yang Memiliki Akses <span className="text-content-muted">{members.length + 1} orang</span>
                </div>
                <div className="flex items-center gap-2 rounded border border-border p-2">
                  <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-brand text-xs font-bold text-white">
                    {creator.slice(0, 2).toUpperCase()}
                  </div>
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-1 text-xs font-semibold text-content-primary">
                      <span className="truncate">{creator}</span>
                      <span className="rounded bg-brand-subtle px-1 text-[10px] text-brand">Creator</span>
                    </div>
                    <div className="text-[11px] text-content-muted">Owner / Full Access</div>
                  </div>
                  <span className="rounded bg-surface-elevated px-1.5 py-0.5 text-[10px] font-semibold text-content-secondary">Owner</span>
                </div>
                <form className="flex gap-2" onSubmit={submitInvite}>
                  <input
                    className="min-w-0 flex-1 rounded border border-border bg-surface-input px-2 py-1 text-xs text-content-primary placeholder:text-content-muted"
                    placeholder="Username atau Email anggota tim..."
                    value={invite}
                    onChange={(e) => setInvite(e.target.value)}
                    data-testid="access-invite"
                  />
                  {roleSelect(inviteRole, setInviteRole, 'access-invite-role')}
                  <button
                    type="submit"
                    disabled={invite.trim() === ''}
                    className="rounded bg-brand px-3 py-1 text-xs font-semibold text-white hover:bg-brand-hover disabled:opacity-50"
                  >
                    Undang
                  </button>
                </form>
                {members.length === 0 ? (
                  <div className="py-3 text-center text-xs text-content-muted">Belum ada anggota tambahan yang diundang.</div>
                ) : (
                  members.map((m, i) => (
                    <div key={`${m.user_id}-${i}`} className="flex items-center gap-2 rounded border border-border p-2" data-testid="access-member">
                      <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-surface-elevated text-xs font-bold text-content-secondary">
                        {String(m.user_id).slice(0, 2).toUpperCase()}
                      </div>
                      <div className="min-w-0 flex-1">
                        <div className="truncate text-xs font-semibold text-content-primary">{m.user_id}</div>
                        <div className="text-[11px] text-content-muted">{m.role === 'editor' ? 'Dapat mengedit request' : 'Hanya melihat request'}</div>
                      </div>
                      {roleSelect(m.role, (role) => setMembers((prev) => prev.map((x, j) => (j === i ? { ...x, role } : x))))}
                      <button
                        type="button"
                        className="rounded p-1 text-content-secondary hover:bg-surface-hover hover:text-red-500"
                        title="Hapus akses"
                        onClick={() => setMembers((prev) => prev.filter((_, j) => j !== i))}
                      >
                        <Trash2 size={12} />
                      </button>
                    </div>
                  ))
                )}
              </div>
            )}
          </>
        )}
      </div>
      <div className="flex justify-end gap-2 border-t border-border px-4 py-3">
        <button type="button" className="rounded border border-border px-3 py-1.5 text-xs text-content-secondary hover:bg-surface-hover" onClick={onClose}>
          Batal
        </button>
        <button
          type="button"
          disabled={saving || loading}
          className="flex items-center gap-1 rounded bg-brand px-3 py-1.5 text-xs font-semibold text-white hover:bg-brand-hover disabled:opacity-50"
          onClick={() => void save()}
          data-testid="access-save"
        >
          {saving ? (
            <>
              <Loader2 size={12} className="animate-spin" /> Menyimpan...
            </>
          ) : (
            'Simpan Perubahan'
          )}
        </button>
      </div>
    </DialogFrame>
  );
}
