import { Placeholder } from '../components/Placeholder';
import { useWorkspaceStore } from '../stores/WorkspaceStore';

export interface SidebarProps {
  onOpenEnvironments: (envId?: string) => void;
  onOpenMockServer: (collectionId?: string) => void;
}

// Placeholder until the side panel lands: a plain list of what the workspace holds.
export function Sidebar(_props: SidebarProps) {
  const collections = useWorkspaceStore((s) => s.collections);
  const requests = useWorkspaceStore((s) => s.requests);
  return (
    <Placeholder name="Side panel" testId="sidebar">
      <ul className="w-full text-xs" data-testid="sidebar-items">
        {collections.map((c) => (
          <li key={c.id} data-kind="collection">{c.name}</li>
        ))}
        {requests.map((r) => (
          <li key={r.id} data-kind="request">{r.name}</li>
        ))}
      </ul>
    </Placeholder>
  );
}
