// The page's own generated values ({{$name}}), for previews, generated code and the WebSocket
// client. Sent requests get theirs from the engine.

export interface DynamicVariable {
  name: string;
  category: string;
  description: string;
  example: string;
  generate: () => string;
}

const FIRST_NAMES = [
  'Alice',
  'Bob',
  'Charlie',
  'David',
  'Emma',
  'Fiona',
  'Grace',
  'Henry',
  'Isabella',
  'Jack',
  'Kevin',
  'Liam',
  'Maya',
  'Noah',
  'Olivia',
  'Peter',
  'Quinn',
  'Rachel',
  'Sophia',
  'Thomas',
  'Uma',
  'Victor',
  'Wendy',
  'Zack',
];
const LAST_NAMES = [
  'Smith',
  'Johnson',
  'Williams',
  'Brown',
  'Jones',
  'Garcia',
  'Miller',
  'Davis',
  'Rodriguez',
  'Martinez',
  'Hernandez',
  'Lopez',
  'Gonzalez',
  'Wilson',
  'Anderson',
  'Thomas',
  'Taylor',
  'Moore',
  'Jackson',
  'Martin',
];
const CITIES = [
  'Jakarta',
  'Bandung',
  'Surabaya',
  'Tokyo',
  'Singapore',
  'London',
  'New York',
  'San Francisco',
  'Paris',
  'Berlin',
  'Sydney',
  'Toronto',
  'Amsterdam',
  'Seoul',
  'Dublin',
  'Zurich',
];
const COUNTRIES = [
  'Indonesia',
  'Singapore',
  'Japan',
  'United States',
  'United Kingdom',
  'Germany',
  'France',
  'Australia',
  'Canada',
  'Netherlands',
  'South Korea',
  'Switzerland',
  'Brazil',
  'India',
];
const COLORS = ['red', 'blue', 'green', 'yellow', 'purple', 'teal', 'orange', 'indigo', 'emerald', 'violet', 'cyan', 'amber', 'rose'];
const WORDS = [
  'lorem',
  'ipsum',
  'dolor',
  'sit',
  'amet',
  'consectetur',
  'adipiscing',
  'elit',
  'sed',
  'do',
  'eiusmod',
  'tempor',
  'incididunt',
  'labore',
  'magna',
];
const EMAIL_DOMAIN = 'example.com';

/** A whole number from lo to hi, both included. */
export const randomBetween = (lo: number, hi: number) => lo + Math.floor(Math.random() * (hi - lo + 1));
const pick = <T>(list: T[]): T => list[Math.floor(Math.random() * list.length)];

export function randomUuid(): string {
  try {
    if (typeof globalThis.crypto?.randomUUID === 'function') return globalThis.crypto.randomUUID();
  } catch {
    // fall through to the pattern below
  }
  const hex = '0123456789abcdef';
  let s = '';
  for (let i = 0; i < 36; i++) {
    if (i === 8 || i === 13 || i === 18 || i === 23) s += '-';
    else if (i === 14) s += '4';
    else if (i === 19) s += hex[8 + Math.floor(Math.random() * 4)];
    else s += hex[Math.floor(Math.random() * 16)];
  }
  return s;
}

