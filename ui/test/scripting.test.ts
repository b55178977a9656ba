import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { beforeAll, describe, expect, it } from 'vitest';
import type { ExecutionResponse } from '../src/api/types';
import { loadScriptRuntime, runPreRequestScript, runTestScript, SCRIPT_MEMORY_LIMIT_BYTES } from '../src/scripting/runtime';
import { preRequestSnippets, testSnippets } from '../src/scripting/snippets';

const answer = (over: Partial<ExecutionResponse> = {}): ExecutionResponse => ({
  status_code: 200,
  status_text: 'OK',
  duration_ms: 42,
  response_size_bytes: 20,
  headers: { 'Content-Type': ['application/json'] },
  body: '{"success":true,"token":"t1","items":[1,2]}',
  executed_at: 0,
  ...over,
});

const oneTest = (body: string, res = answer()) => runTestScript(`pm.test("t", function () { ${body} });`, res, {}).testResults[0];

beforeAll(async () => {
  await loadScriptRuntime();
});

describe('test scripts', () => {
  it('keeps results before a stray error and reports it as "Script Execution"', () => {
    const r = runTestScript(`pm.test("a", function () {}); pm.test("b", function () { throw new Error("boom"); }); throw new Error("stray");`, answer(), {});
    expect(r.testResults).toEqual([
      { name: 'a', passed: true },
      { name: 'b', passed: false, error: 'boom' },
      { name: 'Script Execution', passed: false, error: 'Syntax or Runtime Error: stray' },
    ]);
  });

  it.each([
    ['pm.expect(5).to.be.below(3)', 'expected 5 to be below 3'],
    ['pm.expect(1).to.be.above(3)', 'expected 1 to be above 3'],
    ['pm.expect("abc").to.include("z")', 'expected string to include "z"'],
    ['pm.expect([1,2]).to.include(3)', 'expected array to include 3'],
    ['pm.expect(0).to.be.true', 'expected 0 to be true'],
    ['pm.expect(1).to.be.false', 'expected 1 to be false'],
    ['pm.expect(1).to.be.null', 'expected 1 to be null'],
    ['pm.expect(null).to.be.undefined', 'expected null to be undefined'],
    ['pm.expect(1).to.be.a("string")', 'expected 1 to be a string'],
    ['pm.expect(1).to.be.an("object")', 'expected 1 to be an object'],
    ['pm.expect({a:1}).to.eql({a:2})', 'expected {"a":1} to equal {"a":2}'],
    ['pm.expect({a:1}).to.equal({a:1})', 'expected [object Object] to strictly equal [object Object]'],
    ['pm.expect("1").to.equal(1)', 'expected 1 to strictly equal 1'],
    ['pm.expect(1).to.have.status(404)', 'expected response status 404 but got 200'],
    ['pm.response.to.have.status(201)', 'expected status code 201 but got 200'],
    ['pm.expect({}).to.have.property("x")', 'expected object to have property "x"'],
    ['pm.expect(null).to.have.property("x")', 'expected object to have property "x"'],
    ['throw new Error("")', 'Assertion failed'],
  ])('%s fails with its text', (body, error) => {
    expect(oneTest(body)).toEqual({ name: 't', passed: false, error });
  });

  it.each([
    'pm.expect(5).to.include(1)',
    'pm.expect({a:[1]}).to.eql({a:[1]})',
    'pm.expect(null).to.be.a("object")',
    'pm.expect([]).to.be.an("object")',
    'pm.expect(undefined).to.be.undefined',
    'pm.expect(Object.create({x:1})).to.have.property("x")',
    'pm.expect(pm.response.json().success).to.be.true',
    'pm.expect(pm.response.code).to.equal(200)',
    'pm.expect(pm.response.statusText).to.equal("OK")',
    'pm.expect(pm.response.responseTime).to.be.below(500)',
    'pm.expect(pm.response.headers["Content-Type"][0]).to.include("json")',
    'pm.expect(pm.response.text()).to.include("token")',
  ])('%s passes', (body) => {
    expect(oneTest(body)).toEqual({ name: 't', passed: true });
  });

  it('fails json() on a body that is not JSON, and property on a text with the language error', () => {
    expect(oneTest('pm.response.json()', answer({ body: 'nope' })).error).toBe('Response body is not valid JSON');
    const r = oneTest('pm.expect("abc").to.have.property("x")');
    expect(r.passed).toBe(false);
    expect(r.error).not.toContain('expected object');
  });

  it('sets, reads and unsets variables in the map it is given', () => {
    const vars: Record<string, string> = { keep: 'k', gone: 'g' };
    const r = runTestScript(
      `pm.environment.set("obj", {a:1}); pm.environment.set("n", 5); pm.environment.set("n", 6);
       pm.environment.unset("gone");
       pm.test("reads", function () {
         pm.expect(pm.environment.get("missing")).to.equal("");
         pm.expect(pm.environment.has("gone")).to.be.false;
         pm.expect(pm.environment.get("keep")).to.equal("k");
       });
       pm.log("x", {b:2}, [1], null, 3); console.warn("w");`,
      answer(),
      vars,
    );
    expect(r.testResults).toEqual([{ name: 'reads', passed: true }]);
    expect(r.environmentUpdates).toEqual({ obj: '{"a":1}', n: '6' });
    expect(vars).toEqual({ keep: 'k', obj: '{"a":1}', n: '6' });
    expect(r.logs).toEqual(['x {"b":2} [1] null 3', 'w']);
  });

  it('reads a 5 MB JSON answer', () => {
    const items = Array.from({ length: 60000 }, (_, i) => ({ id: i, name: 'item-' + i, tags: ['a', 'b'], note: 'lorem ipsum dolor sit amet' }));
    const body = JSON.stringify({ items });
    expect(body.length).toBeGreaterThan(5_000_000);
    const r = runTestScript('pm.test("n", function () { pm.expect(pm.response.json().items.length).to.equal(60000); });', answer({ body }), {});
    expect(r.testResults).toEqual([{ name: 'n', passed: true }]);
  }, 20000);

  it('does not run a blank script', () => {
    expect(runTestScript('  \n ', answer(), {})).toEqual({ testResults: [], environmentUpdates: {}, logs: [] });
  });
});

