import { Cloud, Database, HardDrive, Loader2, LogOut, Server, ShieldCheck } from 'lucide-react';
import { useState, type FormEvent, type ReactNode } from 'react';
import { create } from 'zustand';
import { GitHubLogo, GoogleLogo } from '../components/ProviderLogos';
import { useConnectionStore, type ConnectionMode } from '../stores/ConnectionStore';
import {
  CLOUD_SERVER_URL,
  credentialSignIn,
  isHttpServerUrl,
  messageOr,
  oauthSignIn,
  pickMode,
  saveServerUrl,
  SERVER_URL_NOT_HTTP,
  signOut,
  type AccountTab,
  type OAuthProvider,
} from './account';

// The settings' sign-in fields live as long as the page: closing the dialog keeps them.
interface AccountForm {
  fieldUrl: string;
  tab: AccountTab;
  email: string;
  password: string;
  name: string;
  ldapUser: string;
  ldapPassword: string;
  busy: boolean;
}

export const useAccountForm = create<AccountForm>()(() => ({
  fieldUrl: useConnectionStore.getState().serverUrl,
  tab: 'login',
  email: '',
  password: '',
  name: '',
  ldapUser: '',
  ldapPassword: '',
  busy: false,
}));
const setForm = (patch: Partial<AccountForm>) => useAccountForm.setState(patch);

export interface SectionProps {
  error: string;
  setError: (text: string) => void;
  setNotice: (text: string) => void;
}

const input =
  'w-full rounded border border-border bg-surface-input px-3 py-2 text-sm text-content-primary placeholder:text-content-muted focus:border-brand focus:outline-none';

function Heading({ title, text }: { title: string; text: string }) {
  return (
    <div className="mb-4">
      <h3 className="text-base font-semibold text-content-primary">{title}</h3>
      <p className="mt-1 text-xs text-content-secondary">{text}</p>
    </div>
  );
}

function ModeCard({
  active,
  icon,
  title,
  sub,
  onClick,
  testId,
}: {
  active: boolean;
  icon: ReactNode;
  title: string;
  sub: string;
  onClick: () => void;
  testId: string;
}) {
  return (
    <button
      type="button"
      className={`flex flex-col items-start gap-1 rounded-lg border p-3 text-left ${active ? 'border-brand bg-brand-subtle' : 'border-border hover:bg-surface-hover'}`}
      onClick={onClick}
      data-testid={testId}
      data-active={active ? 'true' : 'false'}
    >
      <span className={active ? 'text-brand' : 'text-content-secondary'}>{icon}</span>
      <span className="text-sm font-semibold text-content-primary">{title}</span>
      <span className="text-xs text-content-muted">{sub}</span>
    </button>
  );
}

