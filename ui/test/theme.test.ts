import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultThemeConfig } from '../src/stores/themes';

let listeners: ((e: unknown) => void)[] = [];
let prefersDark = false;

function stubMatchMedia() {
  listeners = [];
  vi.stubGlobal('matchMedia', (q: string) => ({
    media: q,
    get matches() {
      return prefersDark;
    },
    addEventListener: (_t: string, fn: (e: unknown) => void) => listeners.push(fn),
    removeEventListener: () => {},
  }));
}

async function freshTheme(opts: { matchMedia?: boolean } = {}) {
  if (opts.matchMedia !== false) stubMatchMedia();
  document.documentElement.removeAttribute('style');
  document.documentElement.className = '';
  vi.resetModules();
  return import('../src/stores/ThemeStore');
}

const root = () => document.documentElement;
const token = (name: string) => root().style.getPropertyValue(name);

afterEach(() => {
  prefersDark = false;
});

describe('ThemeStore loading', () => {
  it.each([
    ['nothing stored', {}, { ...defaultThemeConfig }, 'dark'],
    ['only the mode "light"', { ombrix_theme: 'light' }, { ...defaultThemeConfig, theme: 'light' }, 'light'],
    ['an unknown mode', { ombrix_theme: 'sepia' }, { ...defaultThemeConfig }, 'dark'],
    [
      'a stored config wins over the mode',
      { ombrix_theme: 'dark', ombrix_theme_config: '{"theme":"light","accentColor":"rose"}' },
      { ...defaultThemeConfig, theme: 'light', accentColor: 'rose' },
      'light',
    ],
    [
      'an unparsable config falls back to the mode',
      { ombrix_theme: 'light', ombrix_theme_config: '{oops' },
      { ...defaultThemeConfig, theme: 'light' },
      'light',
    ],
  ])('%s', async (_n, stored: Record<string, string>, config, resolved) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const m = await freshTheme();
    expect(m.useThemeStore.getState()).toMatchObject({ config, theme: config.theme, resolvedTheme: resolved });
    expect(root().getAttribute('data-theme')).toBe(resolved);
    expect(root().classList.contains('dark')).toBe(resolved === 'dark');
  });

  it('unknown ids fall back to orange, slate, Geist and 13px, and stay in the config', async () => {
    localStorage.setItem(
      'ombrix_theme_config',
      JSON.stringify({ theme: 'dark', darkPalette: 'neon', accentColor: 'teal', fontSans: 'comic', fontMono: 'x', uiFontSize: 'huge' }),
    );
    const m = await freshTheme();
    expect(m.useThemeStore.getState().config).toMatchObject({ darkPalette: 'neon', accentColor: 'teal', uiFontSize: 'huge' });
    expect(token('--bg-canvas')).toBe('#090d13');
    expect(token('--brand-primary')).toBe('#f0883e');
    expect(token('--font-sans')).toContain('Geist');
    expect(token('--font-mono')).toContain('Geist Mono');
    expect(token('--ui-font-size')).toBe('13px');
  });
});

describe('ThemeStore actions', () => {
  it('emerald in light mode sets the brand tokens', async () => {
    const m = await freshTheme();
    m.useThemeStore.getState().setTheme('light');
    m.useThemeStore.getState().updateThemeConfig('accentColor', 'emerald');
    expect(token('--brand-primary')).toBe('#059669');
    expect(token('--brand-hover')).toBe('#059669');
    expect(token('--brand-subtle')).toBe('#05966918');
    expect(token('--bg-surface')).toBe('#ffffff');
    expect(JSON.parse(localStorage.getItem('ombrix_theme_config')!)).toMatchObject({ theme: 'light', accentColor: 'emerald' });
    expect(localStorage.getItem('ombrix_theme')).toBe('light');
  });

  it('applies palettes, fonts and sizes by id', async () => {
    const m = await freshTheme();
    const s = m.useThemeStore.getState();
    s.updateThemeConfig('darkPalette', 'dracula');
    s.updateThemeConfig('fontMono', 'fira-code');
    s.updateThemeConfig('uiFontSize', 'large');
    expect(token('--bg-surface')).toBe('#282a36');
    expect(token('--text-muted')).toBe('#6272a4');
    expect(token('--font-mono')).toBe("'Fira Code', 'Geist Mono', monospace");
    expect(token('--ui-font-size')).toBe('15px');
  });

  it('toggles dark → light → system → dark', async () => {
    const m = await freshTheme();
    const seq = [];
    for (let i = 0; i < 3; i++) {
      m.useThemeStore.getState().toggleTheme();
      seq.push(m.useThemeStore.getState().theme);
    }
    expect(seq).toEqual(['light', 'system', 'dark']);
  });

  it('resetThemeConfig stores "dark" for the next start page', async () => {
    localStorage.setItem('ombrix_theme_config', '{"theme":"light","accentColor":"blue"}');
    const m = await freshTheme();
    m.useThemeStore.getState().resetThemeConfig();
    expect(localStorage.getItem('ombrix_theme')).toBe('dark');
    expect(JSON.parse(localStorage.getItem('ombrix_theme_config')!)).toEqual(defaultThemeConfig);
    expect(root().getAttribute('data-theme')).toBe('dark');
  });

  it('suppresses transitions while switching and lifts that two frames later', async () => {
    const m = await freshTheme();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    const before = new Set(document.head.querySelectorAll('style'));
    m.useThemeStore.getState().setTheme('light');
    const added = [...document.head.querySelectorAll('style')].filter((s) => !before.has(s));
    expect(added).toHaveLength(1);
    expect(added[0].textContent).toContain('transition:none');
    const rule = () => added[0].isConnected;
    expect(rule()).toBe(true);
    frames.shift()!(0);
    expect(rule()).toBe(true);
    frames.shift()!(0);
    expect(rule()).toBe(false);
  });
});

describe('system mode', () => {
  it('follows the OS preference only while the mode is system', async () => {
    prefersDark = false;
    localStorage.setItem('ombrix_theme', 'system');
    const m = await freshTheme();
    expect(m.useThemeStore.getState().resolvedTheme).toBe('light');
    expect(token('--bg-canvas')).toBe('#f8fafc');
    prefersDark = true;
    listeners.forEach((fn) => fn({ matches: true }));
    expect(m.useThemeStore.getState().resolvedTheme).toBe('dark');
    expect(token('--bg-canvas')).toBe('#090d13');

    m.useThemeStore.getState().setTheme('light');
    prefersDark = false;
    listeners.forEach((fn) => fn({ matches: false }));
    prefersDark = true;
    listeners.forEach((fn) => fn({ matches: true }));
    expect(m.useThemeStore.getState().resolvedTheme).toBe('light');
  });

  it('resolves system to dark when the preference cannot be asked', async () => {
    vi.stubGlobal('matchMedia', undefined);
    const m = await freshTheme({ matchMedia: false });
    expect(m.resolveTheme('system')).toBe('dark');
    expect(m.resolveTheme('light')).toBe('light');
  });
});
