import { useTabStore } from '../stores/TabStore';

// Placeholder until the tab bar lands: the open tabs as plain buttons.
export function TabBar() {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const selectTab = useTabStore((s) => s.selectTab);
  return (
    <div className="flex h-9 shrink-0 items-stretch overflow-x-auto border-b border-border bg-surface" data-testid="tab-bar">
      {tabs.map((t) => (
        <button
          key={t.id}
          type="button"
          data-testid="tab"
          data-tab-id={t.id}
          data-active={t.id === activeTabId ? 'true' : 'false'}
          className={`border-r border-border px-3 text-xs ${t.id === activeTabId ? 'bg-canvas text-content-primary' : 'text-content-secondary'}`}
          onClick={() => selectTab(t.id)}
        >
          {t.title}
          {t.isDirty ? ' •' : ''}
        </button>
      ))}
    </div>
  );
}
