import { Archive, Check, Cloud, Database, Download, Info, Keyboard, Monitor, Moon, Palette, SlidersHorizontal, Sun, Trash2, User } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useHistoryStore } from '../stores/HistoryStore';
import { useSettingsStore } from '../stores/SettingsStore';
import { accentColors, darkPalettes, lightPalettes, monoFonts, sansFonts, uiFontSizes } from '../stores/themes';
import { useThemeStore } from '../stores/ThemeStore';
import { fullRequests, useWorkspaceStore } from '../stores/WorkspaceStore';
import { exportCollectionV21 } from '../formats/postman';
import { downloadWorkspaceBackup } from '../send/workspaceBackup';
import { inDesktopWindow, nextDownloadEnd } from '../formats/download';
import { AccountSection, SyncSection } from './AccountSections';
import { DialogFrame, DialogHeader, PANEL_LOOK } from './DialogFrame';
import { messageOr } from './account';
import { collectionFileName, isMacPlatform, readSizeField, readTimeoutField, ShortcutTable, sizeFieldValue } from './settingsRules';

export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onOpenOnboarding?: () => void;
}

type SectionId = 'general' | 'themes' | 'shortcuts' | 'data' | 'sync' | 'account';

const SECTIONS: { id: SectionId; label: string; icon: ReactNode }[] = [
  { id: 'general', label: 'General', icon: <SlidersHorizontal size={14} /> },
  { id: 'themes', label: 'Themes', icon: <Palette size={14} /> },
  { id: 'shortcuts', label: 'Shortcuts', icon: <Keyboard size={14} /> },
  { id: 'data', label: 'Data & Storage', icon: <Database size={14} /> },
  { id: 'sync', label: 'Sync & Connection', icon: <Cloud size={14} /> },
  { id: 'account', label: 'Account', icon: <User size={14} /> },
];

const NOTICE_MS = 3000;
// Pause between the files of one export in a browser, so it takes each as its own download.
// The desktop window instead hands over the next file when the shell says the last one was
// saved: its web view drops a download clicked while another is still being set up.
export const EXPORT_GAP_MS = 600;
// A hang guard only: a small file is saved within a second, even on a busy machine.
const DOWNLOAD_REPORT_MS = 120_000;

type NoticeKind = 'success' | 'info';
type Notify = (text: string, kind?: NoticeKind) => void;

// How long the files of one export stay readable after the last was handed over.
const EXPORT_KEEP_MS = 60_000;

/**
 * Hands one JSON file to the web view's downloads. The web view reads a file some time after
 * the click, later for each one still queued, so the files of an export stay readable until
 * well after the last one (a short-lived link loses the files at the end of a long queue).
 */
function handOver(filename: string, document: unknown, keep: string[]): void {
  const url = URL.createObjectURL(new Blob([JSON.stringify(document, null, 2)], { type: 'application/json' }));
  keep.push(url);
  const a = window.document.createElement('a');
  a.href = url;
  a.download = filename.endsWith('.json') ? filename : `${filename}.json`;
  a.style.display = 'none';
  window.document.body.appendChild(a);
  a.click();
  a.remove();
}

/** Where a download went, for the notice: the desktop window saves into the download folder unasked. */
export const savedWhere = () => (inDesktopWindow() ? ', saved in your Downloads folder' : '');

function Heading({ title, text, action }: { title: string; text: string; action?: ReactNode }) {
  return (
    <div className="mb-4 flex items-start justify-between gap-3">
      <div>
        <h3 className="text-base font-semibold text-content-primary">{title}</h3>
        <p className="mt-1 text-xs text-content-secondary">{text}</p>
      </div>
      {action}
    </div>
  );
}

const smallBtn = 'shrink-0 rounded border border-border px-3 py-1.5 text-xs text-content-secondary hover:bg-surface-hover hover:text-content-primary';

