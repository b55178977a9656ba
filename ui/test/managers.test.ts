import { describe, expect, it } from 'vitest';
import type { StoredCookie } from '../src/api/types';
import { cookieFields, isClearableDomain, keepSelection, keptExpiry, listedDomains, normaliseDomain, withDomain } from '../src/dialogs/cookieLogic';
import { mockTestRequest, NEW_ROUTE_FORM, readDelay, readStatus, routeForm, routeFromForm } from '../src/dialogs/mockLogic';

const cookie = (over: Partial<StoredCookie>): StoredCookie => ({ name: 'n', value: 'v', domain: 'a.test', path: '/', ...over });

describe('cookie manager rules', () => {
  it.each([
    ['HTTPS://API.Example.COM/v1/users?x=1', 'api.example.com'],
    ['http://localhost:8080/', 'localhost:8080'],
    ['  example.org  ', 'example.org'],
    ['https://', ''],
    ['/only/a/path', ''],
    ['.example.com', '.example.com'],
  ])('normalises %j to %j', (input, want) => {
    expect(normaliseDomain(input)).toBe(want);
  });

  it.each([
    ['example.com', true],
    ['.example.com', true],
    ['', false],
    ['   ', false],
    ['.', false],
    ['...', false],
    ['https://', false],
    ['https:///x', false],
  ])('Clear Domain for %j may be sent: %s', (domain, want) => {
    expect(isClearableDomain(domain)).toBe(want);
  });

  it('reads lower-case keys and their capitalised twins', () => {
    expect(cookieFields({ Name: 'sid', Value: 'x', Domain: 'd.test', Path: '/p', Secure: true, HttpOnly: true })).toEqual({
      name: 'sid',
      value: 'x',
      domain: 'd.test',
      path: '/p',
      secure: true,
      httpOnly: true,
    });
    expect(cookieFields({ name: 'a', value: '', domain: 'd', path: '', secure: false, http_only: true, Secure: true })).toEqual({
      name: 'a',
      value: '',
      domain: 'd',
      path: '',
      secure: false,
      httpOnly: true,
    });
  });

  const jar: Record<string, StoredCookie[]> = {
    'a.test': [cookie({ name: 'session', value: 'XyZ-123' })],
    'b.test': [cookie({ name: 'theme', value: 'dark', domain: 'b.test' })],
    'c.test': [],
  };
  const domains = Object.keys(jar).sort();
  it.each([
    ['', ['a.test', 'b.test', 'c.test']],
    ['B.TE', ['b.test']],
    ['xyz', ['a.test']],
    ['THEME', ['b.test']],
    ['nothing', []],
  ])('search %j lists %j', (q, want) => {
    expect(listedDomains(domains, jar, q)).toEqual(want);
  });

  it('adds a domain sorted and once; keeps or moves the selection after a load', () => {
    expect(withDomain(['b.test', 'd.test'], 'c.test')).toEqual(['b.test', 'c.test', 'd.test']);
    expect(withDomain(['b.test'], 'b.test')).toEqual(['b.test']);
    expect(keepSelection(['a', 'b'], 'b')).toBe('b');
    expect(keepSelection(['a', 'b'], 'gone')).toBe('a');
    expect(keepSelection(['a', 'b'], null)).toBe('a');
    expect(keepSelection([], 'kept')).toBe('kept');
  });

  it.each([
    ['a listed expiry', { expires: '2030-01-02T03:04:05.5Z' }, '2030-01-02T03:04:05.5Z'],
    ['the capitalised key', { Expires: '2030-01-02T03:04:05+02:00' }, '2030-01-02T03:04:05+02:00'],
    ['the zero time, which means none', { expires: '0001-01-01T00:00:00Z' }, undefined],
    ['no expiry at all', {}, undefined],
    ['a number, which the engine does not write', { expires: 5 }, undefined],
  ])('an edit keeps %s', (_label, cookie, kept) => {
    expect(keptExpiry({ name: 'n', value: 'v', domain: 'd', path: '/', ...cookie })).toBe(kept);
  });
});

describe('mock manager rules', () => {
  it.each([
    ['250', 250],
    ['12.9', 12],
    ['-50', 0],
    ['', 0],
    ['abc', 0],
  ])('delay %j reads as %d', (entry, want) => {
    expect(readDelay(entry)).toBe(want);
  });

  it.each([
    ['404', 404],
    ['0', 200],
    ['', 200],
    ['x', 200],
    ['201.7', 201],
  ])('status %j reads as %d', (entry, want) => {
    expect(readStatus(entry)).toBe(want);
  });

  it('posts the form with a trimmed path, headers as typed and the edited id only when editing', () => {
    const form = { ...NEW_ROUTE_FORM, path: '  /users/:id ', status_code: '0', headers: 'not json', delay_ms: '-3' };
    expect(routeFromForm(form, 'mock_1')).toEqual({
      mock_id: 'mock_1',
      method: 'GET',
      path: '/users/:id',
      status_code: 200,
      headers: 'not json',
      body: NEW_ROUTE_FORM.body,
      delay_ms: 0,
    });
    expect(routeFromForm(form, 'mock_1', 'route_9').id).toBe('route_9');
    expect(JSON.parse(NEW_ROUTE_FORM.body)).toEqual({ status: 'success', data: {} });
    expect(NEW_ROUTE_FORM.body.split('\n')).toHaveLength(4);
  });

  it('fills the edit form with defaults for missing headers and delay', () => {
    expect(routeForm({ method: 'POST', path: '/x', status_code: 201, headers: '', body: 'b' })).toEqual({
      method: 'POST',
      path: '/x',
      status_code: '201',
      headers: '{"Content-Type":"application/json"}',
      body: 'b',
      delay_ms: '0',
    });
  });

  it('opens "Test" with the pattern path as written and the route headers', () => {
    const r = mockTestRequest({ method: 'GET', path: '/users/:id', headers: '{"X":"1"}' }, 'http://127.0.0.1:4040/mock/m1/users/:id', 1700000000000);
    expect(r).toMatchObject({
      id: 'mock_test_1700000000000',
      name: 'Mock: GET /users/:id',
      url: 'http://127.0.0.1:4040/mock/m1/users/:id',
      headers: '{"X":"1"}',
      params: '{}',
      body_type: 'none',
      settings: '{}',
      auth: '{"type":"none"}',
    });
    expect(mockTestRequest({ method: 'GET', path: '/' }, 'u', 1).headers).toBe('{"Content-Type":"application/json"}');
  });
});
