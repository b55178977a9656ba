// What the import dialog does with a text, a file or a curl command.
import { DEFAULT_WORKSPACE_ID } from '../api/EngineApi';
import { parseCurl, type ParsedCurl } from '../formats/curl';
import { ExpansionError, importOpenApi, isOpenApiDocument, loadYaml } from '../formats/openapi';
import { importCollectionV21, importEnvironment, type ImportOptions } from '../formats/postman';
import { isObject } from '../formats/values';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useTabStore } from '../stores/TabStore';
import { useWorkspaceStore } from '../stores/WorkspaceStore';

export type DocumentKind = 'openapi' | 'environment' | 'collection';

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err ?? ''));

/** Parses pasted or file text as JSON, else YAML; throws the dialog's texts. */
export function parseImportText(input: string): object {
  const text = input.trim();
  if (text === '') throw new Error('Input is empty');
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    try {
      value = loadYaml(text);
    } catch (err) {
      if (err instanceof ExpansionError) throw err;
      throw new Error(`Could not parse input as JSON or YAML: ${messageOf(err)}`);
    }
  }
  if (value === null || typeof value !== 'object') throw new Error('Parsed content is not a valid JSON or YAML object');
  return value;
}

/** Which importer takes a parsed document, in the dialog's order. */
export function documentKind(doc: object): DocumentKind {
  if (isOpenApiDocument(doc)) return 'openapi';
  if (isObject(doc) && (doc._postman_variable_scope === 'environment' || (Array.isArray(doc.values) && doc.item === undefined))) return 'environment';
  return 'collection';
}

/** Imports a text into the local workspace and answers the success message. */
export async function importDocumentText(text: string, options: ImportOptions = {}): Promise<string> {
  const doc = parseImportText(text);
  switch (documentKind(doc)) {
    case 'openapi': {
      const res = await importOpenApi(doc, DEFAULT_WORKSPACE_ID, options);
      await useWorkspaceStore.getState().loadData();
      return `Successfully imported OpenAPI collection "${res.name}" (${res.requestCount} requests)!`;
    }
    case 'environment': {
      const res = await importEnvironment(doc, DEFAULT_WORKSPACE_ID);
      const envs = useEnvironmentStore.getState();
      await envs.loadEnvironments();
      await envs.setActiveEnvironment(res.id);
      return `Successfully imported & activated Environment "${res.name}" (${res.variableCount} variables)!`;
    }
    default: {
      const res = await importCollectionV21(doc, DEFAULT_WORKSPACE_ID, options);
      await useWorkspaceStore.getState().loadData();
      return `Successfully imported Collection "${res.name}" (${res.requestCount} requests)!`;
    }
  }
}

export const INVALID_CURL = 'Invalid cURL command. Make sure it starts with "curl"';

/** The fields a parsed command writes into a new tab, in the order they are written. */
export function curlTabFields(parsed: ParsedCurl): [string, string][] {
  return [
    ['name', `cURL: ${parsed.method} ${parsed.url.split('?')[0]}`],
    ['method', parsed.method],
    ['url', parsed.url],
    ['headers', JSON.stringify(parsed.headers)],
    ['body', parsed.body],
    ['body_type', parsed.bodyType],
    ['auth', JSON.stringify({ type: parsed.auth.type, token: parsed.auth.token, username: parsed.auth.username, password: parsed.auth.password })],
  ];
}

/** Opens a new top-level tab holding the command's request; throws for text that is no command. */
export function importCurlIntoNewTab(text: string): void {
  const parsed = parseCurl(text);
  if (!parsed) throw new Error(INVALID_CURL);
  const tabs = useTabStore.getState();
  tabs.createNewTab();
  for (const [field, value] of curlTabFields(parsed)) useTabStore.getState().updateActiveField(field, value);
}
