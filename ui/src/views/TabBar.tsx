import { Copy, Edit2, Folder, Plus, Save, X } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { ContextMenu, MenuItem, MenuSeparator } from '../components/ContextMenu';
import { MethodLabel } from '../components/MethodLabel';
import { isCollectionTab, UNTITLED_REQUEST, useTabStore, type EditorTab } from '../stores/TabStore';

type Menu = { tabId: string; x: number; y: number } | null;

function TabRename({ initial, onDone }: { initial: string; onDone: (text: string | null) => void }) {
  const [text, setText] = useState(initial);
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (v: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(v);
  };
  return (
    <input
      ref={ref}
      data-testid="tab-rename"
      className="min-w-0 flex-1 rounded border border-brand bg-surface-input px-1 text-xs text-content-primary outline-none"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(text);
        else if (e.key === 'Escape') finish(null);
      }}
      onBlur={() => finish(text)}
    />
  );
}

interface TabProps {
  tab: Pick<EditorTab, 'id' | 'type' | 'title' | 'method' | 'isDirty'>;
  active: boolean;
  renaming: boolean;
  onRename: (id: string) => void;
  onMenu: (id: string, x: number, y: number) => void;
  onRenameDone: (id: string, text: string | null) => void;
}

// Each edit of a request makes a new tab object: a tab draws again only when what it shows changes.
const sameTab = (a: TabProps, b: TabProps) =>
  a.active === b.active &&
  a.renaming === b.renaming &&
  a.onRename === b.onRename &&
  a.onMenu === b.onMenu &&
  a.onRenameDone === b.onRenameDone &&
  (['id', 'type', 'title', 'method', 'isDirty'] as const).every((k) => a.tab[k] === b.tab[k]);

const Tab = memo(function Tab({ tab, active, renaming, onRename, onMenu, onRenameDone }: TabProps) {
  const s = useTabStore.getState;
  const title = tab.title || UNTITLED_REQUEST;
  return (
    <div
      data-testid="tab"
      data-tab-id={tab.id}
      data-active={active ? 'true' : 'false'}
      data-dirty={tab.isDirty ? 'true' : 'false'}
      className={`group flex h-full w-[160px] min-w-[130px] max-w-[200px] shrink-0 cursor-pointer items-center gap-1.5 border-r border-t-2 border-r-border px-2.5 text-xs select-none ${
        active ? 'border-t-brand bg-surface text-content-primary' : 'border-t-transparent bg-canvas text-content-secondary hover:bg-surface-hover'
      }`}
      onClick={() => s().selectTab(tab.id)}
      onDoubleClick={() => onRename(tab.id)}
      onMouseDown={(e) => {
        if (e.button === 1) {
          e.preventDefault();
          s().closeTab(tab.id);
        }
      }}
      onAuxClick={(e) => e.preventDefault()}
      onContextMenu={(e) => {
        e.preventDefault();
        s().selectTab(tab.id);
        onMenu(tab.id, e.clientX, e.clientY);
      }}
    >
      {isCollectionTab(tab) ? (
        <Folder size={12} className="shrink-0 text-brand" />
      ) : (
        <MethodLabel method={tab.method || 'GET'} short={false} className="text-[9px]" />
      )}
      {renaming ? (
        <TabRename initial={title} onDone={(text) => onRenameDone(tab.id, text)} />
      ) : (
        <span className="min-w-0 flex-1 truncate" title={title} data-testid="tab-title">
          {title}
        </span>
      )}
      {!renaming && (
        <button
          type="button"
          title="Close tab"
          data-testid="tab-close"
          className="relative flex h-4 w-4 shrink-0 items-center justify-center rounded hover:bg-surface-elevated"
          onClick={(e) => {
            e.stopPropagation();
            s().closeTab(tab.id);
          }}
        >
          {tab.isDirty ? (
            <>
              <span className="h-2 w-2 rounded-full bg-amber-500 group-hover:hidden" data-testid="tab-dirty" />
              <X size={11} className="hidden group-hover:block" />
            </>
          ) : (
            <X size={11} className="invisible group-hover:visible" />
          )}
        </button>
      )}
    </div>
  );
}, sameTab);