describe('pre-request scripts', () => {
  it('gives no value for an unknown name and shares one variable space', () => {
    const vars = { a: '1' };
    const r = runPreRequestScript(
      `pm.variables.set("v", "x");
       pm.log(typeof pm.environment.get("unknown"), pm.environment.get("v"), pm.collectionVariables.get("v"), pm.environment.get("a"));
       pm.environment.unset("a"); pm.log(pm.environment.has("a"), JSON.stringify(pm.environment.toObject()));
       pm.log(pm.request.method, pm.request.url, pm.request.headers.H, pm.request.body);`,
      vars,
      { url: '{{base}}/x', method: '', headers: { H: 'h' }, body: 'b' },
    );
    expect(r.error).toBeUndefined();
    expect(r.logs).toEqual(['undefined x x 1', 'false {"v":"x"}', 'GET {{base}}/x h b']);
    expect(r.environmentUpdates).toEqual({ v: 'x' });
    expect(vars).toEqual({ a: '1' });
  });

  it('runs nothing on a syntax error and keeps writes made before a run-time error', () => {
    const syntax = runPreRequestScript('pm.environment.set("a", "1");\nlet = = ;', {}, {});
    expect(syntax.environmentUpdates).toEqual({});
    expect(syntax.error).toBeTruthy();
    expect(syntax.logs).toEqual(['[Pre-request Error] ' + syntax.error]);
    const runtime = runPreRequestScript('pm.environment.set("a", "1"); null.x;', {}, {});
    expect(runtime.environmentUpdates).toEqual({ a: '1' });
    expect(runtime.logs[0]).toMatch(/^\[Pre-request Error\] /);
  });

  it('has no test, expect or response', () => {
    for (const s of ['pm.test("a", function(){})', 'pm.expect(1)', 'pm.response.code']) {
      expect(runPreRequestScript(s, {}, {}).error).toBeTruthy();
    }
  });

  it('reaches the random helpers of crypto, which test scripts do not see', () => {
    const pre = runPreRequestScript(
      'pm.environment.set("u", crypto.randomUUID()); pm.environment.set("n", crypto.getRandomValues(new Uint8Array(4)).length);',
      {},
      {},
    );
    expect(pre.error).toBeUndefined();
    expect(pre.environmentUpdates.u).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(pre.environmentUpdates.n).toBe('4');
    expect(oneTest('pm.expect(typeof crypto).to.equal("undefined")').passed).toBe(true);
  });
});