function Switch({ on, onToggle, label }: { on: boolean; onToggle: () => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={onToggle}
      className={`relative h-5 w-9 shrink-0 rounded-full transition-colors ${on ? 'bg-brand' : 'bg-border-strong'}`}
    >
      <span className={`absolute top-0.5 h-4 w-4 rounded-full bg-white transition-all ${on ? 'left-[18px]' : 'left-0.5'}`} />
    </button>
  );
}

function Row({ label, help, children }: { label: string; help: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 border-b border-border py-3 last:border-b-0">
      <div className="min-w-0">
        <div className="text-sm text-content-primary">{label}</div>
        <div className="text-xs text-content-muted">{help}</div>
      </div>
      {children}
    </div>
  );
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="mb-5">
      <div className="mb-1 text-[11px] font-semibold uppercase tracking-wide text-content-muted">{title}</div>
      <div className="rounded-lg border border-border px-3">{children}</div>
    </div>
  );
}

function GeneralSection({ notify }: { notify: Notify }) {
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.updateSetting);
  const reset = useSettingsStore((s) => s.resetSettings);
  const sw = (key: string, label: string, help: string) => (
    <Row label={label} help={help}>
      <Switch label={label} on={settings[key] === true} onToggle={() => update(key, !settings[key])} />
    </Row>
  );
  const numberInput = 'w-24 rounded border border-border bg-surface-input px-2 py-1 text-right text-sm text-content-primary';
  return (
    <div data-testid="settings-general">
      <Heading
        title="General Preferences"
        text="Configure default network client, execution timeouts, and code editor behavior."
        action={
          <button
            type="button"
            className={smallBtn}
            onClick={() => {
              reset();
              notify('Global settings reset to factory defaults');
            }}
          >
            Reset All to Defaults
          </button>
        }
      />
      <Group title="Request Execution">
        {sw(
          'ssl_verification',
          'SSL certificate verification',
          'Verify SSL/TLS certificates when sending requests. Turn off to allow self-signed certificates.',
        )}
        {sw('follow_redirects', 'Automatically follow redirects', 'Follow HTTP 3xx responses as redirects.')}
        {sw('follow_auth_header', 'Follow Authorization header', 'Retain Authorization header when following redirects to the target host.')}
        {sw('follow_original_method', 'Follow original HTTP method', 'Redirect with original method (e.g. POST) instead of standard GET redirect behavior.')}
        <Row label="Request timeout in ms" help="Set how long to wait for a response before timing out (0 for default client timeout).">
          <span className="flex items-center gap-1 text-xs text-content-muted">
            <input
              type="number"
              min={0}
              step={1000}
              placeholder="0"
              className={numberInput}
              value={String(settings.timeout_ms ?? 0)}
              onChange={(e) => update('timeout_ms', readTimeoutField(e.target.value))}
              data-testid="setting-timeout"
            />
            ms
          </span>
        </Row>
        <Row label="Max response size (MB)" help="Max response body size to download into memory before truncating (default: 50MB).">
          <span className="flex items-center gap-1 text-xs text-content-muted">
            <input
              type="number"
              min={1}
              max={1000}
              className={numberInput}
              value={String(sizeFieldValue(settings.max_response_size_mb))}
              onChange={(e) => update('max_response_size_mb', readSizeField(e.target.value))}
              data-testid="setting-max-size"
            />
            MB
          </span>
        </Row>
        {sw('encode_url_automatically', 'Automatically encode URL', 'Automatically percent-encode characters in URL query string.')}
      </Group>
      <Group title="Editor & Formatting">
        <Row label="Editor font size" help="Font size for Monaco code editors (Request Body, Scripts, Response Viewer).">
          <span className="flex gap-1">
            {[11, 12, 13, 14, 16].map((n) => (
              <button
                key={n}
                type="button"
                className={`rounded border px-2 py-1 text-xs ${settings.editor_font_size === n ? 'border-brand bg-brand-subtle text-brand' : 'border-border text-content-secondary hover:bg-surface-hover'}`}
                onClick={() => update('editor_font_size', n)}
                data-selected={settings.editor_font_size === n ? 'true' : 'false'}
                data-testid={`general-font-${n}`}
              >
                {n}px
              </button>
            ))}
          </span>
        </Row>
        {sw('trim_body_values', 'Trim keys and values in request body', 'Automatically remove leading and trailing whitespace from body data before sending.')}
      </Group>
    </div>
  );
}

