import { create } from 'zustand';
import { KEYS, readText, removeKey, writeText } from './storage';
import { openToken, sealToken } from './tokenVault';

export type ConnectionMode = 'local' | 'cloud' | 'onprem';
export const DEFAULT_SERVER_URL = 'http://localhost:8080';

export interface ConnectionState {
  mode: ConnectionMode;
  serverUrl: string;
  authToken: string;
  userEmail: string;
  userName: string;
  setMode: (mode: ConnectionMode) => void;
  setServerUrl: (url: string) => void;
  setAuth: (token: string, email: string, name: string) => void;
  logout: () => void;
}

const nonEmpty = (key: string): string | undefined => {
  const v = readText(key);
  return v === null || v === '' ? undefined : v;
};

function readMode(): ConnectionMode {
  const v = nonEmpty(KEYS.mode);
  return v === 'cloud' || v === 'onprem' ? v : 'local';
}

// Token writes are chained so that they land in the order the actions ran, and a
// bumped generation tells the start-up read that a newer session has replaced it.
let tokenWrites: Promise<void> = Promise.resolve();
let tokenGeneration = 0;

function queueTokenWrite(token: string | undefined): Promise<void> {
  tokenWrites = tokenWrites.then(async () => {
    if (token === undefined || token === '') {
      removeKey(KEYS.authToken);
      return;
    }
    const sealed = await sealToken(token);
    // Without protection the token is kept in memory only: never stored in the clear.
    if (sealed === undefined) removeKey(KEYS.authToken);
    else writeText(KEYS.authToken, sealed);
  });
  return tokenWrites;
}

export const useConnectionStore = create<ConnectionState>()((set) => ({
  mode: readMode(),
  serverUrl: nonEmpty(KEYS.serverUrl) ?? DEFAULT_SERVER_URL,
  authToken: '',
  userEmail: nonEmpty(KEYS.userEmail) ?? '',
  userName: nonEmpty(KEYS.userName) ?? '',

  setMode: (mode) => {
    writeText(KEYS.mode, mode);
    set({ mode });
  },
  setServerUrl: (url) => {
    writeText(KEYS.serverUrl, url);
    set({ serverUrl: url });
  },
  setAuth: (token, email, name) => {
    tokenGeneration++;
    void queueTokenWrite(token);
    writeText(KEYS.userEmail, email);
    writeText(KEYS.userName, name);
    set({ authToken: token, userEmail: email, userName: name });
  },
  logout: () => {
    tokenGeneration++;
    void queueTokenWrite(undefined);
    removeKey(KEYS.userEmail);
    removeKey(KEYS.userName);
    set({ authToken: '', userEmail: '', userName: '' });
  },
}));

/** Settles once the stored token has been read back (or found unreadable). */
export const connectionReady: Promise<void> = (async () => {
  const generation = tokenGeneration;
  const token = await openToken(nonEmpty(KEYS.authToken) ?? null);
  if (generation === tokenGeneration && token) useConnectionStore.setState({ authToken: token });
})();

/** Settles when every token write queued so far has reached page storage. */
export const tokenWritesSettled = (): Promise<void> => tokenWrites;
