// Connection mode, sign-in and the sync configuration the engine is sent. The page is the
// engine's only source of that configuration, so every occasion goes through syncConfigFor.
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import type { AuthSession, SyncConfig } from '../api/types';
import { DEFAULT_SERVER_URL, useConnectionStore, type ConnectionMode } from '../stores/ConnectionStore';
import { KEYS, writeText } from '../stores/storage';
import { useWorkspaceStore } from '../stores/WorkspaceStore';

/** The maker's hosted team server; a build may point it elsewhere. */
export const CLOUD_SERVER_URL: string = (import.meta.env.VITE_OMBRIX_CLOUD_SERVER_URL as string | undefined) || 'https://cloud.ombrix.app';

export type OAuthProvider = 'google' | 'github';
export type AccountTab = 'login' | 'ldap' | 'register';

export type ConfigOccasion =
  | { kind: 'pick-mode'; mode: ConnectionMode; fieldUrl: string; storedToken: string }
  | { kind: 'save-url'; mode: ConnectionMode; fieldUrl: string; storedToken: string }
  | { kind: 'sign-in'; mode: ConnectionMode; fieldUrl: string; token: string }
  | { kind: 'oauth'; token: string }
  | { kind: 'sign-out'; mode: ConnectionMode; serverUrl: string }
  | { kind: 'wizard-local' }
  | { kind: 'wizard-cloud'; token: string }
  | { kind: 'wizard-onprem'; url: string; token: string }
  | { kind: 'stored'; mode: ConnectionMode; serverUrl: string; token: string };

const cfg = (mode: string, server_url: string, auth_token: string): SyncConfig => ({
  mode,
  server_url,
  auth_token,
  workspace_id: DEFAULT_WORKSPACE_ID,
});

export function syncConfigFor(o: ConfigOccasion): SyncConfig {
  switch (o.kind) {
    case 'pick-mode':
      return cfg(o.mode, o.mode === 'cloud' ? CLOUD_SERVER_URL : o.fieldUrl, o.storedToken);
    case 'save-url':
      return cfg(o.mode, o.fieldUrl, o.storedToken);
    case 'sign-in':
      return cfg(o.mode, o.mode === 'cloud' ? CLOUD_SERVER_URL : o.fieldUrl, o.token);
    case 'oauth':
      return cfg('cloud', CLOUD_SERVER_URL, o.token);
    case 'sign-out':
      // The engine must stop syncing with the signed-out user's token.
      return cfg(o.mode, o.mode === 'cloud' ? CLOUD_SERVER_URL : o.serverUrl, '');
    case 'wizard-local':
      return cfg('local', '', '');
    case 'wizard-cloud':
      return cfg('cloud', CLOUD_SERVER_URL, o.token);
    case 'wizard-onprem':
      return cfg('onprem', o.url, o.token);
    case 'stored':
      return o.mode === 'local' ? cfg('local', '', '') : cfg(o.mode, o.mode === 'cloud' ? CLOUD_SERVER_URL : o.serverUrl, o.token);
  }
}

/** The wizard's on-premise URL: trimmed, or the default when blank. */
export const onpremUrl = (text: string) => text.trim() || DEFAULT_SERVER_URL;

export const SERVER_URL_NOT_HTTP = 'The server URL must begin with http:// or https://';

