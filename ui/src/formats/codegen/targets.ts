// The languages and libraries code is written for, as the snippet dialog lists them.

export type CodeTargetId = 'curl' | 'javascript' | 'nodejs-axios' | 'python' | 'go' | 'dart' | 'swift' | 'php-curl' | 'php-guzzle' | 'java' | 'csharp';

export interface CodeTarget {
  id: CodeTargetId;
  name: string;
  library: string;
  category: string;
  badge: string;
  /** Tailwind classes of the badge: tinted background and border, text of the same hue. */
  badgeClass: string;
  language: string;
  description: string;
}

export const codeTargets: CodeTarget[] = [
  {
    id: 'curl',
    name: 'cURL',
    library: 'cURL CLI',
    category: 'Popular',
    badge: '$_',
    badgeClass: 'bg-emerald-500/15 border-emerald-500/40 text-emerald-500',
    language: 'shell',
    description: 'Universal terminal command for shells and scripts',
  },
  {
    id: 'javascript',
    name: 'JavaScript',
    library: 'Fetch API',
    category: 'Popular',
    badge: 'JS',
    badgeClass: 'bg-amber-500/15 border-amber-500/40 text-amber-500',
    language: 'javascript',
    description: 'Modern standard Fetch API for browsers and Node.js 18+',
  },
  {
    id: 'nodejs-axios',
    name: 'Node.js',
    library: 'Axios',
    category: 'Popular',
    badge: 'AX',
    badgeClass: 'bg-violet-500/15 border-violet-500/40 text-violet-500',
    language: 'javascript',
    description: 'Promise-based HTTP client for browser and Node.js',
  },
  {
    id: 'python',
    name: 'Python',
    library: 'requests',
    category: 'Popular',
    badge: 'PY',
    badgeClass: 'bg-blue-500/15 border-blue-500/40 text-blue-500',
    language: 'python',
    description: 'The standard HTTP library for Python applications',
  },
  {
    id: 'go',
    name: 'Go',
    library: 'net/http',
    category: 'Popular',
    badge: 'GO',
    badgeClass: 'bg-cyan-500/15 border-cyan-500/40 text-cyan-500',
    language: 'go',
    description: 'Standard net/http library for Go services',
  },
  {
    id: 'dart',
    name: 'Dart / Flutter',
    library: 'package:http',
    category: 'Mobile & Client',
    badge: 'DT',
    badgeClass: 'bg-sky-500/15 border-sky-500/40 text-sky-500',
    language: 'dart',
    description: 'Official HTTP client package for Flutter & Dart apps',
  },
  {
    id: 'swift',
    name: 'Swift',
    library: 'URLSession',
    category: 'Mobile & Client',
    badge: 'SW',
    badgeClass: 'bg-orange-500/15 border-orange-500/40 text-orange-500',
    language: 'swift',
    description: 'Native URLSession networking for iOS, macOS, and watchOS',
  },
  {
    id: 'php-curl',
    name: 'PHP',
    library: 'curl_init()',
    category: 'Backend & Enterprise',
    badge: 'PHP',
    badgeClass: 'bg-indigo-500/15 border-indigo-500/40 text-indigo-500',
    language: 'php',
    description: 'Native PHP cURL functions without external dependencies',
  },
  {
    id: 'php-guzzle',
    name: 'PHP',
    library: 'GuzzleHttp',
    category: 'Backend & Enterprise',
    badge: 'GZ',
    badgeClass: 'bg-indigo-500/15 border-indigo-500/40 text-indigo-400',
    language: 'php',
    description: 'Modern PHP HTTP client and framework standard',
  },
  {
    id: 'java',
    name: 'Java',
    library: 'HttpClient',
    category: 'Backend & Enterprise',
    badge: 'JV',
    badgeClass: 'bg-rose-500/15 border-rose-500/40 text-rose-500',
    language: 'java',
    description: 'Modern java.net.http.HttpClient introduced in Java 11+',
  },
  {
    id: 'csharp',
    name: 'C# / .NET',
    library: 'HttpClient',
    category: 'Backend & Enterprise',
    badge: 'C#',
    badgeClass: 'bg-purple-500/15 border-purple-500/40 text-purple-500',
    language: 'csharp',
    description: 'Modern System.Net.Http.HttpClient for .NET Core and .NET 8+',
  },
];
