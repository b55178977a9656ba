import { Check, ChevronRight, Cloud, HardDrive, Laptop, Loader2, Monitor, Moon, Server, Settings, Sun } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { GitHubLogo, GoogleLogo } from '../components/ProviderLogos';
import { DEFAULT_SERVER_URL, type ConnectionMode } from '../stores/ConnectionStore';
import { useThemeStore } from '../stores/ThemeStore';
import { finishWizard, messageOr, wizardOAuth, type OAuthProvider, type WizardChoice } from './account';

export interface OnboardingWizardProps {
  isOpen: boolean;
  onComplete: () => void;
}

const input =
  'w-full rounded border border-border bg-surface-input px-3 py-2 text-sm text-content-primary placeholder:text-content-muted focus:border-brand focus:outline-none';

function Card({ active, onClick, children, testId }: { active: boolean; onClick: () => void; children: ReactNode; testId?: string }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`relative flex flex-col items-start gap-1 rounded-lg border p-3 text-left transition-colors ${active ? 'border-brand bg-brand-subtle' : 'border-border hover:bg-surface-hover'}`}
      data-testid={testId}
      data-active={active ? 'true' : 'false'}
    >
      {children}
    </button>
  );
}

function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="block space-y-1">
      <span className="text-xs font-medium text-content-secondary">{label}</span>
      {children}
    </label>
  );
}

const FAIL_TEXT = 'Connection failed. Please check server URL and credentials.';

