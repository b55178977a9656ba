import { describe, expect, it } from 'vitest';
import { documentKind, importCurlIntoNewTab, parseImportText } from '../src/dialogs/importFlow';
import { useTabStore } from '../src/stores/TabStore';

describe('import dialog texts', () => {
  it.each([
    ['   \n ', 'Input is empty'],
    ['just a word', 'Parsed content is not a valid JSON or YAML object'],
    ['42', 'Parsed content is not a valid JSON or YAML object'],
    ['null', 'Parsed content is not a valid JSON or YAML object'],
    ['a: 1\n---\nb: 2', 'Could not parse input as JSON or YAML: expected a single document in the stream, but found more'],
    ['{"a": ', 'Could not parse input as JSON or YAML: '],
  ])('%j fails with %j', (text, message) => {
    expect(() => parseImportText(text)).toThrow(message);
  });

  it.each([
    ['{"openapi":"3.0.0"}', 'openapi'],
    ['swagger: "2.0"\ninfo: {title: x}', 'openapi'],
    ['{"_postman_variable_scope":"environment","values":[]}', 'environment'],
    ['{"values":[]}', 'environment'],
    ['{"values":[],"item":[]}', 'collection'],
    ['{"values":{"a":1}}', 'collection'],
    ['[1,2]', 'collection'],
    ['{"info":{"name":"x"},"item":[]}', 'collection'],
    ['{"openapi":"3","_postman_variable_scope":"environment"}', 'openapi'],
  ])('%s goes to the %s importer', (text, kind) => {
    expect(documentKind(parseImportText(text))).toBe(kind);
  });
});

describe('cURL into a new tab', () => {
  const active = () => {
    const s = useTabStore.getState();
    return s.tabs.find((t) => t.id === s.activeTabId)!;
  };

  it('opens a new dirty top-level tab with the command fields', () => {
    const before = useTabStore.getState().tabs.length;
    importCurlIntoNewTab(`curl -X PUT 'https://api.example.com/u/1?x=1' -H 'Authorization: Bearer tok' -H 'X-A: b' -d '{"a":1}'`);
    const tab = active();
    expect(useTabStore.getState().tabs.length).toBe(before + 1);
    expect(tab).toMatchObject({ title: 'cURL: PUT https://api.example.com/u/1', method: 'PUT', isDirty: true });
    expect(tab.request).toMatchObject({
      collection_id: null,
      name: 'cURL: PUT https://api.example.com/u/1',
      url: 'https://api.example.com/u/1?x=1',
      headers: '{"Authorization":"Bearer tok","X-A":"b","Content-Type":"application/x-www-form-urlencoded"}',
      body: '{"a":1}',
      body_type: 'json',
      auth: '{"type":"bearer","token":"tok","username":"","password":""}',
    });
  });

  it('a command without a URL names the tab with the method and a space', () => {
    importCurlIntoNewTab('curl -X DELETE');
    expect(active().title).toBe('cURL: DELETE ');
  });

  it('text that is no command opens nothing', () => {
    const before = useTabStore.getState().tabs.length;
    expect(() => importCurlIntoNewTab('wget http://x')).toThrow('Invalid cURL command. Make sure it starts with "curl"');
    expect(useTabStore.getState().tabs.length).toBe(before);
  });
});
