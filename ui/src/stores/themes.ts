export type ThemeMode = 'dark' | 'light' | 'system';
export type ResolvedTheme = 'dark' | 'light';

export interface ThemeConfig {
  theme: ThemeMode;
  darkPalette: string;
  lightPalette: string;
  accentColor: string;
  fontSans: string;
  fontMono: string;
  uiFontSize: string;
}

export const defaultThemeConfig: Readonly<ThemeConfig> = Object.freeze({
  theme: 'dark',
  darkPalette: 'slate',
  lightPalette: 'slate',
  accentColor: 'orange',
  fontSans: 'geist',
  fontMono: 'geist-mono',
  uiFontSize: 'default',
});

export interface FontOption {
  id: string;
  name: string;
  family: string;
}

export const sansFonts: FontOption[] = [
  { id: 'geist', name: 'Geist Sans', family: "'Geist', 'Inter', -apple-system, sans-serif" },
  { id: 'inter', name: 'Inter', family: "'Inter', -apple-system, BlinkMacSystemFont, sans-serif" },
  { id: 'jakarta', name: 'Plus Jakarta Sans', family: "'Plus Jakarta Sans', 'Inter', sans-serif" },
  { id: 'system', name: 'System Default', family: "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif" },
];

export const monoFonts: FontOption[] = [
  { id: 'geist-mono', name: 'Geist Mono', family: "'Geist Mono', 'JetBrains Mono', monospace" },
  { id: 'jetbrains-mono', name: 'JetBrains Mono', family: "'JetBrains Mono', 'Fira Code', monospace" },
  { id: 'fira-code', name: 'Fira Code', family: "'Fira Code', 'Geist Mono', monospace" },
  { id: 'system-mono', name: 'System Monospace', family: 'ui-monospace, Menlo, Monaco, Consolas, monospace' },
];

export interface SizeOption {
  id: string;
  name: string;
  size: string;
}

export const uiFontSizes: SizeOption[] = [
  { id: 'compact', name: 'Compact', size: '12px' },
  { id: 'default', name: 'Default', size: '13px' },
  { id: 'comfortable', name: 'Comfortable', size: '14px' },
  { id: 'large', name: 'Large', size: '15px' },
];

export interface AccentColor {
  id: string;
  name: string;
  dark: string;
  light: string;
}

export const accentColors: AccentColor[] = [
  { id: 'orange', name: 'Postman Orange', dark: '#f0883e', light: '#ea580c' },
  { id: 'blue', name: 'Electric Blue', dark: '#3b82f6', light: '#2563eb' },
  { id: 'indigo', name: 'Deep Indigo', dark: '#6366f1', light: '#4f46e5' },
  { id: 'emerald', name: 'Emerald Green', dark: '#10b981', light: '#059669' },
  { id: 'rose', name: 'Vibrant Rose', dark: '#f43f5e', light: '#e11d48' },
  { id: 'purple', name: 'Amethyst Purple', dark: '#a855f7', light: '#9333ea' },
];

export interface PaletteColors {
  canvas: string;
  surface: string;
  elevated: string;
  input: string;
  inputHover: string;
  borderSubtle: string;
  borderStrong: string;
  textPrimary: string;
  textSecondary: string;
  textMuted: string;
}

export interface Palette {
  id: string;
  name: string;
  description: string;
  colors: PaletteColors;
}

const palette = (id: string, name: string, description: string, c: string[]): Palette => ({
  id,
  name,
  description,
  colors: {
    canvas: c[0],
    surface: c[1],
    elevated: c[2],
    input: c[3],
    inputHover: c[4],
    borderSubtle: c[5],
    borderStrong: c[6],
    textPrimary: c[7],
    textSecondary: c[8],
    textMuted: c[9],
  },
});

export const darkPalettes: Palette[] = [
  palette('slate', 'Midnight Slate', 'Balanced slate & carbon tones', [
    '#090d13',
    '#0f172a',
    '#162032',
    '#0b1320',
    '#131d2e',
    '#1e293b',
    '#334155',
    '#f8fafc',
    '#94a3b8',
    '#64748b',
  ]),
  palette('oled', 'OLED Pure Black', 'Zero-light true black contrast', [
    '#000000',
    '#09090b',
    '#141416',
    '#09090b',
    '#18181b',
    '#27272a',
    '#3f3f46',
    '#ffffff',
    '#a1a1aa',
    '#71717a',
  ]),
  palette('mocha', 'Catppuccin Mocha', 'Soothing pastel blue-charcoal', [
    '#11111b',
    '#181825',
    '#1e1e2e',
    '#11111b',
    '#24253a',
    '#313244',
    '#45475a',
    '#cdd6f4',
    '#a6adc8',
    '#6c7086',
  ]),
  palette('dracula', 'Dracula Twilight', 'Dark violet & gothic midnight', [
    '#1e1f29',
    '#282a36',
    '#343746',
    '#21222c',
    '#3b3e51',
    '#44475a',
    '#6272a4',
    '#f8f8f2',
    '#c8c8cf',
    '#6272a4',
  ]),
];

export const lightPalettes: Palette[] = [
  palette('slate', 'Crisp Slate', 'Clean, modern white & subtle slate', [
    '#f8fafc',
    '#ffffff',
    '#f1f5f9',
    '#ffffff',
    '#f8fafc',
    '#e2e8f0',
    '#cbd5e1',
    '#0f172a',
    '#475569',
    '#94a3b8',
  ]),
  palette('warm', 'Warm Paper', 'Solarized cream & warm sepia', [
    '#fbf8f2',
    '#ffffff',
    '#f3ede2',
    '#fdfbf7',
    '#f6efe3',
    '#e6decb',
    '#d0c5ad',
    '#2d2b28',
    '#5c564f',
    '#8c8479',
  ]),
  palette('nord', 'Nord Snow Storm', 'Arctic icy whites & calm slate', [
    '#eceff4',
    '#ffffff',
    '#e5e9f0',
    '#ffffff',
    '#eceff4',
    '#d8dee9',
    '#c2c8d2',
    '#2e3440',
    '#4c566a',
    '#7b88a1',
  ]),
];

/** Token name for each palette colour. */
export const paletteTokens: Record<keyof PaletteColors, string> = {
  canvas: '--bg-canvas',
  surface: '--bg-surface',
  elevated: '--bg-elevated',
  input: '--bg-input',
  inputHover: '--bg-input-hover',
  borderSubtle: '--border-subtle',
  borderStrong: '--border-strong',
  textPrimary: '--text-primary',
  textSecondary: '--text-secondary',
  textMuted: '--text-muted',
};
