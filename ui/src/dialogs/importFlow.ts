// What the import dialog does with a text, a file or a curl command.
import { DEFAULT_WORKSPACE_ID } from '../api/EngineApi';
import { parseCurl, type ParsedCurl } from '../formats/curl';
import { ExpansionError, isOpenApiDocument, loadYaml } from '../formats/openapi';
import { BACKUP_SCHEMA_URL, type CollectionImportResult, type ImportOptions, type LeftOut } from '../formats/postman';
import { importCollectionV21, importEnvironment, importOpenApi } from '../send/engineImport';
import { isObject } from '../formats/values';
import { useEnvironmentStore } from '../stores/EnvironmentStore';
import { useTabStore } from '../stores/TabStore';
import { useWorkspaceStore } from '../stores/WorkspaceStore';

export type DocumentKind = 'openapi' | 'environment' | 'collection' | 'backup';

export const BACKUP_REFUSED = 'This file is a full workspace backup, which cannot be imported here; nothing was imported';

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
  // The backup has no reader; taken as a collection it would give an empty one.
  if (isObject(doc) && (doc.schema === BACKUP_SCHEMA_URL || (Array.isArray(doc.collections) && Array.isArray(doc.requests) && doc.item === undefined)))
    return 'backup';
  if (isObject(doc) && (doc._postman_variable_scope === 'environment' || (Array.isArray(doc.values) && doc.item === undefined))) return 'environment';
  return 'collection';
}

const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The distinct names of a list, the first five of them. */
function someNames(list: string[]): string {
  const names = [...new Set(list)];
  return names.length > 5 ? `${names.slice(0, 5).join(', ')}, …` : names.join(', ');
}

/** What an import left out, in words; empty when it kept everything. */
export function leftOutNote(l: LeftOut | undefined): string {
  if (!l) return '';
  const parts: string[] = [];
  if (l.unsupportedAuth.length > 0) {
    parts.push(
      `${counted(l.unsupportedAuth.length, 'auth setting', 'auth settings')} not supported (${[...new Set(l.unsupportedAuth)].join(', ')}), imported as no auth`,
    );
  }
  if (l.collectionAuth > 0) parts.push(`${counted(l.collectionAuth, 'collection or folder auth setting', 'collection or folder auth settings')} not imported`);
  if (l.collectionScripts > 0) parts.push(`${counted(l.collectionScripts, 'collection or folder script', 'collection or folder scripts')} not imported`);
  if (l.skippedEntries > 0) parts.push(`${counted(l.skippedEntries, 'entry', 'entries')} skipped (neither a folder nor a request)`);
  const vars = l.collectionVariables ?? [];
  if (vars.length > 0) {
    parts.push(
      `${counted(vars.length, 'collection variable', 'collection variables')} not imported (${someNames(vars)}): add them to an environment for the requests that use them`,
    );
  }
  const pathVars = l.pathVariables ?? [];
  if (pathVars.length > 0)
    parts.push(`${counted(pathVars.length, 'path variable', 'path variables')} without a value (${someNames(pathVars)}), left in the URL as written`);
  const refs = l.parameterRefs ?? [];
  if (refs.length > 0)
    parts.push(`${counted(refs.length, 'parameter reference', 'parameter references')} not followed (${someNames(refs)}): those parameters are not imported`);
  if ((l.fileFields ?? 0) > 0)
    parts.push(
      `${counted(l.fileFields!, 'form-data file field', 'form-data file fields')} imported without ${l.fileFields === 1 ? 'its file' : 'their files'}: choose the files in the Body tab`,
    );
  if ((l.fileBodies ?? 0) > 0)
    parts.push(
      `${counted(l.fileBodies!, 'file body', 'file bodies')} imported without ${l.fileBodies === 1 ? 'its file' : 'their files'}: choose the ${l.fileBodies === 1 ? 'file' : 'files'} in the Body tab`,
    );
  if ((l.graphqlVariablesText ?? 0) > 0)
    parts.push(`${counted(l.graphqlVariablesText!, 'GraphQL variables text', 'GraphQL variables texts')} not a JSON object, kept as text`);
  if (l.relativeServer !== undefined) {
    parts.push(
      `the document's servers give no host (${l.relativeServer === '' ? 'none given' : `"${l.relativeServer}"`}), so the requests need one in front of their URLs`,
    );
  }
  return parts.join('; ');
}

export interface ImportOutcome {
  message: string;
  /** False when the import left something out: the message says what. */
  complete: boolean;
}

function collectionOutcome(what: string, res: CollectionImportResult): ImportOutcome {
  const requests = counted(res.requestCount, 'request', 'requests');
  const note = leftOutNote(res.leftOut);
  if (note === '') return { message: `Successfully imported ${what} "${res.name}" (${requests})!`, complete: true };
  return { message: `Imported ${what} "${res.name}" (${requests}); ${note}.`, complete: false };
}

/** Imports a text into the local workspace and answers the result message. */
export async function importDocument(text: string, options: ImportOptions = {}): Promise<ImportOutcome> {
  const doc = parseImportText(text);
  switch (documentKind(doc)) {
    case 'backup':
      throw new Error(BACKUP_REFUSED);
    case 'openapi': {
      const res = await importOpenApi(doc, DEFAULT_WORKSPACE_ID, options);
      await useWorkspaceStore.getState().loadData();
      return collectionOutcome('OpenAPI collection', res);
    }
    case 'environment': {
      const res = await importEnvironment(doc, DEFAULT_WORKSPACE_ID);
      const envs = useEnvironmentStore.getState();
      await envs.loadEnvironments();
      await envs.setActiveEnvironment(res.id);
      const variables = counted(res.variableCount, 'variable', 'variables');
      return { message: `Successfully imported & activated Environment "${res.name}" (${variables})!`, complete: true };
    }
    default: {
      const res = await importCollectionV21(doc, DEFAULT_WORKSPACE_ID, options);
      await useWorkspaceStore.getState().loadData();
      return collectionOutcome('Collection', res);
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
  if (parsed.error) throw new Error(parsed.error);
  const tabs = useTabStore.getState();
  tabs.createNewTab();
  for (const [field, value] of curlTabFields(parsed)) useTabStore.getState().updateActiveField(field, value);
}
