import { create } from 'zustand';
import { KEYS, readText, writeJson, writeText } from './storage';
import {
  accentColors,
  darkPalettes,
  defaultThemeConfig,
  lightPalettes,
  monoFonts,
  paletteTokens,
  sansFonts,
  uiFontSizes,
  type PaletteColors,
  type ResolvedTheme,
  type ThemeConfig,
  type ThemeMode,
} from './themes';

export interface ThemeState {
  config: ThemeConfig;
  theme: ThemeMode;
  resolvedTheme: ResolvedTheme;
  setTheme: (mode: ThemeMode) => void;
  updateThemeConfig: <K extends keyof ThemeConfig>(key: K, value: ThemeConfig[K]) => void;
  resetThemeConfig: () => void;
  toggleTheme: () => void;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | undefined {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : undefined;
  } catch {
    return undefined;
  }
}

export function resolveTheme(mode: ThemeMode | string): ResolvedTheme {
  if (mode === 'dark' || mode === 'light') return mode;
  const q = darkQuery();
  if (!q) return 'dark';
  return q.matches ? 'dark' : 'light';
}

export function applyTheme(config: ThemeConfig, resolved: ResolvedTheme, suppressTransitions = false): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  let blocker: HTMLStyleElement | undefined;
  if (suppressTransitions) {
    blocker = document.createElement('style');
    blocker.textContent = '*,*::before,*::after{transition:none !important;}';
    document.head.appendChild(blocker);
  }
  const dark = resolved === 'dark';
  root.classList.toggle('dark', dark);
  root.setAttribute('data-theme', resolved);
  root.style.colorScheme = resolved;

  const palettes = dark ? darkPalettes : lightPalettes;
  const wanted = dark ? config.darkPalette : config.lightPalette;
  const palette = palettes.find((p) => p.id === wanted) ?? palettes.find((p) => p.id === 'slate') ?? palettes[0];
  for (const [k, token] of Object.entries(paletteTokens) as [keyof PaletteColors, string][]) {
    root.style.setProperty(token, palette.colors[k]);
  }
  const accent = accentColors.find((a) => a.id === config.accentColor) ?? accentColors[0];
  const brand = dark ? accent.dark : accent.light;
  root.style.setProperty('--brand-primary', brand);
  root.style.setProperty('--brand-hover', brand);
  root.style.setProperty('--brand-subtle', brand + '18');
  root.style.setProperty('--font-sans', (sansFonts.find((f) => f.id === config.fontSans) ?? sansFonts[0]).family);
  root.style.setProperty('--font-mono', (monoFonts.find((f) => f.id === config.fontMono) ?? monoFonts[0]).family);
  const size = uiFontSizes.find((s) => s.id === config.uiFontSize) ?? uiFontSizes.find((s) => s.id === 'default')!;
  root.style.setProperty('--ui-font-size', size.size);

  if (blocker) {
    // Make the new colours take effect before the transition rule goes away.
    void window.getComputedStyle(root).opacity;
    const el = blocker;
    const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (cb: () => void) => setTimeout(cb, 16);
    raf(() => raf(() => el.remove()));
  }
}

export function loadThemeConfig(): ThemeConfig {
  try {
    const text = readText(KEYS.themeConfig);
    if (text !== null) {
      const stored: unknown = JSON.parse(text);
      if (stored !== null && typeof stored === 'object' && !Array.isArray(stored)) {
        return { ...defaultThemeConfig, ...(stored as Partial<ThemeConfig>) };
      }
    }
  } catch {
    // fall through to the plain mode key
  }
  const mode = readText(KEYS.theme);
  if (mode === 'dark' || mode === 'light' || mode === 'system') return { ...defaultThemeConfig, theme: mode };
  return { ...defaultThemeConfig };
}

function persist(config: ThemeConfig): void {
  writeJson(KEYS.themeConfig, config);
  writeText(KEYS.theme, config.theme);
}

const initialConfig = loadThemeConfig();
const initialResolved = resolveTheme(initialConfig.theme);
applyTheme(initialConfig, initialResolved);

export const useThemeStore = create<ThemeState>()((set, get) => ({
  config: initialConfig,
  theme: initialConfig.theme,
  resolvedTheme: initialResolved,

  setTheme: (mode) => get().updateThemeConfig('theme', mode),

  updateThemeConfig: (key, value) => {
    const config = { ...get().config, [key]: value };
    const resolved = resolveTheme(config.theme);
    persist(config);
    applyTheme(config, resolved, true);
    set({ config, theme: config.theme, resolvedTheme: resolved });
  },

  resetThemeConfig: () => {
    const config = { ...defaultThemeConfig };
    persist(config);
    const resolved = resolveTheme(config.theme);
    applyTheme(config, resolved, true);
    set({ config, theme: config.theme, resolvedTheme: resolved });
  },

  toggleTheme: () => {
    const t = get().theme;
    get().setTheme(t === 'dark' ? 'light' : t === 'light' ? 'system' : 'dark');
  },
}));

const query = darkQuery();
const onSchemeChange = () => {
  const { config } = useThemeStore.getState();
  if (config.theme !== 'system') return;
  const resolved = resolveTheme('system');
  applyTheme(config, resolved, true);
  useThemeStore.setState({ resolvedTheme: resolved });
};
if (query) {
  if (typeof query.addEventListener === 'function') query.addEventListener('change', onSchemeChange);
  else if (typeof query.addListener === 'function') query.addListener(onSchemeChange);
}
