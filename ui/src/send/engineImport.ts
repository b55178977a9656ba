// Imports that store what a file holds on the engine, one call after another.
import { DEFAULT_WORKSPACE_ID, EngineApi } from '../api/EngineApi';
import { importOpenApiInto } from '../formats/openapi';
import {
  DEFAULT_ENVIRONMENT_NAME,
  environmentVariables,
  importCollectionInto,
  nameFrom,
  type CollectionImportResult,
  type CollectionSink,
  type EnvironmentImportResult,
  type ImportOptions,
} from '../formats/postman';
import { freeName, isObject } from '../formats/values';

export function engineSink(workspaceId: string): CollectionSink {
  return {
    async topLevelNames() {
      const cols = await EngineApi.getCollections(workspaceId);
      return cols.filter((c) => !c.parent_id).map((c) => c.name);
    },
    async createCollection(name, parentId) {
      return (await EngineApi.createCollection(name, workspaceId, parentId)).id;
    },
    // Reading a save's answer costs the page a wait per request, and the import has no use for it.
    saveRequest: (request) => EngineApi.saveRequestUnread(request),
    renameCollection: (id, name) => EngineApi.renameCollection(id, name),
  };
}

/** Creates the collection tree and its requests on the engine, one call after another. */
export function importCollectionV21(doc: unknown, workspaceId: string = DEFAULT_WORKSPACE_ID, options: ImportOptions = {}): Promise<CollectionImportResult> {
  return importCollectionInto(doc, engineSink(workspaceId), workspaceId, options);
}

/** Creates the collection, its tag folders and one request per operation on the engine. */
export function importOpenApi(doc: unknown, workspaceId: string = DEFAULT_WORKSPACE_ID, options: ImportOptions = {}): Promise<CollectionImportResult> {
  return importOpenApiInto(doc, engineSink(workspaceId), workspaceId, options);
}

async function environmentNames(workspaceId: string): Promise<string[]> {
  try {
    return (await EngineApi.getEnvironments(workspaceId)).map((e) => e.name);
  } catch (err) {
    console.warn('Could not check existing environments for name collision:', err);
    return [];
  }
}

/** Creates one (inactive) environment from an environment document. */
export async function importEnvironment(doc: unknown, workspaceId: string = DEFAULT_WORKSPACE_ID): Promise<EnvironmentImportResult> {
  if (!isObject(doc)) throw new Error('Invalid JSON content');
  const name = freeName(nameFrom(doc.name, DEFAULT_ENVIRONMENT_NAME), await environmentNames(workspaceId));
  const variables = environmentVariables(doc);
  const saved = await EngineApi.saveEnvironment({ workspace_id: workspaceId, name, variables: JSON.stringify(variables) });
  return { id: saved.id, name, variableCount: variables.length };
}
