import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  applyLanguage, currentLanguage, fillPlaceholders, loadLanguage, localeTree, lookupKey, systemLanguage, translate,
} from '../src/lib/i18n.svelte';

const TABLES = { es: await loadLanguage('es'), en: await loadLanguage('en') };

function browserLanguage(language: string | undefined) {
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(language as string);
}

afterEach(() => {
  vi.restoreAllMocks();
  applyLanguage('en');
});

describe('page language', () => {
  it.each([
    ['es-ES', 'system', 'es'],
    ['ES', 'system', 'es'],
    ['en-US', 'system', 'en'],
    ['fr-FR', 'system', 'en'],
    [undefined, 'system', 'en'],
    ['en-US', 'es', 'es'],
    ['fr-FR', 'es', 'es'],
    ['es-MX', 'en', 'en'],
  ] as const)('browser %s with setting %s speaks %s', (browser, setting, expected) => {
    browserLanguage(browser);
    applyLanguage(setting);
    expect(currentLanguage()).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
  });

  it('systemLanguage reads the browser language', () => {
    browserLanguage('es-419');
    expect(systemLanguage()).toBe('es');
  });

  it('a language whose table is not in yet shows once it is, unless another was chosen meanwhile', async () => {
    vi.resetModules();
    const fresh = await import('../src/lib/i18n.svelte');
    fresh.applyLanguage('en');
    fresh.applyLanguage('es');
    expect(fresh.currentLanguage()).toBe('en');
    await vi.waitFor(() => expect(fresh.currentLanguage()).toBe('es'));
    expect(fresh.translate('ui.close')).toBe(lookupKey(TABLES.es, 'ui.close'));
    expect(document.documentElement.lang).toBe('es');

    vi.resetModules();
    const again = await import('../src/lib/i18n.svelte');
    again.applyLanguage('es');
    again.applyLanguage('en');
    await again.loadLanguage('es');
    expect(again.currentLanguage()).toBe('en');
    expect(document.documentElement.lang).toBe('en');
  });

  it('every text follows a change of language', () => {
    applyLanguage('en');
    const english = translate('ui.close');
    applyLanguage('es');
    expect(translate('ui.close')).toBe(lookupKey(TABLES.es, 'ui.close'));
    expect(translate('ui.close')).not.toBe(english);
  });
});

describe('lookupKey', () => {
  const table = localeTree({ a: { b: 'text', c: { d: 'deep' } }, n: 'top' });
  it.each([
    ['a.b', 'text'],
    ['a.c.d', 'deep'],
    ['n', 'top'],
    ['a', undefined],
    ['a.c', undefined],
    ['a.b.c', undefined],
    ['n.x', undefined],
    ['missing.key', undefined],
    ['', undefined],
    ['a..b', undefined],
    ['constructor', undefined],
    ['a.toString', undefined],
  ])('%s gives %s', (key, text) => {
    expect(lookupKey(table, key)).toBe(text);
  });

  it('reads flat and nested tables alike', () => {
    const flat = localeTree({ 'ui.home.title': 'T', 'ui.home.task.trim': 'Trim', 'x': 'X' });
    const nested = localeTree({ ui: { home: { title: 'T', task: { trim: 'Trim' } } }, x: 'X' });
    expect(flat).toEqual(nested);
  });

  it('both embedded tables hold the same keys', () => {
    const keys = (node: object, prefix = ''): string[] =>
      Object.entries(node).flatMap(([k, v]) => (typeof v === 'string' ? [prefix + k] : keys(v, `${prefix}${k}.`)));
    const es = keys(TABLES.es).sort();
    expect(es.length).toBeGreaterThan(600);
    expect(keys(TABLES.en).sort()).toEqual(es);
  });
});

describe('translate', () => {
  it('fills the placeholder with the parameter', () => {
    applyLanguage('en');
    const raw = lookupKey(TABLES.en, 'ui.multi.title')!;
    expect(raw).toContain('{n}');
    expect(translate('ui.multi.title', { n: 3 })).toBe(raw.replace('{n}', '3'));
  });

  it('leaves a placeholder without value as written', () => {
    const raw = lookupKey(TABLES.en, 'ui.multi.title')!;
    applyLanguage('en');
    expect(translate('ui.multi.title')).toBe(raw);
    expect(translate('ui.multi.title', {})).toBe(raw);
    expect(translate('ui.multi.title', { n: null })).toBe(raw);
    expect(translate('ui.multi.title', { n: undefined })).toBe(raw);
  });

  it('shows an unknown key as itself', () => {
    expect(translate('no.such.key')).toBe('no.such.key');
    expect(translate('la tarea 3 no ha terminado')).toBe('la tarea 3 no ha terminado');
  });

  it.each([
    ['{size} of {target}', { size: '{target}', target: '8 MB' }, '{target} of 8 MB'],
    ['{a}{b}', { a: '{b}', b: 'x' }, '{b}x'],
    ['{n} files', { n: '$& $1 $$' }, '$& $1 $$ files'],
    ['{n} and {n}', { n: 0 }, '0 and 0'],
    ['{name} is {missing}', { name: '<b>x</b>' }, '<b>x</b> is {missing}'],
    ['{a-b} {A_1}', { 'a-b': 'no', A_1: 'yes' }, '{a-b} yes'],
    ['{toString}', {}, '{toString}'],
  ])('replaces in one pass: %s', (text, params, expected) => {
    expect(fillPlaceholders(text, params)).toBe(expected);
  });
});
