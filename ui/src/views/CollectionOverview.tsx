// A collection's or folder's page: its title row, and three sections (documentation, requests, runner).
import { useMemo, useState } from 'react';
import { requestsInTree, useWorkspaceStore } from '../stores/WorkspaceStore';
import { DocSection } from './overview/DocSection';
import { OverviewHeader } from './overview/OverviewHeader';
import { RequestsSection } from './overview/RequestsSection';
import { RunnerSection } from './overview/RunnerSection';
import { useCollectionDrafts } from './overview/useCollectionDrafts';

type Section = 'overview' | 'requests' | 'runner';

export function CollectionOverview({ collectionId }: { collectionId: string }) {
  const collection = useWorkspaceStore((s) => s.collections.find((c) => c.id === collectionId));
  const collections = useWorkspaceStore((s) => s.collections);
  const requests = useWorkspaceStore((s) => s.requests);
  const treeRequests = useMemo(() => requestsInTree(collections, requests, collectionId), [collectionId, collections, requests]);
  const subfolders = useMemo(() => collections.filter((c) => c.parent_id === collectionId), [collections, collectionId]);

  const [section, setSection] = useState<Section>('overview');
  const [search, setSearch] = useState('');
  const drafts = useCollectionDrafts(collectionId, collection);

  if (!collection) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-1 text-content-muted" data-testid="collection-overview">
        <div className="text-sm font-semibold text-content-secondary">Collection Not Found</div>
        <div className="text-xs">This collection or folder may have been deleted.</div>
      </div>
    );
  }
  const c = collection;
  const changed = drafts.changed;

  return (
    <div className="mx-auto flex max-w-5xl flex-col gap-4 p-6 text-content-primary" data-testid="collection-overview">
      <OverviewHeader collection={c} treeRequests={treeRequests} subfolders={subfolders} editName={drafts.editName} setEditName={drafts.setEditName} />

      {/* Sections */}
      <div className="flex gap-1 border-b border-border text-xs">
        {(
          [
            ['overview', 'Dokumentasi & Overview'],
            ['requests', 'Daftar Requests'],
            ['runner', 'Collection Runner (Automated Runs)'],
          ] as const
        ).map(([k, label]) => (
          <button
            key={k}
            type="button"
            data-testid={`section-${k}`}
            className={`-mb-px flex items-center gap-1.5 border-b-2 px-3 py-2 ${section === k ? 'border-brand text-content-primary' : 'border-transparent text-content-secondary hover:text-content-primary'}`}
            onClick={() => setSection(k)}
          >
            {label}
            {k === 'overview' && changed && <span title="Ada perubahan belum disimpan" className="h-1.5 w-1.5 rounded-full bg-amber-500" />}
            {k === 'requests' && <span className="rounded-full bg-surface-elevated px-1.5 text-[10px]">{treeRequests.length}</span>}
          </button>
        ))}
      </div>

      {section === 'overview' && <DocSection collectionName={c.name} doc={drafts} />}

      {section === 'requests' && <RequestsSection collection={c} treeRequests={treeRequests} search={search} setSearch={setSearch} />}

      {section === 'runner' && <RunnerSection collection={c} treeRequests={treeRequests} />}
    </div>
  );
}