export function TabBar() {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const [menu, setMenu] = useState<Menu>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const s = useTabStore.getState;

  const startRename = useCallback((id: string) => {
    setMenu(null);
    setRenaming(id);
  }, []);
  const renameDone = useCallback((id: string, text: string | null) => {
    setRenaming(null);
    if (text !== null && text.trim()) useTabStore.getState().renameTab(id, text.trim());
  }, []);
  const openMenu = useCallback((tabId: string, x: number, y: number) => setMenu({ tabId, x, y }), []);
  const pick = (fn: () => void) => () => {
    setMenu(null);
    fn();
  };
  const menuTab = menu ? tabs.find((t) => t.id === menu.tabId) : undefined;
  const strip = useRef<HTMLDivElement>(null);

  // Whatever made a tab active (the side panel, a shortcut, a close), the strip shows it.
  useLayoutEffect(() => {
    const box = strip.current;
    const el = box && Array.from(box.children).find((c): c is HTMLElement => c instanceof HTMLElement && c.dataset.tabId === activeTabId);
    if (!box || !el) return;
    const outer = box.getBoundingClientRect();
    const inner = el.getBoundingClientRect();
    if (inner.left < outer.left) box.scrollLeft -= outer.left - inner.left;
    else if (inner.right > outer.right) box.scrollLeft += Math.min(inner.right - outer.right, inner.left - outer.left);
  }, [activeTabId]);

  return (
    <div className="flex h-9 shrink-0 items-stretch border-b border-border bg-canvas" data-testid="tab-bar">
      <div ref={strip} className="flex min-w-0 items-stretch overflow-x-auto overflow-y-hidden [scrollbar-width:thin]" data-testid="tab-strip">
        {tabs.map((t) => (
          <Tab
            key={t.id}
            tab={t}
            active={t.id === activeTabId}
            renaming={renaming === t.id}
            onRename={startRename}
            onMenu={openMenu}
            onRenameDone={renameDone}
          />
        ))}
      </div>
      <button
        type="button"
        title="New Tab (Cmd+T)"
        data-testid="new-tab"
        className="flex w-9 shrink-0 items-center justify-center text-content-muted hover:bg-surface-hover hover:text-content-primary"
        onClick={() => s().createNewTab()}
      >
        <Plus size={14} />
      </button>
      {menu && menuTab && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          reserveWidth={180}
          reserveHeight={200}
          onClose={() => {
            setMenu(null);
            setRenaming(null);
          }}
          testId="tab-menu"
          className="w-[175px]"
        >
          <MenuItem label="Ubah Nama (Rename)" icon={<Edit2 size={12} />} onSelect={() => startRename(menuTab.id)} />
          <MenuItem label="Duplikat Tab" icon={<Copy size={12} />} onSelect={pick(() => s().duplicateTab(menuTab.id))} />
          <MenuItem
            label="Simpan (Cmd+S)"
            icon={<Save size={12} />}
            onSelect={pick(() => {
              s().selectTab(menuTab.id);
              void s().saveActiveTab();
            })}
          />
          <MenuItem
            label="Simpan Sebagai... (Save As)"
            icon={<Save size={12} />}
            onSelect={pick(() => {
              s().selectTab(menuTab.id);
              void s().saveActiveTab(true);
            })}
          />
          <MenuSeparator />
          <MenuItem label="Tutup Tab" icon={<X size={12} />} onSelect={pick(() => s().closeTab(menuTab.id))} />
          <MenuItem label="Tutup Tab Lainnya" disabled={tabs.length <= 1} onSelect={pick(() => s().closeOtherTabs(menuTab.id))} />
          <MenuItem label="Tutup Semua Tab" danger onSelect={pick(() => s().closeAllTabs())} />
        </ContextMenu>
      )}
    </div>
  );
}