function ThemesSection({ notify }: { notify: Notify }) {
  const config = useThemeStore((s) => s.config);
  const resolved = useThemeStore((s) => s.resolvedTheme);
  const setTheme = useThemeStore((s) => s.setTheme);
  const updateConfig = useThemeStore((s) => s.updateThemeConfig);
  const resetConfig = useThemeStore((s) => s.resetThemeConfig);
  const fontSize = useSettingsStore((s) => s.settings.editor_font_size);
  const updateSetting = useSettingsStore((s) => s.updateSetting);
  const dark = resolved === 'dark';
  const palettes = dark ? darkPalettes : lightPalettes;
  const selectedPalette = dark ? config.darkPalette : config.lightPalette;
  const accent = accentColors.find((a) => a.id === config.accentColor);
  const chip = (active: boolean) => `rounded-lg border p-2 text-left ${active ? 'border-brand bg-brand-subtle' : 'border-border hover:bg-surface-hover'}`;
  const sub = (t: string, extra?: ReactNode) => (
    <div className="mb-2 mt-5 flex items-baseline justify-between text-[11px] font-semibold uppercase tracking-wide text-content-muted">
      <span>{t}</span>
      {extra}
    </div>
  );
  return (
    <div data-testid="settings-themes">
      <Heading
        title="Appearance & Custom Themes"
        text="Customize color palettes, accent highlights, typography, and font sizing."
        action={
          <button
            type="button"
            className={smallBtn}
            onClick={() => {
              resetConfig();
              notify('Theme customizations reset to defaults');
            }}
          >
            Reset Themes
          </button>
        }
      />
      {sub('Appearance Mode')}
      <div className="grid grid-cols-3 gap-2">
        {(
          [
            ['dark', 'Dark Theme', 'Midnight & carbon tones', <Moon key="d" size={14} />],
            ['light', 'Light Theme', 'Crisp, clean & bright', <Sun key="l" size={14} />],
            ['system', 'System Match', 'Follows OS settings', <Monitor key="s" size={14} />],
          ] as const
        ).map(([id, title, text, icon]) => (
          <button key={id} type="button" className={chip(config.theme === id)} onClick={() => setTheme(id)}>
            <div className="flex items-center gap-1.5 text-sm font-semibold text-content-primary">
              {icon} {title}
            </div>
            <div className="text-xs text-content-muted">{text}</div>
          </button>
        ))}
      </div>
      {sub(
        dark ? 'Dark Palette Presets' : 'Light Palette Presets',
        <span className="normal-case tracking-normal">Affects canvas, surface cards, and background tones</span>,
      )}
      <div className="grid grid-cols-2 gap-2">
        {palettes.map((p) => (
          <button key={p.id} type="button" className={chip(selectedPalette === p.id)} onClick={() => updateConfig(dark ? 'darkPalette' : 'lightPalette', p.id)}>
            <div className="flex items-center justify-between">
              <span className="flex items-center gap-1 text-sm font-semibold text-content-primary">
                {p.name}
                {selectedPalette === p.id && <Check size={12} className="text-brand" />}
              </span>
              <span className="flex gap-1">
                {(['canvas', 'surface', 'elevated'] as const).map((k) => (
                  <span key={k} title={k[0].toUpperCase() + k.slice(1)} className="h-4 w-4 rounded border border-border" style={{ background: p.colors[k] }} />
                ))}
              </span>
            </div>
            <div className="text-xs text-content-muted">{p.description}</div>
          </button>
        ))}
      </div>
      {sub('Accent Color')}
      <div className="flex items-center gap-2">
        {accentColors.map((a) => (
          <button
            key={a.id}
            type="button"
            title={a.name}
            onClick={() => updateConfig('accentColor', a.id)}
            className="flex h-7 w-7 items-center justify-center rounded-full border border-border"
            style={{ background: dark ? a.dark : a.light }}
          >
            {config.accentColor === a.id && <Check size={14} className="text-white" />}
          </button>
        ))}
        <span className="ml-2 text-xs text-content-secondary">{accent?.name}</span>
      </div>
      {sub('Interface Font')}
      <div className="grid grid-cols-2 gap-2">
        {sansFonts.map((f) => (
          <button
            key={f.id}
            type="button"
            className={chip(config.fontSans === f.id)}
            style={{ fontFamily: f.family }}
            onClick={() => updateConfig('fontSans', f.id)}
          >
            <div className="text-sm text-content-primary">{f.name}</div>
            <div className="text-xs text-content-muted">Aa Bb Gg 123</div>
          </button>
        ))}
      </div>
      {sub('Code & Monospace Font')}
      <div className="grid grid-cols-2 gap-2">
        {monoFonts.map((f) => (
          <button
            key={f.id}
            type="button"
            className={chip(config.fontMono === f.id)}
            style={{ fontFamily: f.family }}
            onClick={() => updateConfig('fontMono', f.id)}
          >
            <div className="text-sm text-content-primary">{f.name}</div>
            <div className="text-xs text-content-muted">{'{ code: 200 }'}</div>
          </button>
        ))}
      </div>
      {sub('UI Font Scaling')}
      <div className="flex flex-wrap gap-2">
        {uiFontSizes.map((s) => (
          <button
            key={s.id}
            type="button"
            className={chip(config.uiFontSize === s.id) + ' text-xs text-content-primary'}
            onClick={() => updateConfig('uiFontSize', s.id)}
          >
            {s.name} ({s.size})
          </button>
        ))}
      </div>
      {sub('Monaco Editor Size')}
      <div className="flex flex-wrap gap-2">
        {[11, 12, 13, 14, 16, 18].map((n) => (
          <button
            key={n}
            type="button"
            className={chip(fontSize === n) + ' text-xs text-content-primary'}
            onClick={() => updateSetting('editor_font_size', n)}
            data-testid={`monaco-font-${n}`}
          >
            {n}px
          </button>
        ))}
      </div>
      {sub('Live Theme & Typography Preview', <span className="normal-case tracking-normal">{`${resolved} • ${selectedPalette}`}</span>)}
      <div className="space-y-2 rounded-lg border border-border bg-canvas p-3">
        <div className="flex items-center gap-2">
          <span className="rounded bg-http-get/15 px-1.5 py-0.5 font-mono text-[10px] font-bold text-http-get">GET</span>
          <span className="rounded bg-http-post/15 px-1.5 py-0.5 font-mono text-[10px] font-bold text-http-post">POST</span>
          <button type="button" className="ml-auto rounded bg-brand px-3 py-1 text-xs font-semibold text-white">
            Primary Button
          </button>
        </div>
        <div className="font-mono text-xs text-content-secondary">https://api.example.com/v1/users</div>
        <pre className="font-mono text-xs text-content-secondary">{`pm.test("Status is 200 OK", function () {\n  pm.response.to.have.status(200);\n});`}</pre>
      </div>
    </div>
  );
}

