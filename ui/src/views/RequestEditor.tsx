import { Placeholder } from '../components/Placeholder';
import { useTabStore } from '../stores/TabStore';

// Placeholder until the request editor lands.
export function RequestEditor() {
  const tab = useTabStore((s) => s.tabs.find((t) => t.id === s.activeTabId));
  return (
    <Placeholder name="Request editor" testId="request-editor">
      {tab?.request && (
        <div className="font-mono text-xs text-content-secondary">
          {tab.request.method} {tab.request.url}
        </div>
      )}
    </Placeholder>
  );
}
