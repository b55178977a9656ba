// Keeps the session token in page storage only as AES-GCM cipher text. The key is a
// non-extractable WebCrypto key held in IndexedDB, so the stored text alone reveals nothing.
// Where WebCrypto or IndexedDB is missing the token is not stored at all.

const DB_NAME = 'ombrix_vault';
const STORE = 'keys';
const KEY_ID = 'session-token-key';
const FORMAT = 'ombrix-aesgcm-v1';

interface Sealed {
  f: string;
  iv: string;
  ct: string;
}

function subtle(): SubtleCrypto | undefined {
  try {
    return globalThis.crypto?.subtle;
  } catch {
    return undefined;
  }
}

function idb(): IDBFactory | undefined {
  try {
    return globalThis.indexedDB ?? undefined;
  } catch {
    return undefined;
  }
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
  });
}

function openDb(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = factory.open(DB_NAME, 1);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('cannot open IndexedDB'));
    req.onblocked = () => reject(new Error('IndexedDB is blocked'));
  });
}

async function loadKey(create: boolean): Promise<CryptoKey | undefined> {
  const factory = idb();
  const crypto = subtle();
  if (!factory || !crypto) return undefined;
  const db = await openDb(factory);
  try {
    const existing = (await request(db.transaction(STORE, 'readonly').objectStore(STORE).get(KEY_ID))) as CryptoKey | undefined;
    if (existing || !create) return existing;
    const key = await crypto.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
    // `add` keeps a key written meanwhile by another page; read back whichever won.
    try {
      await request(db.transaction(STORE, 'readwrite').objectStore(STORE).add(key, KEY_ID));
    } catch {
      // another page stored its key first
    }
    return (await request(db.transaction(STORE, 'readonly').objectStore(STORE).get(KEY_ID))) as CryptoKey | undefined;
  } finally {
    db.close();
  }
}

function toB64(bytes: Uint8Array): string {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
}

function fromB64(text: string): Uint8Array<ArrayBuffer> {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

/** The sealed form of the token, or `undefined` when it cannot be protected here. */
export async function sealToken(token: string): Promise<string | undefined> {
  try {
    const crypto = subtle();
    const key = await loadKey(true);
    if (!crypto || !key) return undefined;
    const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
    const ct = new Uint8Array(await crypto.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(token)));
    const sealed: Sealed = { f: FORMAT, iv: toB64(iv), ct: toB64(ct) };
    return JSON.stringify(sealed);
  } catch {
    return undefined;
  }
}

/** The token, or `undefined` when the text cannot be read back (wrong form, other key, tampered). */
export async function openToken(text: string | null): Promise<string | undefined> {
  if (!text) return undefined;
  try {
    const sealed = JSON.parse(text) as Partial<Sealed>;
    if (sealed?.f !== FORMAT || typeof sealed.iv !== 'string' || typeof sealed.ct !== 'string') return undefined;
    const crypto = subtle();
    const key = await loadKey(false);
    if (!crypto || !key) return undefined;
    const plain = await crypto.decrypt({ name: 'AES-GCM', iv: fromB64(sealed.iv) }, key, fromB64(sealed.ct));
    return new TextDecoder().decode(plain);
  } catch {
    return undefined;
  }
}