describe('the sandbox', () => {
  // Each script tries to reach something of the page and records what it found.
  it.each([
    ['this', 'pm.environment.set("r", typeof this.document + typeof this.fetch + typeof this.localStorage)', 'undefinedundefinedundefined'],
    [
      'Function',
      'var g = Function("return this")(); pm.environment.set("r", typeof g.fetch + typeof g.window + typeof g.XMLHttpRequest)',
      'undefinedundefinedundefined',
    ],
    ['constructor chain', 'var g = pm.log.constructor("return this")(); pm.environment.set("r", typeof g.document)', 'undefined'],
    [
      'hidden names',
      'pm.environment.set("r", [typeof fetch, typeof window, typeof globalThis, typeof self, typeof document, typeof setTimeout].join())',
      'undefined,undefined,undefined,undefined,undefined,undefined',
    ],
  ])('%s gives no page object', (_label, script, expected) => {
    const r = runPreRequestScript(script, {}, {});
    expect(r.error).toBeUndefined();
    expect(r.environmentUpdates.r).toBe(expected);
  });

  it('fails fetch, and loads no module through import()', async () => {
    expect(runPreRequestScript('fetch("http://127.0.0.1:4040/api/workspaces")', {}, {}).error).toMatch(/not a function/);
    const hits: string[] = [];
    const server = createServer((req, res) => {
      hits.push(req.url ?? '');
      res.writeHead(200, { 'Content-Type': 'text/javascript' }).end('export default 1;');
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    try {
      const { port } = server.address() as AddressInfo;
      const r = runPreRequestScript(
        `var p = import("http://127.0.0.1:${port}/x.js"); pm.environment.set("t", typeof p.then);` +
          ' p.then(function(){ pm.environment.set("loaded", "1"); }, function(e){ pm.environment.set("refused", String(e)); });',
        {},
        {},
      );
      expect(r.error).toBeUndefined();
      expect(r.environmentUpdates).toEqual({ t: 'function', refused: expect.stringMatching(/^ReferenceError: could not load module/) });
      // A round trip to the same server shows it was listening all along.
      expect((await fetch(`http://127.0.0.1:${port}/probe`)).status).toBe(200);
      expect(hits).toEqual(['/probe']);
    } finally {
      await new Promise((done) => server.close(done));
    }
  });

  it('runs promise reactions before the results are read, and ends an endless chain at the deadline', () => {
    const r = runPreRequestScript('Promise.resolve(2).then(function(v){ pm.environment.set("v", String(v * 3)); });', {}, {});
    expect(r.error).toBeUndefined();
    expect(r.environmentUpdates).toEqual({ v: '6' });
    const loop = runPreRequestScript('pm.environment.set("a","1"); Promise.resolve().then(function(){ for(;;){} });', {}, {});
    expect(loop.environmentUpdates).toEqual({ a: '1' });
    expect(loop.error).toBe('Script exceeded the time limit of 3000 ms');
  }, 20000);

  it('ends an endless loop as a script error and stays usable', () => {
    const r = runTestScript('pm.test("before", function(){}); while (true) {}', answer(), {});
    expect(r.testResults[0]).toEqual({ name: 'before', passed: true });
    expect(r.testResults[1].name).toBe('Script Execution');
    expect(r.testResults[1].error).toMatch(/^Syntax or Runtime Error: Script exceeded the time limit/);
    const pre = runPreRequestScript('pm.environment.set("a","1"); for(;;){}', {}, {});
    expect(pre.environmentUpdates).toEqual({ a: '1' });
    expect(pre.error).toMatch(/time limit/);
    expect(oneTest('pm.expect(1).to.equal(1)').passed).toBe(true);
  }, 20000);

  // Each script asks for half again the ceiling, well inside what the interpreter's own heap
  // could give, and would finish by setting "done" if nothing stopped it. The time limit is put
  // out of reach: on a busy machine it must not end the script before the memory check does.
  it.each([
    ['one block', 'var b = new ArrayBuffer(SIZE); pm.environment.set("done", String(b.byteLength));'],
    [
      'many small pieces',
      'var keep = []; for (var n = 0; n < SIZE; n += 65536) keep.push(new Uint8Array(65536)); pm.environment.set("done", String(keep.length));',
    ],
    ['many small objects', 'var a = []; for (var n = 0; n < SIZE; n += 4096) a.push(new Array(1000).fill(n)); pm.environment.set("done", String(a.length));'],
  ])(
    'ends a script that takes more memory than allowed (%s) as out of memory',
    (_label, script) => {
      const r = runPreRequestScript(script.replace('SIZE', String(SCRIPT_MEMORY_LIMIT_BYTES * 1.5)), {}, {}, 3_600_000);
      expect(r.error).toBe('out of memory');
      expect(r.environmentUpdates).toEqual({});
      expect(runPreRequestScript('pm.environment.set("ok", "1")', {}, {}).environmentUpdates).toEqual({ ok: '1' });
    },
    3_600_000,
  );
});

describe('scripts that replace the built-ins the results travel through', () => {
  // Each script breaks JSON (or what it walks) after recording something; what it did before,
  // or else an error, still comes back.
  it.each([
    ['JSON.stringify replaced', 'JSON.stringify = function () { return "x"; };'],
    ['JSON.stringify made to throw', 'JSON.stringify = function () { throw new Error("no"); };'],
    ['JSON replaced', 'JSON = { stringify: function () { return 1; }, parse: function () { return 2; } };'],
    ['JSON.parse replaced', 'JSON.parse = function () { return null; };'],
    ['Object.prototype.toJSON added', 'Object.defineProperty(Object.prototype, "toJSON", { value: function () { return 7; } });'],
    ['Array push and join replaced', 'Array.prototype.push = function () { return 0; }; Array.prototype.join = function () { return ""; };'],
    ['String and Object.keys replaced', 'String = function () { return "s"; }; Object.keys = function () { return []; };'],
    ['a name added to every object', 'Object.prototype.extra = "leak";'],
  ])('%s', (_label, breakIt) => {
    const test = runTestScript(
      `pm.test("first", function () {}); pm.environment.set("a", {b: 1}); ${breakIt} pm.test("second", function () { throw new Error("bad"); });`,
      answer(),
      {},
    );
    expect(test.testResults).toEqual([
      { name: 'first', passed: true },
      { name: 'second', passed: false, error: 'bad' },
    ]);
    expect(test.environmentUpdates).toEqual({ a: '{"b":1}' });
    const pre = runPreRequestScript(`pm.environment.set("a", "1"); ${breakIt} pm.environment.set("c", "2");`, {}, {});
    expect(pre.error).toBeUndefined();
    expect(pre.environmentUpdates).toEqual({ a: '1', c: '2' });
  });
});

describe('snippets', () => {
  it('are in their order and run cleanly', () => {
    expect(testSnippets.map((s) => s.name)).toEqual([
      'Status code: Code is 200',
      'Set an environment variable',
      'Response time is less than 500ms',
      'JSON value check',
    ]);
    const t = runTestScript(testSnippets.map((s) => s.code).join('\n\n'), answer(), {});
    expect(t.testResults).toEqual([
      { name: 'Status code is 200', passed: true },
      { name: 'Response time is less than 500ms', passed: true },
      { name: 'Check expected value', passed: true },
    ]);
    expect(t.environmentUpdates).toEqual({ token: 't1' });
    const p = runPreRequestScript(preRequestSnippets.map((s) => s.code).join('\n\n'), {}, { url: 'http://x' });
    expect(p.error).toBeUndefined();
    expect(Object.keys(p.environmentUpdates)).toEqual(['variable_key', 'current_timestamp', 'current_iso_time', 'random_id', 'random_int']);
    expect(p.environmentUpdates.random_id).toMatch(/^id_[0-9a-z]{1,9}$/);
    expect(Number(p.environmentUpdates.random_int)).toBeGreaterThanOrEqual(1);
    expect(p.logs).toEqual(['Preparing request for: http://x']);
  });
});
