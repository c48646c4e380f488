// Every locale key that the page's code names must exist in both tables.
import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { loadLanguage, lookupKey } from '../src/lib/i18n.svelte';

const TABLES = { es: await loadLanguage('es'), en: await loadLanguage('en') };

const SOURCE_DIR = join(import.meta.dirname, '..', 'src');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'gallery' ? [] : sourceFiles(path);
    return /\.(ts|svelte)$/.test(name) ? [path] : [];
  });
}

const sections = Object.keys(TABLES.en).join('|');
// A quoted dotted name under one of the tables' top-level sections.
const KEY_LITERAL = new RegExp(`['"\`]((?:${sections})\\.[a-z0-9_.]*[a-z0-9_])['"\`]`, 'g');
// A quoted prefix that code completes at run time ("ui.home.task." + screen).
const KEY_PREFIX = new RegExp(`['"\`]((?:${sections})\\.[a-z0-9_.]*\\.)(?:['"\`]|\\$\\{)`, 'g');

function namedKeys() {
  const keys = new Map<string, string>();
  const prefixes = new Map<string, string>();
  for (const file of sourceFiles(SOURCE_DIR)) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(KEY_LITERAL)) keys.set(m[1], file);
    for (const m of text.matchAll(KEY_PREFIX)) prefixes.set(m[1], file);
  }
  return { keys, prefixes };
}

describe('locale keys named by the page', () => {
  const { keys, prefixes } = namedKeys();

  it('finds the keys the code names', () => {
    expect(keys.size).toBeGreaterThan(20);
    expect(keys.has('queue.error.generic')).toBe(true);
    expect(prefixes.has('ui.home.task.')).toBe(true);
  });

  it.each(['es', 'en'] as const)('all exist in the %s table', (language) => {
    const missing = [...keys].filter(([key]) => lookupKey(TABLES[language], key) === undefined);
    expect(missing).toEqual([]);
  });

  it.each(['es', 'en'] as const)('every completed prefix leads to texts in the %s table', (language) => {
    const table = TABLES[language];
    const empty = [...prefixes.keys()].filter((prefix) => {
      const node = lookupKey(table, prefix.slice(0, -1));
      const branch = prefix.slice(0, -1).split('.').reduce<unknown>((n, part) => (n as Record<string, unknown>)?.[part], table);
      return node !== undefined || typeof branch !== 'object' || branch === null;
    });
    expect(empty).toEqual([]);
  });
});
