import { beforeEach, describe, expect, it } from 'vitest';
import {
  CLOUD_SERVER_URL,
  credentialSignIn,
  finishWizard,
  isHttpServerUrl,
  onpremUrl,
  pickMode,
  saveServerUrl,
  SERVER_URL_NOT_HTTP,
  signOut,
  syncConfigFor,
  type ConfigOccasion,
  type WizardChoice,
} from '../src/dialogs/account';
import { useConnectionStore } from '../src/stores/ConnectionStore';
import { fakeFetch, json } from './fakeFetch';

const W = 'local-default';

describe('sync configuration per occasion', () => {
  it.each<[string, ConfigOccasion, [string, string, string]]>([
    ['picking cloud', { kind: 'pick-mode', mode: 'cloud', fieldUrl: 'http://f', storedToken: 't' }, ['cloud', CLOUD_SERVER_URL, 't']],
    ['picking onprem', { kind: 'pick-mode', mode: 'onprem', fieldUrl: 'http://f', storedToken: 't' }, ['onprem', 'http://f', 't']],
    ['picking local keeps the field and the token', { kind: 'pick-mode', mode: 'local', fieldUrl: 'http://f', storedToken: 't' }, ['local', 'http://f', 't']],
    ['Save URL', { kind: 'save-url', mode: 'cloud', fieldUrl: 'http://f', storedToken: '' }, ['cloud', 'http://f', '']],
    ['credential sign-in in cloud', { kind: 'sign-in', mode: 'cloud', fieldUrl: 'http://f', token: 'n' }, ['cloud', CLOUD_SERVER_URL, 'n']],
    ['credential sign-in in local keeps local', { kind: 'sign-in', mode: 'local', fieldUrl: 'http://f', token: 'n' }, ['local', 'http://f', 'n']],
    ['OAuth sign-in', { kind: 'oauth', token: 'n' }, ['cloud', CLOUD_SERVER_URL, 'n']],
    ['wizard local', { kind: 'wizard-local' }, ['local', '', '']],
    ['wizard cloud', { kind: 'wizard-cloud', token: 'n' }, ['cloud', CLOUD_SERVER_URL, 'n']],
    ['wizard onprem with sign-in', { kind: 'wizard-onprem', url: 'http://s', token: 'n' }, ['onprem', 'http://s', 'n']],
    ['wizard onprem without', { kind: 'wizard-onprem', url: 'http://s', token: '' }, ['onprem', 'http://s', '']],
    ['sign out in onprem', { kind: 'sign-out', mode: 'onprem', serverUrl: 'http://s' }, ['onprem', 'http://s', '']],
    ['sign out in cloud', { kind: 'sign-out', mode: 'cloud', serverUrl: 'http://s' }, ['cloud', CLOUD_SERVER_URL, '']],
  ])('%s', (_label, occasion, [mode, server_url, auth_token]) => {
    expect(syncConfigFor(occasion)).toEqual({ mode, server_url, auth_token, workspace_id: W });
  });

  it.each([
    ['   ', 'http://localhost:8080'],
    ['', 'http://localhost:8080'],
    ['  http://srv:9000 ', 'http://srv:9000'],
  ])('wizard URL %j is %j', (text, url) => expect(onpremUrl(text)).toBe(url));

  it.each([
    ['http://localhost:8080', true],
    ['https://api.intranet.example.com/base', true],
    ['  HTTPS://srv:9000 ', true],
    ['ftp://files.example.test', false],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['ws://srv', false],
    ['http://', false],
    ['http:srv', false],
    ['srv:8080', false],
    ['', false],
  ])('server URL %j is an http(s) address: %s', (text, ok) => expect(isHttpServerUrl(text)).toBe(ok));
});

const baseWizard: WizardChoice = {
  mode: 'onprem',
  serverUrl: 'http://team.test',
  cloudForm: 'login',
  email: '',
  password: '',
  name: '',
  onpremAuth: 'db',
  onpremEmail: 'a@b.c',
  onpremPassword: 'pw',
  ldapUser: '',
  ldapPassword: '',
};

const configsSent = (seen: { url: string; body?: string }[]) => seen.filter((r) => r.url.endsWith('/api/config/sync')).map((r) => JSON.parse(r.body ?? '{}'));

