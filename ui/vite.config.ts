/// <reference types="vitest/config" />
import { cpSync, existsSync, rmSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));

// The code editor is served from the page's own files: its prebuilt loader tree is copied
// next to the page, so nothing is ever fetched from another site.
function copyMonaco(): Plugin {
  let outDir = resolve(here, 'dist');
  return {
    name: 'ombrix-copy-monaco',
    apply: 'build',
    configResolved(cfg) {
      outDir = resolve(cfg.root, cfg.build.outDir);
    },
    closeBundle() {
      const src = resolve(here, 'node_modules/monaco-editor/min/vs');
      if (!existsSync(src)) throw new Error(`monaco-editor is not installed (${src} missing)`);
      const dest = resolve(outDir, 'monaco/vs');
      rmSync(dest, { recursive: true, force: true });
      cpSync(src, dest, { recursive: true });
    },
  };
}

export default defineConfig(({ mode }) => ({
  base: './',
  // The browser tests' build reaches the stores through window.__ombrix (src/e2eHooks.ts); any
  // other build gets an empty module in its place, so none of what the hooks name is loaded.
  resolve: mode === 'e2e' ? {} : { alias: [{ find: /^\.\/e2eHooks$/, replacement: resolve(here, 'src/noE2eHooks.ts') }] },
  plugins: [react(), tailwindcss(), copyMonaco()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      // What the first screen does not show (dialogs, file formats, code generators, the in-page
      // interpreter) is in chunks of its own, loaded on first use: the shell serves every file.
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) => (info.names?.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]'),
      },
    },
  },
  // The script interpreter's thread: one classic file, which every web view loads from any scheme.
  worker: {
    format: 'iife',
    rollupOptions: { output: { inlineDynamicImports: true, entryFileNames: 'assets/scripts-worker.js' } },
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
    setupFiles: ['test/setup.ts'],
    // Several suites run compilers and the engine beside the page's tests: at most half the
    // cores, so the main process stays free to answer its workers on a busy machine.
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
    minWorkers: 1,
  },
}));
