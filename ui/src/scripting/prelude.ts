// Source evaluated inside the interpreter before a user script. It builds `pm`, `expect` and
// `console` from JSON input and hands back two functions: `run` (the user script) and
// `collect` (what the script produced, as JSON text). Nothing of the page is reachable from here.
export const PRELUDE = String.raw`(function (inputText, bodyText) {
  'use strict';
  var input = JSON.parse(inputText);
  if (input.response) input.response.body = bodyText;
  var kind = input.kind;
  var vars = Object.create(null);
  var k;
  for (k in input.variables) vars[k] = String(input.variables[k]);
  var updates = {};
  var logs = [];
  var tests = [];
  var failure = null;

  function textOf(v) {
    if (v !== null && typeof v === 'object') {
      try { return JSON.stringify(v); } catch (e) { return String(v); }
    }
    return String(v);
  }
  function jsonOf(v) {
    try { var t = JSON.stringify(v); return t === undefined ? String(v) : t; } catch (e) { return String(v); }
  }
  function log() {
    var parts = [];
    for (var i = 0; i < arguments.length; i++) parts.push(textOf(arguments[i]));
    logs.push(parts.join(' '));
  }
  function fail(text) { throw new Error(text); }
  function has(o, name) { return Object.prototype.hasOwnProperty.call(o, name); }

  function expect(x) {
    var status = input.response ? input.response.status_code : undefined;
    var be = {
      get true() { if (x !== true) fail('expected ' + String(x) + ' to be true'); return be; },
      get false() { if (x !== false) fail('expected ' + String(x) + ' to be false'); return be; },
      get null() { if (x !== null) fail('expected ' + String(x) + ' to be null'); return be; },
      get undefined() { if (x !== undefined) fail('expected ' + String(x) + ' to be undefined'); return be; },
      below: function (y) { if (!(x < y)) fail('expected ' + String(x) + ' to be below ' + String(y)); return be; },
      above: function (y) { if (!(x > y)) fail('expected ' + String(x) + ' to be above ' + String(y)); return be; },
      a: function (y) { if (typeof x !== y) fail('expected ' + String(x) + ' to be a ' + String(y)); return be; },
      an: function (y) { if (typeof x !== y) fail('expected ' + String(x) + ' to be an ' + String(y)); return be; }
    };
    var to = {
      be: be,
      eql: function (y) {
        var a = jsonOf(x), b = jsonOf(y);
        if (a !== b) fail('expected ' + a + ' to equal ' + b);
        return to;
      },
      equal: function (y) { if (x !== y) fail('expected ' + String(x) + ' to strictly equal ' + String(y)); return to; },
      include: function (y) {
        if (typeof x === 'string') {
          if (x.indexOf(y) < 0) fail('expected string to include "' + String(y) + '"');
        } else if (Array.isArray(x)) {
          if (x.indexOf(y) < 0) fail('expected array to include ' + String(y));
        }
        return to;
      },
      have: {
        status: function (y) {
          if (status !== y) fail('expected response status ' + String(y) + ' but got ' + String(status));
          return to;
        },
        property: function (y) {
          if (x === null || x === undefined || !(y in x)) fail('expected object to have property "' + String(y) + '"');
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
        tests.push({ name: String(name), passed: true });
      } catch (e) {
        var msg = e && e.message ? String(e.message) : 'Assertion failed';
        tests.push({ name: String(name), passed: false, error: msg });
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
        try { return JSON.parse(res.body); } catch (e) { throw new Error('Response body is not valid JSON'); }
      },
      to: { have: { status: function (code) {
        if (res.status_code !== code) fail('expected status code ' + String(code) + ' but got ' + String(res.status_code));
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
        failure = e && e.message !== undefined ? String(e.message) : String(e);
        return;
      }
      try {
        fn.call(undefined, pm, consoleObj);
      } catch (e) {
        failure = e && e.message !== undefined ? String(e.message) : String(e);
      }
    },
    collect: function () {
      var map = {}, n;
      for (n in vars) map[n] = vars[n];
      return JSON.stringify({ tests: tests, updates: updates, logs: logs, failure: failure, vars: map });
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
