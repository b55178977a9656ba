/**
 * GraphQL variables as typed: the object they stand for once the text parses as a JSON object
 * (an empty text counts as "{}"), else the text itself. The GraphQL editor and the importers
 * share this rule, so an imported body goes out as the editor would send it.
 */
export function parseGraphqlVariables(text: string): Record<string, unknown> | string {
  const t = text === '' ? '{}' : text;
  try {
    const v: unknown = JSON.parse(t);
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) return v as Record<string, unknown>;
  } catch {
    // kept as text
  }
  return t;
}