/** Team servers are reached over HTTP only: anything else is refused before it is stored or sent. */
export function isHttpServerUrl(text: string): boolean {
  const t = text.trim();
  if (!/^https?:\/\//i.test(t)) return false;
  try {
    const u = new URL(t);
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
  } catch {
    return false;
  }
}

const requireHttp = (url: string) => {
  if (!isHttpServerUrl(url)) throw new Error(SERVER_URL_NOT_HTTP);
};

const conn = () => useConnectionStore.getState();
// The configuration last put on its way to the engine; a remote check waits for it, or it
// would ask an engine that has not yet been told the mode.
let inFlight: Promise<unknown> = Promise.resolve();
function tracked<T>(p: Promise<T>): Promise<T> {
  inFlight = p.catch(() => undefined);
  return p;
}
/** Settles once the configuration sent last (if any) has been answered, well or not. */
export const syncConfigSettled = (): Promise<void> => inFlight.then(() => undefined);

const send = (o: ConfigOccasion) => tracked(EngineApi.updateSyncConfig(syncConfigFor(o)));
const reload = () => useWorkspaceStore.getState().loadData();
const keep = (s: AuthSession) => conn().setAuth(s.token, s.user?.email ?? '', s.user?.name ?? '');
export const messageOr = (err: unknown, fallback: string) => (err instanceof Error && err.message ? err.message : fallback);

/**
 * Sends the page's stored configuration when the engine's differs from it: the engine forgets
 * its configuration when it restarts, so at the page's start and whenever the engine is back
 * the mode shown is made the mode the engine syncs in. The engine never answers its token, so
 * its mode (and an on-premise server's URL) is what is compared.
 */
export function sendStoredSyncConfig(): Promise<void> {
  return tracked(sendStoredIfDifferent());
}

async function sendStoredIfDifferent(): Promise<void> {
  const current = await EngineApi.getSyncConfig();
  if (current === undefined) return;
  const { mode, serverUrl, authToken } = conn();
  const wanted = syncConfigFor({ kind: 'stored', mode, serverUrl, token: authToken });
  if (current.mode === wanted.mode && (wanted.mode !== 'onprem' || current.server_url === wanted.server_url)) return;
  await EngineApi.updateSyncConfig(syncConfigFor({ kind: 'stored', mode, serverUrl, token: authToken }));
}

/** At the page's start: the stored configuration once the session can be read, tracked as a send. */
export const sendStoredSyncConfigAtStart = (ready: Promise<void>): Promise<void> => tracked(ready.then(sendStoredIfDifferent));

/** Picks a mode in the settings; answers the text the server URL field should show. */
export async function pickMode(mode: ConnectionMode, fieldUrl: string): Promise<string> {
  conn().setMode(mode);
  // A field left holding something that is not a server address sends the stored one instead.
  let url = isHttpServerUrl(fieldUrl) ? fieldUrl : conn().serverUrl;
  if (mode === 'cloud') {
    url = CLOUD_SERVER_URL;
    conn().setServerUrl(url);
  }
  try {
    await send({ kind: 'pick-mode', mode, fieldUrl: url, storedToken: conn().authToken });
  } catch (err) {
    console.error('Failed to send the sync configuration:', err);
  }
  return url;
}

/** Stores the field's URL and sends it; fails when it is not an http(s) address or the engine cannot be reached. */
export async function saveServerUrl(fieldUrl: string): Promise<void> {
  requireHttp(fieldUrl);
  conn().setServerUrl(fieldUrl);
  await send({ kind: 'save-url', mode: conn().mode, fieldUrl, storedToken: conn().authToken });
}

export interface Credentials {
  email: string;
  password: string;
  name: string;
  ldapUser: string;
  ldapPassword: string;
}

export async function credentialSignIn(tab: AccountTab, c: Credentials, fieldUrl: string): Promise<void> {
  const mode = conn().mode;
  const base = mode === 'cloud' ? CLOUD_SERVER_URL : fieldUrl;
  requireHttp(base);
  const session =
    tab === 'ldap'
      ? await EngineApi.serverLdapLogin(base, c.ldapUser, c.ldapPassword)
      : tab === 'register'
        ? await EngineApi.serverRegister(base, c.email, c.password, c.name)
        : await EngineApi.serverLogin(base, c.email, c.password);
  keep(session);
  await send({ kind: 'sign-in', mode, fieldUrl, token: session.token });
  await reload();
}

export async function oauthSignIn(provider: OAuthProvider): Promise<void> {
  const session = await EngineApi.serverOAuthLogin(CLOUD_SERVER_URL, provider);
  keep(session);
  await send({ kind: 'oauth', token: session.token });
  await reload();
}

export async function signOut(): Promise<void> {
  const { mode, serverUrl } = conn();
  conn().logout();
  try {
    await send({ kind: 'sign-out', mode, serverUrl });
  } catch (err) {
    console.error('Failed to end the session in the engine:', err);
  }
}

export interface WizardChoice {
  mode: ConnectionMode;
  serverUrl: string;
  cloudForm: 'login' | 'register';
  email: string;
  password: string;
  name: string;
  onpremAuth: 'skip' | 'ldap' | 'db';
  onpremEmail: string;
  onpremPassword: string;
  ldapUser: string;
  ldapPassword: string;
}

const markOnboarded = () => writeText(KEYS.onboarded, 'true');

/** Finishes the first-run wizard; throws when any call fails, before the flag is written. */
export async function finishWizard(w: WizardChoice): Promise<void> {
  if (w.mode === 'local') {
    conn().setMode('local');
    await send({ kind: 'wizard-local' });
  } else if (w.mode === 'cloud') {
    conn().setMode('cloud');
    conn().setServerUrl(CLOUD_SERVER_URL);
    const session =
      w.cloudForm === 'register'
        ? await EngineApi.serverRegister(CLOUD_SERVER_URL, w.email, w.password, w.name)
        : await EngineApi.serverLogin(CLOUD_SERVER_URL, w.email, w.password);
    keep(session);
    await send({ kind: 'wizard-cloud', token: session.token });
  } else {
    const url = onpremUrl(w.serverUrl);
    requireHttp(url);
    conn().setMode('onprem');
    conn().setServerUrl(url);
    let token = '';
    if (w.onpremAuth === 'ldap') {
      const session = await EngineApi.serverLdapLogin(url, w.ldapUser, w.ldapPassword);
      keep(session);
      token = session.token;
    } else if (w.onpremAuth === 'db') {
      const session = await EngineApi.serverLogin(url, w.onpremEmail, w.onpremPassword);
      keep(session);
      token = session.token;
    }
    await send({ kind: 'wizard-onprem', url, token });
  }
  await reload();
  markOnboarded();
}

export async function wizardOAuth(provider: OAuthProvider): Promise<void> {
  conn().setMode('cloud');
  conn().setServerUrl(CLOUD_SERVER_URL);
  const session = await EngineApi.serverOAuthLogin(CLOUD_SERVER_URL, provider);
  keep(session);
  await send({ kind: 'wizard-cloud', token: session.token });
  await reload();
  markOnboarded();
}
