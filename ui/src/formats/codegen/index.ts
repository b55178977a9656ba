// Client code for a request in 11 languages, one file a target; the code can be made with
// the request's variables resolved, and with secret values masked for showing.
import { resolveDynamicVariables } from '../../text/dynamicVariables';
import { asText, isObject, parseJson, type Obj } from '../values';
import { axios } from './axios';
import { asTextBody, partsOf, type CodeRequest, type Parts } from './core';
import { csharp } from './csharp';
import { curl } from './curl';
import { dart } from './dart';
import { go } from './go';
import { java } from './java';
import { javascript } from './javascript';
import { phpCurl } from './phpCurl';
import { phpGuzzle } from './phpGuzzle';
import { python } from './python';
import { swift } from './swift';
import type { CodeTargetId } from './targets';

export type { CodeRequest } from './core';
export { codeTargets, type CodeTarget, type CodeTargetId } from './targets';

// Targets that build a form or a file body with their own library.
const BUILDS_FORMS = new Set<CodeTargetId>(['curl', 'javascript', 'python']);

const renderers: Record<CodeTargetId, (p: Parts) => string> = {
  curl,
  javascript,
  'nodejs-axios': axios,
  python,
  go,
  dart,
  swift,
  'php-curl': phpCurl,
  'php-guzzle': phpGuzzle,
  java,
  csharp,
};

/** The request as code for one target; an unknown target gives the curl command. */
export function generateCodeSnippet(request: CodeRequest, target: string): string {
  const id: CodeTargetId = Object.prototype.hasOwnProperty.call(renderers, target) ? (target as CodeTargetId) : 'curl';
  const parts = partsOf(request);
  return renderers[id](BUILDS_FORMS.has(id) ? parts : asTextBody(parts));
}

// ---------------------------------------------------------------------------
// Variables

const VARIABLE = /\{\{([A-Za-z0-9_.-]+)\}\}/g;
const has = (vars: Record<string, string>, name: string) => Object.prototype.hasOwnProperty.call(vars, name);

function substitute(text: string, vars: Record<string, string>): string {
  const replaced = text.replace(VARIABLE, (whole, name: string) => (has(vars, name) ? vars[name] : whole));
  return resolveDynamicVariables(replaced);
}

/** Every text of the request that code is made from, passed through `f` (inside JSON objects, their values). */
function mapRequestText<T extends CodeRequest>(request: T, f: (s: string) => string): T {
  const inside = (text: string | undefined, names = false): string | undefined => {
    const obj = parseJson(text ?? '');
    if (!isObject(obj)) return text;
    const out: Obj = {};
    for (const [k, v] of Object.entries(obj)) {
      Object.defineProperty(out, names ? f(k) : k, { value: typeof v === 'string' ? f(v) : v, enumerable: true, writable: true, configurable: true });
    }
    return JSON.stringify(out);
  };
  return {
    ...request,
    url: f(asText(request.url)),
    headers: inside(request.headers),
    ...(request.params !== undefined ? { params: inside(request.params, true) } : {}),
    auth: inside(request.auth),
    body: f(asText(request.body)),
  };
}

/**
 * The request with {{name}} variables and {{$name}} generated values replaced. Header and
 * auth values are replaced inside the parsed objects, so a value holding a quote stays data.
 */
export function resolveRequestVariables<T extends CodeRequest>(request: T, vars: Record<string, string>): T {
  return mapRequestText(request, (s) => substitute(s, vars));
}

/** How the shown code writes a secret value. */
export const SNIPPET_SECRET_MASK = '••••••';

export interface SnippetVariables {
  values: Record<string, string>;
  /** Names whose values are secret. */
  secrets: Set<string>;
}

export interface ResolvedSnippet {
  /** The code to copy: every value as it is. */
  code: string;
  /** The code to show: secret values masked. */
  shown: string;
  /** Whether the code holds a secret value. */
  hasSecret: boolean;
}

/**
 * Code for a request with its variables resolved, once for copying and once for showing with
 * secrets masked; generated values are drawn once, so both hold the same ones. Without
 * variables the request is rendered as it stands.
 */
export function resolvedSnippet(request: CodeRequest, target: string, vars?: SnippetVariables): ResolvedSnippet {
  if (!vars) {
    const code = generateCodeSnippet(request, target);
    return { code, shown: code, hasSecret: false };
  }
  const names = [...vars.secrets].filter((n) => has(vars.values, n));
  // A secret goes in as a mark that no text holds, and becomes its value or the mask last.
  const mark = (i: number) => `\u0001${i}\u0001`;
  const marked = mapRequestText(request, (s) =>
    resolveDynamicVariables(
      s.replace(VARIABLE, (whole, name: string) => (names.includes(name) ? mark(names.indexOf(name)) : has(vars.values, name) ? vars.values[name] : whole)),
    ),
  );
  const fill = (masked: boolean) =>
    mapRequestText(marked, (s) => s.replace(/\u0001(\d+)\u0001/g, (_w, i: string) => (masked ? SNIPPET_SECRET_MASK : vars.values[names[Number(i)]])));
  const code = generateCodeSnippet(fill(false), target);
  const shown = generateCodeSnippet(fill(true), target);
  return { code, shown, hasSecret: code !== shown };
}
