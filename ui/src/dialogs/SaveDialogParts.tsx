import { BookmarkPlus, Folder } from 'lucide-react';
import { useMemo, type ReactNode, type RefObject } from 'react';
import { useWorkspaceStore } from '../stores/WorkspaceStore';
import { folderPath } from '../stores/WorkspaceStore';
import { DialogHeader } from './DialogFrame';

/** The folder choice that means the top level of the workspace. */
export const ROOT = '';

/** The folders a request can be saved into, and each by its id. */
export function useFolders() {
  const collections = useWorkspaceStore((s) => s.collections);
  const byId = useMemo(() => new Map(collections.map((c) => [c.id, c])), [collections]);
  return { collections, byId };
}

/** The title row of a save dialog. */
export function SaveDialogHeader({ title, closeTitle, onClose }: { title: string; closeTitle: string; onClose: () => void }) {
  return (
    <DialogHeader className="flex items-center justify-between border-b border-border px-4 py-3" closeTitle={closeTitle} onClose={onClose}>
      <h2 className="flex items-center gap-2 text-sm font-semibold text-content-primary">
        <BookmarkPlus size={16} className="text-brand" /> {title}
      </h2>
    </DialogHeader>
  );
}

export function SaveError({ error }: { error: string | null }) {
  return (
    error && (
      <div className="rounded border border-red-500/40 bg-red-500/10 px-3 py-2 text-red-500" data-testid="save-error">
        {error}
      </div>
    )
  );
}

/** What is being saved: its method and URL on one line. */
export function SaveTarget({ method, url, testId }: { method: string; url: string; testId?: string }) {
  return (
    <div className="truncate rounded border border-border bg-canvas px-2 py-1.5 font-mono text-content-secondary" data-testid={testId}>
      <span className="font-bold">{method}</span> {url}
    </div>
  );
}

/** The name the request is saved under. */
export function SaveNameField({
  label,
  inputRef,
  placeholder,
  value,
  onChange,
  testId,
}: {
  label: ReactNode;
  inputRef: RefObject<HTMLInputElement | null>;
  placeholder: string;
  value: string;
  onChange: (name: string) => void;
  testId?: string;
}) {
  return (
    <label className="block">
      <span className="mb-1 block font-medium text-content-secondary">{label}</span>
      <input
        ref={inputRef}
        data-testid={testId}
        className="w-full rounded border border-border bg-surface-input px-2 py-1.5 text-content-primary outline-none focus:border-brand"
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}

/** Every folder by its full path, after the top level. */
export function FolderPicker({ value, onChange, rootLabel, testId }: { value: string; onChange: (id: string) => void; rootLabel: string; testId?: string }) {
  const { collections, byId } = useFolders();
  return (
    <div className="relative">
      <Folder size={13} className="pointer-events-none absolute left-2 top-1/2 -translate-y-1/2 text-content-muted" aria-hidden />
      <select
        data-testid={testId}
        className="w-full rounded border border-border bg-surface-input py-1.5 pl-7 pr-2 text-content-primary outline-none focus:border-brand"
        value={value}
        onChange={(e) => onChange(e.target.value)}
      >
        <option value={ROOT}>{rootLabel}</option>
        {collections.map((c) => (
          <option key={c.id} value={c.id}>
            {folderPath(c, byId)}
          </option>
        ))}
      </select>
    </div>
  );
}
