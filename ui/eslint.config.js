import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import { defineConfig } from 'eslint/config';

// The floors of src/, ground first. A file may import from its own floor and the floors below,
// never from one above: the page reads top-down, and no import runs back up.
const FLOORS = [
  ['api', 'text'], // the engine's client and its types; pure text rules
  ['stores', 'scripting'], // state, and the script sandbox
  ['formats'], // reading and writing files and texts
  ['send'], // what happens around a send, a run, a save
  ['layout', 'shortcuts'], // page-wide layout and keys
  ['components'], // shared widgets
  ['views', 'ErrorBoundary'], // the page's panes
  ['dialogs'], // dialogs and managers
  ['App'],
  ['main'],
];

// Files at the top of src/; every other name is a folder.
const ROOT_FILES = new Set(['layout', 'shortcuts', 'ErrorBoundary', 'App', 'main']);

// A relative import that climbs to src/ and names the folder or root file.
const reaching = (names) => `^(\\./|(\\.\\./)+)(${names.join('|')})(/|\\.tsx?$|$)`;

const floorZones = FLOORS.slice(0, -1).map((floor, i) => {
  const above = FLOORS.slice(i + 1).flat();
  return {
    files: floor.map((name) => (ROOT_FILES.has(name) ? `src/${name}.{ts,tsx}` : `src/${name}/**/*.{ts,tsx}`)),
    rules: {
      'no-restricted-imports': ['error', { patterns: [{ regex: reaching(above), message: `${floor.join('/')} sits below ${above.join(', ')}: move the shared piece down instead.` }] }],
    },
  };
});

export default defineConfig(
  { ignores: ['dist', 'dist-e2e', 'node_modules', 'e2e', 'bench'] },
  {
    files: ['src/**/*.{ts,tsx}', 'test/**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks },
    // The two rules of hooks. The plugin's compiler-readiness rules (refs, purity, setState in
    // effects) police what an automatic memoising compiler assumes; the page is not built by one.
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // The URL, header and file-name rules match control characters on purpose.
      'no-control-regex': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true }],
    },
  },
  ...floorZones,
);
