// Texts and edits of the collection page's documentation editor, kept pure for testing.

export interface Insertion {
  title: string;
  open: string;
  close: string;
  placeholder: string;
}

export const TABLE_SNIPPET = '| Parameter | Tipe | Keterangan |\n|---|---|---|\n| id | string | ID item unik |\n| name | string | Nama item |';

export const TOOLBAR: Insertion[] = [
  { title: 'Bold (**text**)', open: '**', close: '**', placeholder: 'bold text' },
  { title: 'Italic (*text*)', open: '*', close: '*', placeholder: 'italic text' },
  { title: 'Heading 1', open: '# ', close: '', placeholder: 'Judul H1' },
  { title: 'Heading 2', open: '## ', close: '', placeholder: 'Sub Judul H2' },
  { title: 'Blockquote (> text)', open: '> ', close: '', placeholder: 'Catatan atau quote' },
  { title: 'Inline Code (`code`)', open: '`', close: '`', placeholder: 'code' },
  { title: 'Bullet List (- item)', open: '- ', close: '', placeholder: 'List item' },
  { title: 'Numbered List (1. item)', open: '1. ', close: '', placeholder: 'Step item' },
  { title: 'Insert Table', open: TABLE_SNIPPET, close: '', placeholder: '' },
];

/** The new text and the selection of its inner part after inserting at [start, end). */
export function applyInsertion(text: string, start: number, end: number, ins: Insertion) {
  const selected = text.slice(start, end);
  const inner = selected || ins.placeholder;
  const next = text.slice(0, start) + ins.open + inner + ins.close + text.slice(end);
  const selStart = start + ins.open.length;
  return { text: next, selStart, selEnd: selStart + inner.length };
}

export function docTemplate(name: string): string {
  return [
    `# ${name}`,
    '',
    '## 📖 Deskripsi Singkat',
    'Jelaskan tujuan dan fungsi utama dari endpoint-endpoint dalam koleksi atau modul ini.',
    '',
    '## 🔐 Autentikasi',
    'Sebutkan metode autentikasi yang dibutuhkan (misal: Bearer Token, API Key, Basic Auth):',
    '- **Header**: `Authorization: Bearer {{token}}`',
    '- **Environment Variable**: `{{token}}`',
    '',
    '## 🌐 Base URL',
    '- Development: `https://dev.api.example.com/v1`',
    '- Staging: `https://staging.api.example.com/v1`',
    '- Production: `https://api.example.com/v1`',
    '',
    '## 📋 Alur / Workflow Endpoint',
    '1. **Login**: Dapatkan access token via POST `/auth/login`.',
    '2. **List Data**: Ambil daftar data via GET `/items`.',
    '3. **Create Item**: Tambahkan data baru via POST `/items`.',
    '4. **Update & Delete**: Kelola item berdasarkan item ID.',
    '',
    '## 💡 Catatan Tambahan',
    'Gunakan tab **Runner** untuk menguji seluruh request dalam koleksi ini secara otomatis!',
    '',
  ].join('\n');
}

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