function ShortcutsSection() {
  const mac = isMacPlatform(typeof navigator !== 'undefined' ? (navigator.platform ?? '') : '');
  return (
    <div data-testid="settings-shortcuts">
      <Heading title="Keyboard Shortcuts" text="Accelerate your API workflow with built-in productivity shortcuts." />
      {ShortcutTable.map((g) => (
        <Group key={g.title} title={g.title}>
          {g.items.map((item) => (
            <div
              key={item.label}
              className="flex items-center justify-between border-b border-border py-2 text-sm text-content-primary last:border-b-0"
              data-testid="shortcut-row"
            >
              <span>{item.label}</span>
              <span className="flex gap-1">
                {(mac ? item.keys : item.winKeys).map((k) => (
                  <kbd key={k} className="rounded border border-border-strong bg-surface-elevated px-1.5 py-0.5 font-mono text-[11px] text-content-secondary">
                    {k}
                  </kbd>
                ))}
              </span>
            </div>
          ))}
        </Group>
      ))}
    </div>
  );
}

function DataSection({ notify, setError }: { notify: Notify; setError: (t: string) => void }) {
  const collections = useWorkspaceStore((s) => s.collections);
  const requests = useWorkspaceStore((s) => s.requests);
  const environments = useEnvironmentStore((s) => s.environments);
  const clear = async () => {
    if (!window.confirm('Are you sure you want to clear all request execution history? This cannot be undone.')) return;
    try {
      await EngineApi.clearHistory(DEFAULT_WORKSPACE_ID);
      await useHistoryStore.getState().loadHistory(DEFAULT_WORKSPACE_ID);
      notify('Request history cleared');
    } catch (err) {
      setError(messageOr(err, 'Failed to clear history'));
    }
  };
  const exportAll = () => {
    const ws = useWorkspaceStore.getState();
    if (ws.collections.length === 0) {
      notify('No collections available to export', 'info');
      return;
    }
    const tops = ws.collections.filter((c) => !c.parent_id);
    // The files carry bodies and scripts, which the list may not.
    void fullRequests(ws.requests).then(
      async (requests) => {
        // One file at a time: a web view that is handed several downloads in one go keeps only some.
        const desktop = inDesktopWindow();
        let delivered = 0;
        const urls: string[] = [];
        for (const [i, c] of tops.entries()) {
          if (i > 0 && !desktop) await new Promise((r) => setTimeout(r, EXPORT_GAP_MS));
          notify(`Exporting ${i + 1} of ${tops.length} collection(s)…`, 'info');
          try {
            const ended = desktop ? nextDownloadEnd(DOWNLOAD_REPORT_MS) : Promise.resolve(true);
            handOver(collectionFileName(c.name), exportCollectionV21(c, requests, ws.collections), urls);
            if ((await ended) === true) delivered++;
          } catch (err) {
            console.error('Failed to export a collection:', err);
          }
        }
        setTimeout(() => urls.forEach((u) => URL.revokeObjectURL(u)), EXPORT_KEEP_MS);
        const missed = tops.length - delivered;
        if (missed > 0) setError(`${missed} of ${tops.length} collection(s) could not be exported`);
        notify(`Exported ${delivered} collection(s) in Postman v2.1 format${savedWhere()}`);
      },
      (err: unknown) => setError(messageOr(err, 'Failed to fetch requests')),
    );
  };
  const backup = () => {
    void downloadWorkspaceBackup().then(
      () => notify(`Workspace backup exported successfully${savedWhere()}`),
      (err: unknown) => setError(messageOr(err, 'Failed to fetch requests')),
    );
  };
  const counter = (label: string, n: number, testId: string) => (
    <div className="rounded-lg border border-border p-3">
      <div className="text-xl font-bold text-content-primary" data-testid={testId}>
        {n}
      </div>
      <div className="text-xs text-content-muted">{label}</div>
    </div>
  );
  return (
    <div data-testid="settings-data">
      <Heading title="Data & Storage Management" text="Export backups, clear execution history, or inspect your local database metrics." />
      <div className="mb-5 grid grid-cols-3 gap-3">
        {counter('Collections', collections.length, 'count-collections')}
        {counter('Saved Requests', requests.length, 'count-requests')}
        {counter('Environments', environments.length, 'count-environments')}
      </div>
      <Group title="Export Workspaces">
        <Row label="Export Collections to Postman (v2.1)" help="Downloads all root collections as Postman v2.1 compatible JSON files.">
          <button type="button" className={`${smallBtn} flex items-center gap-1`} onClick={exportAll}>
            <Download size={12} /> Export Collections
          </button>
        </Row>
        <Row label="Full Workspace Backup" help="Export complete snapshot including collections, requests, environments, and global settings.">
          <button type="button" className={`${smallBtn} flex items-center gap-1`} onClick={backup}>
            <Archive size={12} /> Full Backup
          </button>
        </Row>
      </Group>
      <Group title="Execution History">
        <Row label="Clear Request History" help="Wipe all logged request runs, status codes, and execution timings from local SQLite DB.">
          <button
            type="button"
            className="flex shrink-0 items-center gap-1 rounded border border-red-500/50 px-3 py-1.5 text-xs text-red-500 hover:bg-red-500/10"
            onClick={() => void clear()}
          >
            <Trash2 size={12} /> Clear History
          </button>
        </Row>
      </Group>
    </div>
  );
}