export function OnboardingWizard({ isOpen, onComplete }: OnboardingWizardProps) {
  const theme = useThemeStore((s) => s.theme);
  const setTheme = useThemeStore((s) => s.setTheme);
  // Kept while the page lives, also between showings.
  const [w, setW] = useState<WizardChoice>({
    mode: 'local',
    serverUrl: DEFAULT_SERVER_URL,
    cloudForm: 'login',
    email: '',
    password: '',
    name: '',
    onpremAuth: 'skip',
    onpremEmail: '',
    onpremPassword: '',
    ldapUser: '',
    ldapPassword: '',
  });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  if (!isOpen) return null;

  const patch = (p: Partial<WizardChoice>) => setW((prev) => ({ ...prev, ...p }));
  const chooseMode = (mode: ConnectionMode) => {
    patch({ mode });
    setError('');
  };

  const finish = async () => {
    setBusy(true);
    setError('');
    try {
      await finishWizard(w);
      onComplete();
    } catch (err) {
      setError(messageOr(err, FAIL_TEXT));
    } finally {
      setBusy(false);
    }
  };
  const oauth = async (provider: OAuthProvider) => {
    setBusy(true);
    setError('');
    try {
      await wizardOAuth(provider);
      onComplete();
    } catch (err) {
      setError(messageOr(err, provider + ' authentication failed'));
    } finally {
      setBusy(false);
    }
  };

  const themeBtn = (value: 'dark' | 'light' | 'system', label: string, title: string, icon: ReactNode) => (
    <button
      type="button"
      title={title}
      onClick={() => setTheme(value)}
      className={`flex items-center gap-1 rounded px-2 py-1 text-xs ${theme === value ? 'bg-brand-subtle text-brand' : 'text-content-secondary hover:bg-surface-hover'}`}
    >
      {icon}
      {label}
    </button>
  );
  const appearance = (value: 'dark' | 'light' | 'system', title: string, sub: string, icon: ReactNode) => (
    <Card active={theme === value} onClick={() => setTheme(value)} testId={`wizard-theme-${value}`}>
      {theme === value && <Check size={14} className="absolute right-2 top-2 text-brand" />}
      <span className="text-content-secondary">{icon}</span>
      <span className="text-sm font-semibold text-content-primary">{title}</span>
      <span className="text-xs text-content-muted">{sub}</span>
    </Card>
  );
  const modeCard = (mode: ConnectionMode, title: string, badge: string, text: string, icon: ReactNode) => (
    <Card active={w.mode === mode} onClick={() => chooseMode(mode)} testId={`wizard-mode-${mode}`}>
      <span className="flex w-full items-center justify-between">
        <span className={w.mode === mode ? 'text-brand' : 'text-content-secondary'}>{icon}</span>
        <span className="rounded bg-surface-elevated px-1.5 py-0.5 text-[10px] font-semibold text-content-secondary">{badge}</span>
      </span>
      <span className="text-sm font-semibold text-content-primary">{title}</span>
      <span className="text-xs text-content-muted">{text}</span>
    </Card>
  );
  const authChoice = (value: WizardChoice['onpremAuth'], label: string) => (
    <button
      type="button"
      onClick={() => patch({ onpremAuth: value })}
      className={`flex-1 rounded border px-3 py-1.5 text-xs ${w.onpremAuth === value ? 'border-brand bg-brand-subtle text-brand' : 'border-border text-content-secondary hover:bg-surface-hover'}`}
    >
      {label}
    </button>
  );

  return (
    <div className="fixed inset-0 z-[60] flex flex-col overflow-y-auto bg-canvas" data-testid="dialog-onboarding" role="dialog" aria-label="Welcome to Ombrix">
      <div className="flex items-center gap-2 border-b border-border px-6 py-3">
        <div className="flex h-7 w-7 items-center justify-center rounded bg-brand text-sm font-bold text-white">O</div>
        <span className="text-sm font-semibold text-content-primary">Ombrix</span>
        <span className="rounded bg-surface-elevated px-1.5 py-0.5 text-[10px] font-semibold text-content-secondary">v2.0</span>
        <div className="ml-auto flex gap-1">
          {themeBtn('dark', 'Dark', 'Dark Mode', <Moon size={12} />)}
          {themeBtn('light', 'Light', 'Light Mode', <Sun size={12} />)}
          {themeBtn('system', 'System', 'Follow OS System Theme', <Monitor size={12} />)}
        </div>
      </div>
      <div className="mx-auto w-full max-w-3xl flex-1 px-6 py-8">
        <h1 className="text-2xl font-bold text-content-primary">Welcome to Ombrix</h1>
        <p className="mt-2 text-sm text-content-secondary">
          Fast, lightweight, and offline-first API client. Choose your preferred look and where to store your work.
        </p>

        <h2 className="mt-6 mb-2 text-xs font-semibold uppercase tracking-wide text-content-muted">Appearance</h2>
        <div className="grid grid-cols-3 gap-3">
          {appearance('dark', 'Dark', 'Easy on the eyes', <Moon size={16} />)}
          {appearance('light', 'Light', 'Bright and clean', <Sun size={16} />)}
          {appearance('system', 'System', 'Match your device', <Laptop size={16} />)}
        </div>

        <h2 className="mt-6 mb-2 text-xs font-semibold uppercase tracking-wide text-content-muted">Workspace Mode</h2>
        <div className="grid grid-cols-3 gap-3">
          {modeCard(
            'local',
            'Local Workspace',
            'Offline',
            'Save all requests and history on this computer. Fast, private, and works with no internet required.',
            <HardDrive size={16} />,
          )}
          {modeCard('cloud', 'Ombrix Cloud', 'Sync', 'Sync collections across your devices and collaborate with your team in real time.', <Cloud size={16} />)}
          {modeCard('onprem', 'On-Premise Server', 'Self-Hosted', "Connect to your company's internal server on your private network.", <Server size={16} />)}
        </div>

        {error && (
          <div className="mt-4 rounded border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-500" data-testid="wizard-error">
            {error}
          </div>
        )}

        <div className="mt-4 rounded-lg border border-border bg-surface p-4">
          {w.mode === 'local' && (
            <p className="text-sm text-content-secondary">
              All requests, environments, and history will be saved directly on this computer. You can start testing APIs immediately with no sign-in required.
            </p>
          )}
          {w.mode === 'cloud' && (
            <div className="space-y-3">
              <div>
                <div className="text-sm font-semibold text-content-primary">Account Sign-In</div>
                <div className="text-xs text-content-muted">Access your cloud workspaces</div>
              </div>
              <div className="grid grid-cols-2 gap-2">
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void oauth('google')}
                  className="flex items-center justify-center gap-2 rounded border border-border px-3 py-2 text-sm text-content-primary hover:bg-surface-hover disabled:opacity-50"
                >
                  <GoogleLogo /> Google
                </button>
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void oauth('github')}
                  className="flex items-center justify-center gap-2 rounded border border-border px-3 py-2 text-sm text-content-primary hover:bg-surface-hover disabled:opacity-50"
                >
                  <GitHubLogo /> GitHub
                </button>
              </div>
              <div className="flex items-center gap-2 text-[11px] text-content-muted">
                <span className="h-px flex-1 bg-border" />
                or continue with email
                <span className="h-px flex-1 bg-border" />
              </div>
              <div className="flex items-center justify-between">
                <span className="text-sm font-semibold text-content-primary">{w.cloudForm === 'login' ? 'Sign in with email' : 'Create an account'}</span>
                <button
                  type="button"
                  className="text-xs text-brand hover:underline"
                  onClick={() => patch({ cloudForm: w.cloudForm === 'login' ? 'register' : 'login' })}
                >
                  {w.cloudForm === 'login' ? 'Register' : 'Sign In'}
                </button>
              </div>
              {w.cloudForm === 'register' && (
                <Labelled label="Full Name">
                  <input className={input} value={w.name} onChange={(e) => patch({ name: e.target.value })} />
                </Labelled>
              )}
              <Labelled label="Email Address">
                <input className={input} type="email" value={w.email} onChange={(e) => patch({ email: e.target.value })} />
              </Labelled>
              <Labelled label="Password">
                <input className={input} type="password" value={w.password} onChange={(e) => patch({ password: e.target.value })} />
              </Labelled>
            </div>
          )}
          {w.mode === 'onprem' && (
            <div className="space-y-3">
              <Labelled label="Server URL">
                <input
                  className={input}
                  placeholder="https://api.company.internal"
                  value={w.serverUrl}
                  onChange={(e) => patch({ serverUrl: e.target.value })}
                  data-testid="wizard-server-url"
                />
              </Labelled>
              <div className="space-y-1">
                <span className="text-xs font-medium text-content-secondary">Authentication</span>
                <div className="flex gap-2">
                  {authChoice('skip', 'No Auth')}
                  {authChoice('ldap', 'SSO / LDAP')}
                  {authChoice('db', 'Email')}
                </div>
              </div>
              {w.onpremAuth === 'skip' && (
                <p className="text-xs text-content-muted">Connect directly without signing in. You can authenticate anytime later in Settings.</p>
              )}
              {w.onpremAuth === 'ldap' && (
                <>
                  <Labelled label="Username / Corporate Account">
                    <input className={input} value={w.ldapUser} onChange={(e) => patch({ ldapUser: e.target.value })} />
                  </Labelled>
                  <Labelled label="Password">
                    <input className={input} type="password" value={w.ldapPassword} onChange={(e) => patch({ ldapPassword: e.target.value })} />
                  </Labelled>
                </>
              )}
              {w.onpremAuth === 'db' && (
                <>
                  <Labelled label="Email Address">
                    <input className={input} type="email" value={w.onpremEmail} onChange={(e) => patch({ onpremEmail: e.target.value })} />
                  </Labelled>
                  <Labelled label="Password">
                    <input className={input} type="password" value={w.onpremPassword} onChange={(e) => patch({ onpremPassword: e.target.value })} />
                  </Labelled>
                </>
              )}
            </div>
          )}
        </div>

        <button
          type="button"
          disabled={busy}
          onClick={() => void finish()}
          className="mt-6 flex w-full items-center justify-center gap-2 rounded-lg bg-brand px-4 py-3 text-sm font-semibold text-white hover:bg-brand-hover disabled:opacity-60"
          data-testid="wizard-finish"
        >
          {busy ? (
            <Loader2 size={16} className="animate-spin" />
          ) : (
            <>
              {w.mode === 'local' ? 'Get Started' : w.mode === 'cloud' ? 'Connect to Cloud' : 'Connect to Server'}
              <ChevronRight size={16} />
            </>
          )}
        </button>
        <p className="mt-3 flex items-center justify-center gap-1 text-center text-xs text-content-muted" data-testid="wizard-footer">
          You can change your theme and workspace mode anytime in Settings <Settings size={12} aria-label="Settings" />
        </p>
      </div>
    </div>
  );
}