export function SyncSection({ setError, setNotice }: SectionProps) {
  const mode = useConnectionStore((s) => s.mode);
  const fieldUrl = useAccountForm((s) => s.fieldUrl);
  const [urlError, setUrlError] = useState('');
  const pick = (m: ConnectionMode) => {
    setError('');
    // The field changes now, not when the engine answers, so nothing typed meanwhile is overwritten.
    if (m === 'cloud') setForm({ fieldUrl: CLOUD_SERVER_URL });
    void pickMode(m, useAccountForm.getState().fieldUrl);
  };
  const save = () => {
    const url = useAccountForm.getState().fieldUrl;
    if (!isHttpServerUrl(url)) {
      setUrlError(SERVER_URL_NOT_HTTP);
      return;
    }
    setUrlError('');
    saveServerUrl(url).then(
      () => setNotice('On-premise URL saved successfully'),
      (err: unknown) => console.error('Failed to send the sync configuration:', err),
    );
  };
  return (
    <div data-testid="settings-sync">
      <Heading title="Workspace & Sync Modes" text="Select where your collections and settings reside: locally, on Ombrix Cloud, or self-hosted." />
      <div className="grid grid-cols-3 gap-3">
        <ModeCard
          active={mode === 'local'}
          icon={<HardDrive size={18} />}
          title="Local Storage"
          sub="Offline & Private"
          onClick={() => pick('local')}
          testId="mode-card-local"
        />
        <ModeCard
          active={mode === 'cloud'}
          icon={<Cloud size={18} />}
          title="Ombrix Cloud"
          sub="Realtime Cloud Sync"
          onClick={() => pick('cloud')}
          testId="mode-card-cloud"
        />
        <ModeCard
          active={mode === 'onprem'}
          icon={<Server size={18} />}
          title="On-Premise"
          sub="Self-Hosted Server"
          onClick={() => pick('onprem')}
          testId="mode-card-onprem"
        />
      </div>
      {mode === 'local' && (
        <div className="mt-4 rounded-lg border border-border bg-surface-elevated p-3">
          <div className="flex items-center gap-2 text-sm font-semibold text-content-primary">
            <Database size={14} /> Running in Local Mode
          </div>
          <p className="mt-1 text-xs text-content-secondary">
            All collections, requests, and environments are stored strictly on your device via embedded SQLite. No external connection or account required.
          </p>
        </div>
      )}
      {mode === 'onprem' && (
        <div className="mt-4 space-y-2">
          <label className="block text-xs font-medium text-content-secondary" htmlFor="onprem-url">
            On-Premise Server URL
          </label>
          <div className="flex gap-2">
            <input
              id="onprem-url"
              className={input}
              placeholder="http://localhost:8080 or https://api.intranet.example.com"
              value={fieldUrl}
              onChange={(e) => {
                setForm({ fieldUrl: e.target.value });
                setUrlError('');
              }}
              aria-invalid={urlError !== ''}
              data-testid="onprem-url"
            />
            <button type="button" className="shrink-0 rounded bg-brand px-3 py-2 text-sm font-semibold text-white hover:bg-brand-hover" onClick={save}>
              Save URL
            </button>
          </div>
          {urlError && (
            <div className="rounded border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-500" role="alert" data-testid="onprem-url-error">
              {urlError}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="block space-y-1">
      <span className="text-xs font-medium text-content-secondary">{label}</span>
      {children}
    </label>
  );
}

export function AccountSection({ error, setError, setNotice }: SectionProps) {
  const mode = useConnectionStore((s) => s.mode);
  const token = useConnectionStore((s) => s.authToken);
  const userName = useConnectionStore((s) => s.userName);
  const userEmail = useConnectionStore((s) => s.userEmail);
  const f = useAccountForm();

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setForm({ busy: true });
    setError('');
    try {
      const s = useAccountForm.getState();
      await credentialSignIn(s.tab, s, s.fieldUrl);
      setNotice('Signed in successfully');
    } catch (err) {
      setError(messageOr(err, 'Authentication failed'));
    } finally {
      setForm({ busy: false });
    }
  };
  const oauth = async (provider: OAuthProvider) => {
    setForm({ busy: true });
    setError('');
    try {
      await oauthSignIn(provider);
      setNotice('Signed in with ' + provider);
    } catch (err) {
      setError(messageOr(err, provider + ' OAuth failed'));
    } finally {
      setForm({ busy: false });
    }
  };

  const heading = (
    <Heading title="Account & Single Sign-On" text="Sign in to synchronize team workspaces or authenticate against corporate Active Directory / LDAP." />
  );
  if (token) {
    return (
      <div data-testid="settings-account">
        {heading}
        <div className="flex items-center gap-3 rounded-lg border border-border bg-surface-elevated p-4" data-testid="account-card">
          <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-brand text-base font-bold text-white">
            {userName ? userName.charAt(0).toUpperCase() : 'U'}
          </div>
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-semibold text-content-primary">{userName || 'User'}</div>
            <div className="truncate text-xs text-content-secondary">{userEmail}</div>
            <span className="mt-1 inline-flex items-center gap-1 rounded bg-green-500/15 px-1.5 py-0.5 text-[10px] font-semibold text-green-500">
              <ShieldCheck size={11} /> {mode === 'cloud' ? 'Cloud Connected' : 'On-Premise Authenticated'}
            </span>
          </div>
          <button
            type="button"
            className="flex items-center gap-1 rounded border border-border px-3 py-1.5 text-xs text-content-secondary hover:bg-surface-hover"
            onClick={() => void signOut()}
          >
            <LogOut size={12} /> Sign Out
          </button>
        </div>
      </div>
    );
  }

  const tabLink = (tab: AccountTab, label: string) => (
    <button
      type="button"
      className={`text-xs ${f.tab === tab ? 'font-semibold text-brand underline' : 'text-content-secondary hover:text-content-primary'}`}
      onClick={() => setForm({ tab })}
    >
      {label}
    </button>
  );
  const sep = <span className="text-xs text-content-muted">|</span>;
  return (
    <div data-testid="settings-account">
      {heading}
      <div className="rounded-lg border border-border p-4">
        <div className="mb-3 text-sm font-semibold text-content-primary">{mode === 'onprem' ? 'On-Premise Account' : 'Ombrix Cloud Account'}</div>
        <div className="mb-4 flex items-center gap-2">
          {tabLink('login', mode === 'onprem' ? 'Email / DB' : 'Login')}
          {mode === 'onprem' && (
            <>
              {sep}
              {tabLink('ldap', 'Active Directory / LDAP')}
            </>
          )}
          {sep}
          {tabLink('register', 'Register')}
        </div>
        {mode === 'cloud' && (
          <div className="mb-4">
            <div className="mb-2 text-xs text-content-secondary">Fast Sign-In with OAuth:</div>
            <div className="grid grid-cols-2 gap-2">
              <button
                type="button"
                disabled={f.busy}
                className="flex items-center justify-center gap-2 rounded border border-border px-3 py-2 text-sm text-content-primary hover:bg-surface-hover disabled:opacity-50"
                onClick={() => void oauth('google')}
              >
                <GoogleLogo /> Google
              </button>
              <button
                type="button"
                disabled={f.busy}
                className="flex items-center justify-center gap-2 rounded border border-border px-3 py-2 text-sm text-content-primary hover:bg-surface-hover disabled:opacity-50"
                onClick={() => void oauth('github')}
              >
                <GitHubLogo /> GitHub
              </button>
            </div>
            <div className="my-3 flex items-center gap-2 text-[11px] text-content-muted">
              <span className="h-px flex-1 bg-border" />
              or continue with credentials
              <span className="h-px flex-1 bg-border" />
            </div>
          </div>
        )}
        <form className="space-y-3" onSubmit={(e) => void submit(e)} data-testid="signin-form">
          {error && (
            <div className="rounded border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-500" data-testid="signin-error">
              {error}
            </div>
          )}
          {f.tab === 'ldap' ? (
            <>
              <p className="text-xs text-content-secondary">
                Sign in with your organization&apos;s Single Sign-On (SSO) or corporate Active Directory credentials.
              </p>
              <Field label="Username / Corporate Account">
                <input
                  className={input}
                  type="text"
                  required
                  placeholder="e.g. jdoe"
                  value={f.ldapUser}
                  onChange={(e) => setForm({ ldapUser: e.target.value })}
                />
              </Field>
              <Field label="Corporate Password">
                <input
                  className={input}
                  type="password"
                  required
                  placeholder="Domain / LDAP Password"
                  value={f.ldapPassword}
                  onChange={(e) => setForm({ ldapPassword: e.target.value })}
                />
              </Field>
            </>
          ) : (
            <>
              {f.tab === 'register' && (
                <Field label="Full Name">
                  <input className={input} type="text" required value={f.name} onChange={(e) => setForm({ name: e.target.value })} />
                </Field>
              )}
              <Field label="Email address">
                <input className={input} type="email" required value={f.email} onChange={(e) => setForm({ email: e.target.value })} />
              </Field>
              <Field label="Password">
                <input className={input} type="password" required value={f.password} onChange={(e) => setForm({ password: e.target.value })} />
              </Field>
            </>
          )}
          <button
            type="submit"
            disabled={f.busy}
            className="flex w-full items-center justify-center gap-2 rounded bg-brand px-3 py-2 text-sm font-semibold text-white hover:bg-brand-hover disabled:opacity-60"
          >
            {f.busy && <Loader2 size={14} className="animate-spin" />}
            {f.tab === 'ldap' ? 'Sign In with Active Directory / LDAP' : f.tab === 'register' ? 'Create Account' : 'Sign In'}
          </button>
        </form>
      </div>
    </div>
  );
}