export function SettingsDialog({ isOpen, onClose, onOpenOnboarding }: SettingsDialogProps) {
  const [section, setSection] = useState<SectionId>('general');
  const [notice, setNoticeText] = useState('');
  const [noticeKind, setNoticeKind] = useState<NoticeKind>('success');
  const [error, setError] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const notify: Notify = (text, kind = 'success') => {
    setNoticeText(text);
    setNoticeKind(kind);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setNoticeText(''), NOTICE_MS);
  };
  if (!isOpen) return null;

  return (
    <DialogFrame
      label="Settings"
      testId="dialog-settings"
      onClose={onClose}
      panel={`flex flex-col overflow-hidden ${PANEL_LOOK}`}
      className="h-[85vh] w-[900px] max-w-[96vw]"
    >
      <DialogHeader className="flex items-center gap-2 border-b border-border px-4 py-3" onClose={onClose}>
        <SlidersHorizontal size={16} className="text-brand" />
        <h2 className="flex-1 text-sm font-semibold text-content-primary">Settings</h2>
      </DialogHeader>
      <div className="flex min-h-0 flex-1">
        <nav className="flex w-[200px] shrink-0 flex-col gap-0.5 border-r border-border p-2">
          {SECTIONS.map((s) => (
            <button
              key={s.id}
              type="button"
              onClick={() => setSection(s.id)}
              className={`flex items-center gap-2 rounded px-2 py-1.5 text-left text-sm ${section === s.id ? 'bg-brand-subtle font-medium text-brand' : 'text-content-secondary hover:bg-surface-hover'}`}
              data-testid={`settings-nav-${s.id}`}
              aria-current={section === s.id ? 'page' : undefined}
            >
              {s.icon}
              {s.label}
            </button>
          ))}
          {notice && (
            <div
              className={`mt-3 flex items-start gap-1 rounded px-2 py-1.5 text-xs ${noticeKind === 'success' ? 'bg-green-500/10 text-green-500' : 'bg-surface-elevated text-content-secondary'}`}
              data-testid="settings-notice"
              data-kind={noticeKind}
            >
              {noticeKind === 'success' ? <Check size={12} className="mt-0.5 shrink-0" /> : <Info size={12} className="mt-0.5 shrink-0" />} {notice}
            </div>
          )}
        </nav>
        <div className="min-w-0 flex-1 overflow-y-auto p-5">
          {section === 'general' && <GeneralSection notify={notify} />}
          {section === 'themes' && <ThemesSection notify={notify} />}
          {section === 'shortcuts' && <ShortcutsSection />}
          {section === 'data' && <DataSection notify={notify} setError={setError} />}
          {section === 'sync' && <SyncSection error={error} setError={setError} setNotice={notify} />}
          {section === 'account' && <AccountSection error={error} setError={setError} setNotice={notify} />}
        </div>
      </div>
      <div className="flex items-center border-t border-border px-4 py-3">
        {onOpenOnboarding && (
          <button
            type="button"
            className={smallBtn}
            onClick={() => {
              onClose();
              onOpenOnboarding();
            }}
          >
            Rerun Setup Wizard
          </button>
        )}
        <button type="button" className="ml-auto rounded bg-brand px-4 py-1.5 text-sm font-semibold text-white hover:bg-brand-hover" onClick={onClose}>
          Done
        </button>
      </div>
    </DialogFrame>
  );
}
