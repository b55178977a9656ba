// The variables that generated code is resolved with: the merged map the send uses, and the
// names whose values are secret (marked so among the globals or in the active environment).
import type { SavedRequest } from '../api/types';
import { resolvedSnippet, type ResolvedSnippet, type SnippetVariables } from '../formats/codegen';
import { secretNames, useEnvironmentStore } from '../stores/EnvironmentStore';

export function snippetVariables(): SnippetVariables {
  const env = useEnvironmentStore.getState();
  return { values: env.getInterpolatedVariables(), secrets: secretNames(env.getGlobalVariables(), env.getActiveVariables()) };
}

/** "Copy request as cURL": the command with variables resolved, as the Code dialog resolves them. */
export const curlToCopy = (request: SavedRequest): ResolvedSnippet => resolvedSnippet(request, 'curl', snippetVariables());

/** Said beside a copy whose code holds a secret value in clear. */
export const SECRET_COPIED = 'Copied: the code holds a secret value in clear';