describe('account flows', () => {
  beforeEach(() => {
    useConnectionStore.setState({ mode: 'local', serverUrl: 'http://localhost:8080', authToken: '', userEmail: '', userName: '' });
  });

  it('a refused wizard sign-in keeps mode and URL stored, makes no session and no first-run flag', async () => {
    const seen = fakeFetch((r) => (r.url.includes('/auth/login') ? json(401, { error: 'Wrong password' }) : json(200, [])));
    await expect(finishWizard(baseWizard)).rejects.toThrow('Wrong password');
    expect(configsSent(seen)).toEqual([]);
    expect(localStorage.getItem('ombrix_onboarded')).toBeNull();
    expect(useConnectionStore.getState()).toMatchObject({ mode: 'onprem', serverUrl: 'http://team.test', authToken: '' });
  });

  it('sign out forgets the session and sends the current mode and URL with an empty token', async () => {
    useConnectionStore.setState({ mode: 'onprem', serverUrl: 'http://team.test', authToken: 'tok', userEmail: 'a@b.c', userName: 'A' });
    const seen = fakeFetch(() => json(200, {}));
    await signOut();
    expect(configsSent(seen)).toEqual([{ mode: 'onprem', server_url: 'http://team.test', auth_token: '', workspace_id: W }]);
    expect(useConnectionStore.getState()).toMatchObject({ authToken: '', userEmail: '', userName: '', mode: 'onprem' });
  });

  it('refuses a server URL that is not http(s) before storing or sending it', async () => {
    const seen = fakeFetch(() => json(200, {}));
    await expect(finishWizard({ ...baseWizard, serverUrl: 'file:///etc/passwd', onpremAuth: 'skip' })).rejects.toThrow(SERVER_URL_NOT_HTTP);
    await expect(saveServerUrl('ftp://files.example.test')).rejects.toThrow(SERVER_URL_NOT_HTTP);
    const creds = { email: 'e', password: 'p', name: '', ldapUser: '', ldapPassword: '' };
    await expect(credentialSignIn('login', creds, 'gopher://team.test')).rejects.toThrow(SERVER_URL_NOT_HTTP);
    expect(seen).toEqual([]);
    expect(useConnectionStore.getState()).toMatchObject({ mode: 'local', serverUrl: 'http://localhost:8080' });
    expect(localStorage.getItem('ombrix_onboarded')).toBeNull();
  });

  it('picking cloud stores the cloud address; a failed sign-in sends nothing', async () => {
    const seen = fakeFetch((r) => (r.url.includes('/auth/') ? json(500, {}) : json(200, [])));
    expect(await pickMode('cloud', 'http://field')).toBe(CLOUD_SERVER_URL);
    expect(useConnectionStore.getState().serverUrl).toBe(CLOUD_SERVER_URL);
    const creds = { email: 'e', password: 'p', name: '', ldapUser: '', ldapPassword: '' };
    await expect(credentialSignIn('login', creds, CLOUD_SERVER_URL)).rejects.toThrow('Login failed');
    expect(configsSent(seen)).toHaveLength(1);
    expect(seen.some((r) => r.url === CLOUD_SERVER_URL + '/api/v1/auth/login')).toBe(true);
    expect(useConnectionStore.getState().authToken).toBe('');
  });
});

import { collectionFileName, isMacPlatform, readSizeField, readTimeoutField, ShortcutTable, sizeFieldValue } from '../src/dialogs/settingsRules';

describe('settings fields', () => {
  it.each([
    ['', 0],
    ['5000', 5000],
    ['0', 0],
  ])('timeout typed %j stores %i', (text, n) => expect(readTimeoutField(text)).toBe(n));
  it.each([
    ['', 50],
    ['0', 0],
    ['5000', 5000],
    ['12', 12],
  ])('size typed %j stores %i', (text, n) => expect(readSizeField(text)).toBe(n));
  it.each([
    [0, 50],
    [undefined, 50],
    [5000, 5000],
  ])('size stored %j shows %i', (stored, n) => expect(sizeFieldValue(stored)).toBe(n));
  it.each([
    ['MacIntel', true],
    ['iPhone', true],
    ['Win32', false],
    ['Linux x86_64', false],
  ])('platform %j is a Mac: %s', (p, mac) => expect(isMacPlatform(p)).toBe(mac));
  it('Windows keys never show the command key', () => {
    const win = ShortcutTable.flatMap((g) => g.items.flatMap((i) => i.winKeys));
    expect(win.filter((k) => k === 'Ctrl' || k === 'Esc').length).toBe(7);
    expect(win).not.toContain('⌘');
  });
  it('collection file names', () => {
    expect(collectionFileName('My   Big\tAPI')).toBe('My_Big_API.postman_collection.json');
  });
});
