// Sizes of the built page files, raw and compressed (Brotli as the program
// embeds them, gzip for comparison), against the reference figures.
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const dir = resolve(process.argv[2] ?? process.env.BROVA_PAGE_DIST_DIR ?? join(import.meta.dirname, '..', 'dist'));
// Reference: the page file, script and style sheet of the finished program.
const REFERENCE = {
  html: { raw: 440, brotli: 196 },
  js: { raw: 317_965, brotli: 90_909 },
  css: { raw: 59_507, brotli: 10_061 },
};

const files = [
  ['html', join(dir, 'index.html')],
  ...readdirSync(join(dir, 'assets')).map((name) => [name.split('.').pop(), join(dir, 'assets', name)]),
];

const brotli = (data) =>
  brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: data.length } }).length;

const rows = files.map(([kind, path]) => {
  const data = readFileSync(path);
  return { kind, file: path.slice(dir.length + 1), raw: data.length, brotli: brotli(data), gzip: gzipSync(data, { level: 9 }).length };
});

const pct = (a, b) => `${((100 * a) / b).toFixed(0)}%`;
console.log('file                          raw     brotli   gzip     ref raw  ref brotli  brotli/ref');
for (const r of rows) {
  const ref = REFERENCE[r.kind];
  console.log(
    `${r.file.padEnd(28)} ${String(r.raw).padStart(8)} ${String(r.brotli).padStart(8)} ${String(r.gzip).padStart(8)}` +
      ` ${String(ref?.raw ?? '-').padStart(9)} ${String(ref?.brotli ?? '-').padStart(10)}  ${ref ? pct(r.brotli, ref.brotli) : '-'}`,
  );
}
const total = (key) => rows.reduce((sum, r) => sum + r[key], 0);
const refTotal = Object.values(REFERENCE).reduce((sum, r) => sum + r.brotli, 0);
console.log(`total: ${total('raw')} raw, ${total('brotli')} brotli (reference ${refTotal}), ${total('gzip')} gzip`);
