// Source evaluated inside the interpreter before a user script. It builds `pm`, `expect` and
// `console` from JSON input and hands back two functions: `run` (the user script) and
// `collect` (what the script produced, as JSON text). Nothing of the page is reachable from here.
export const PRELUDE = String.raw`(function (inputText, bodyText) {
  'use strict';
  // A script may replace any of these; what the results travel through is taken before it runs.
  var stringify = JSON.stringify, parseJson = JSON.parse, Str = String, Err = Error, keysOf = Object.keys;
  var apply = Reflect.apply, hasOwn = Object.prototype.hasOwnProperty;
  var input = parseJson(inputText);
  if (input.response) input.response.body = bodyText;
  var kind = input.kind;
  var vars = Object.create(null);
  var k;
  for (k in input.variables) vars[k] = Str(input.variables[k]);
  var updates = {};
  var logs = [];
  var tests = [];
  var failure = null;

  function textOf(v) {
    if (v !== null && typeof v === 'object') {
      try { return stringify(v); } catch (e) { return Str(v); }
    }
    return Str(v);
  }
  function jsonOf(v) {
    try { var t = stringify(v); return t === undefined ? Str(v) : t; } catch (e) { return Str(v); }
  }
  function log() {
    var line = '';
    for (var i = 0; i < arguments.length; i++) line += (i ? ' ' : '') + textOf(arguments[i]);
    logs[logs.length] = line;
  }
  function fail(text) { throw new Err(text); }
  function has(o, name) { return apply(hasOwn, o, [name]); }
  // Strings only: a string never goes through a toJSON of the script's.
  function q(v) { return stringify(Str(v)); }
  function encodeMap(o) {
    var ks = keysOf(o), out = '{';
    for (var i = 0; i < ks.length; i++) out += (i ? ',' : '') + q(ks[i]) + ':' + q(o[ks[i]]);
    return out + '}';
  }
  function encodeList(a, one) {
    var out = '[';
    for (var i = 0; i < a.length; i++) out += (i ? ',' : '') + one(a[i]);
    return out + ']';
  }
  function encodeTest(t) {
    return '{"name":' + q(t.name) + ',"passed":' + (t.passed === true ? 'true' : 'false') + (t.error !== undefined ? ',"error":' + q(t.error) : '') + '}';
  }

  function expect(x) {
    var status = input.response ? input.response.status_code : undefined;
    var be = {
      get true() { if (x !== true) fail('expected ' + Str(x) + ' to be true'); return be; },
      get false() { if (x !== false) fail('expected ' + Str(x) + ' to be false'); return be; },
      get null() { if (x !== null) fail('expected ' + Str(x) + ' to be null'); return be; },
      get undefined() { if (x !== undefined) fail('expected ' + Str(x) + ' to be undefined'); return be; },
      below: function (y) { if (!(x < y)) fail('expected ' + Str(x) + ' to be below ' + Str(y)); return be; },
      above: function (y) { if (!(x > y)) fail('expected ' + Str(x) + ' to be above ' + Str(y)); return be; },
      a: function (y) { if (typeof x !== y) fail('expected ' + Str(x) + ' to be a ' + Str(y)); return be; },
      an: function (y) { if (typeof x !== y) fail('expected ' + Str(x) + ' to be an ' + Str(y)); return be; }
    };
    var to = {
      be: be,
      eql: function (y) {
        var a = jsonOf(x), b = jsonOf(y);
        if (a !== b) fail('expected ' + a + ' to equal ' + b);
        return to;
      },
      equal: function (y) { if (x !== y) fail('expected ' + Str(x) + ' to strictly equal ' + Str(y)); return to; },
      include: function (y) {
        if (typeof x === 'string') {
          if (x.indexOf(y) < 0) fail('expected string to include "' + Str(y) + '"');
        } else if (Array.isArray(x)) {
          if (x.indexOf(y) < 0) fail('expected array to include ' + Str(y));
        }
        return to;
      },
      have: {
        status: function (y) {
          if (status !== y) fail('expected response status ' + Str(y) + ' but got ' + Str(status));
          return to;
        },
        property: function (y) {
          if (x === null || x === undefined || !(y in x)) fail('expected object to have property "' + Str(y) + '"');
          return to;
        }
      }
    };
    return { to: to };
  }

  var pm = {};
  if (kind === 'test') {
    var res = input.response;
    pm.test = function (name, fn) {
      try {
        fn();
        tests[tests.length] = { name: Str(name), passed: true };
      } catch (e) {
        var msg = e && e.message ? Str(e.message) : 'Assertion failed';
        tests[tests.length] = { name: Str(name), passed: false, error: msg };
      }
    };
    pm.expect = expect;
    pm.log = log;
    pm.response = {
      status: res.status_code,
      code: res.status_code,
      statusText: res.status_text,
      responseTime: res.duration_ms,
      headers: res.headers,
      text: function () { return res.body; },
      json: function () {
        try { return parseJson(res.body); } catch (e) { throw new Err('Response body is not valid JSON'); }
      },
      to: { have: { status: function (code) {
        if (res.status_code !== code) fail('expected status code ' + Str(code) + ' but got ' + Str(res.status_code));
      } } }
    };
    pm.environment = {
      set: function (name, value) { var t = textOf(value); updates[name] = t; vars[name] = t; },
      get: function (name) { return has(vars, name) && vars[name] ? vars[name] : ''; },
      has: function (name) { return has(vars, name); },
      unset: function (name) { delete updates[name]; delete vars[name]; }
    };
  } else {
    var space = {
      get: function (name) { return has(updates, name) ? updates[name] : has(vars, name) ? vars[name] : undefined; },
      set: function (name, value) { updates[name] = textOf(value); },
      unset: function (name) { delete updates[name]; delete vars[name]; },
      has: function (name) { return has(updates, name) || has(vars, name); },
      toObject: function () {
        var o = {}, n;
        for (n in vars) o[n] = vars[n];
        for (n in updates) o[n] = updates[n];
        return o;
      }
    };
    pm.environment = space;
    pm.variables = { get: space.get, set: space.set };
    pm.collectionVariables = { get: space.get, set: space.set };
    pm.request = input.request;
    pm.log = log;
  }
  var consoleObj = { log: log, warn: log, error: log };

  return {
    run: function (source, hidden) {
      var params = ['pm', 'console'].concat(hidden);
      var fn;
      try {
        fn = Function.apply(null, params.concat([source]));
      } catch (e) {
        failure = e && e.message !== undefined ? Str(e.message) : Str(e);
        return;
      }
      try {
        fn.call(undefined, pm, consoleObj);
      } catch (e) {
        failure = e && e.message !== undefined ? Str(e.message) : Str(e);
      }
    },
    collect: function () {
      return '{"tests":' + encodeList(tests, encodeTest) + ',"updates":' + encodeMap(updates) + ',"logs":' + encodeList(logs, q) +
        ',"failure":' + (failure === null ? 'null' : q(failure)) + ',"vars":' + encodeMap(vars) + '}';
    }
  };
})`;

/** Page names a script must not see; they are passed as parameters left without a value. */
export const HIDDEN_NAMES = [
  'fetch',
  'XMLHttpRequest',
  'localStorage',
  'sessionStorage',
  'document',
  'setTimeout',
  'setInterval',
  'setImmediate',
  'requestAnimationFrame',
  'Worker',
  'WebSocket',
  'location',
  'navigator',
  'window',
  'globalThis',
  'self',
  'global',
  'top',
  'parent',
  'importScripts',
  'structuredClone',
  'queueMicrotask',
  'RTCPeerConnection',
];