export const dynamicVariables: DynamicVariable[] = [
  { name: '$randomUUID', category: 'Common', description: 'Generates a random v4 UUID', example: '550e8400-e29b-41d4-a716-446655440000', generate: randomUuid },
  { name: '$guid', category: 'Common', description: 'Generates a random v4 GUID/UUID', example: 'c9a646d3-9c61-4cd7-9572-132d73df49c9', generate: randomUuid },
  {
    name: '$timestamp',
    category: 'Date & Time',
    description: 'Current Unix timestamp in seconds',
    example: '1712345678',
    generate: () => String(Math.floor(Date.now() / 1000)),
  },
  {
    name: '$isoTimestamp',
    category: 'Date & Time',
    description: 'Current UTC timestamp in ISO 8601 format',
    example: '2026-09-24T12:00:00.000Z',
    generate: () => new Date().toISOString(),
  },
  {
    name: '$randomInt',
    category: 'Text & Numbers',
    description: 'Random integer between 1 and 1000',
    example: '428',
    generate: () => String(randomBetween(1, 1000)),
  },
  {
    name: '$randomEmail',
    category: 'Contact & Geo',
    description: 'Random mock email address',
    example: `emma.42@${EMAIL_DOMAIN}`,
    generate: () => `${pick(FIRST_NAMES).toLowerCase()}.${randomBetween(10, 999)}@${EMAIL_DOMAIN}`,
  },
  { name: '$randomFirstName', category: 'Contact & Geo', description: 'Random first name', example: 'Emma', generate: () => pick(FIRST_NAMES) },
  { name: '$randomLastName', category: 'Contact & Geo', description: 'Random last name', example: 'Anderson', generate: () => pick(LAST_NAMES) },
  {
    name: '$randomFullName',
    category: 'Contact & Geo',
    description: 'Random full name',
    example: 'David Williams',
    generate: () => `${pick(FIRST_NAMES)} ${pick(LAST_NAMES)}`,
  },
  {
    name: '$randomPhoneNumber',
    category: 'Contact & Geo',
    description: 'Random US-style phone number',
    example: '+1-555-0149',
    generate: () => `+1-555-${randomBetween(1000, 9999)}`,
  },
  { name: '$randomCity', category: 'Contact & Geo', description: 'Random city name', example: 'Jakarta', generate: () => pick(CITIES) },
  { name: '$randomCountry', category: 'Contact & Geo', description: 'Random country name', example: 'Indonesia', generate: () => pick(COUNTRIES) },
  {
    name: '$randomBoolean',
    category: 'Common',
    description: 'Random boolean ("true" or "false")',
    example: 'true',
    generate: () => (Math.random() > 0.5 ? 'true' : 'false'),
  },
  { name: '$randomColor', category: 'Text & Numbers', description: 'Random color name', example: 'teal', generate: () => pick(COLORS) },
  {
    name: '$randomPrice',
    category: 'Text & Numbers',
    description: 'Random price between 1.00 and 999.99',
    example: '49.99',
    generate: () => (randomBetween(100, 99999) / 100).toFixed(2),
  },
  { name: '$randomWord', category: 'Text & Numbers', description: 'Random latin word', example: 'adipiscing', generate: () => pick(WORDS) },
  {
    name: '$randomIP',
    category: 'Text & Numbers',
    description: 'Random IPv4 address',
    example: '192.168.1.142',
    generate: () => `192.168.${randomBetween(1, 254)}.${randomBetween(1, 254)}`,
  },
];

const byName = new Map(dynamicVariables.map((d) => [d.name, d]));

function normalise(name: string): string {
  const t = (name ?? '').trim();
  return t.startsWith('$') ? t : '$' + t;
}

/** Whether the engine's substitution fills the inner text of a reference: "$" and a known generator, exactly. */
export const sentGenerator = (inner: string) => /^\$[A-Za-z0-9_]+$/.test(inner) && byName.has(inner);
export const isDynamicVariable = (name: string) => byName.has(normalise(name));
export const getDynamicVariable = (name: string): DynamicVariable | undefined => byName.get(normalise(name));
export const generateDynamicValue = (name: string): string | undefined => byName.get(normalise(name))?.generate();

/** Replaces every {{$name}} of a known generator by its own fresh value; everything else stays. */
export function resolveDynamicVariables(text: string): string {
  if (!text || !text.includes('{{$')) return text;
  return text.replace(/\{\{\$([A-Za-z0-9_]+)\}\}/g, (whole, name: string) => {
    const d = byName.get('$' + name);
    return d ? d.generate() : whole;
  });
}
