// The page language and key lookup. The tables are the program's own
// locale files, built into the page; English, the fallback, comes with the
// page's script, Spanish loads when the page first speaks it.
import enTable from '$locales/en.json';
import type { Language } from './types';

export type PageLanguage = 'es' | 'en';
export type LocaleTable = { [name: string]: LocaleTable | string };
export type Params = Record<string, string | number | null | undefined>;

/**
 * The tables as trees of objects. A file written flat ("ui.home.title": …)
 * is unfolded at its dots, so both shapes give the same keys.
 */
export function localeTree(table: Record<string, unknown>): LocaleTable {
  const root: LocaleTable = {};
  const place = (node: LocaleTable, parts: string[], value: unknown) => {
    const [head, ...rest] = parts;
    if (rest.length === 0) {
      if (typeof value === 'string') node[head] = value;
      else if (value && typeof value === 'object') {
        const child = typeof node[head] === 'object' ? (node[head] as LocaleTable) : (node[head] = {});
        for (const [name, inner] of Object.entries(value)) place(child, name.split('.'), inner);
      }
      return;
    }
    const next = node[head];
    place(typeof next === 'object' ? next : (node[head] = {}), rest, value);
  };
  for (const [name, value] of Object.entries(table)) place(root, name.split('.'), value);
  return root;
}

/** The tables loaded so far. */
export const TABLES: Partial<Record<PageLanguage, LocaleTable>> & { en: LocaleTable } = {
  en: localeTree(enTable as Record<string, unknown>),
};

const sources: Record<PageLanguage, () => Promise<unknown>> = {
  en: async () => enTable,
  es: async () => (await import('$locales/es.json')).default,
};

const loading: Partial<Record<PageLanguage, Promise<LocaleTable>>> = {};

/** Loads a language's table, once (every caller gets the same load; a failed one is tried again). */
export function loadLanguage(language: PageLanguage): Promise<LocaleTable> {
  const table = TABLES[language];
  if (table) return Promise.resolve(table);
  return (loading[language] ??= sources[language]().then(
    (source) => (TABLES[language] = localeTree(source as Record<string, unknown>)),
    (error: unknown) => {
      delete loading[language];
      throw error;
    },
  ));
}

/** The browser's language as a page language. */
export function systemLanguage(): PageLanguage {
  const lang = (typeof navigator !== 'undefined' && navigator.language ? navigator.language : 'en').toLowerCase();
  return lang.startsWith('es') ? 'es' : 'en';
}

const state = $state<{ language: PageLanguage }>({ language: systemLanguage() });
let wanted: PageLanguage = state.language;

function show(language: PageLanguage): void {
  state.language = language;
  if (typeof document !== 'undefined') document.documentElement.lang = language;
}

/** Applies the `language` setting; "system" follows the browser. A table still loading switches when it is in. */
export function applyLanguage(choice: Language): void {
  const language = choice === 'es' || choice === 'en' ? choice : systemLanguage();
  wanted = language;
  if (TABLES[language]) {
    show(language);
    return;
  }
  loadLanguage(language).then(
    () => wanted === language && show(language),
    (error: unknown) => console.error('[brova] the language table did not load:', error),
  );
}

/** The page language (reactive): the locale of every formatter. */
export function currentLanguage(): PageLanguage {
  return state.language;
}

/** The text at a dotted key, or undefined when the key leads nowhere or to no text. */
export function lookupKey(table: LocaleTable, key: string): string | undefined {
  let node: LocaleTable | string | undefined = table;
  for (const part of key.split('.')) {
    if (node === undefined || typeof node !== 'object' || !Object.hasOwn(node, part)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * Replaces each placeholder that has a non-null value, in one pass: a value
 * that itself looks like a placeholder stays as written.
 */
export function fillPlaceholders(text: string, params?: Params | null): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

/** A key the native side sent with values for its text: "key?name=value&…". */
export const KEYED = /^([a-z0-9_.]+)\?(.*)$/;

/**
 * The key's text in the page language, else English, else the key itself.
 * A key sent with values ("queue.error.work_no_room?folder=…") is filled
 * with them, under `params`.
 */
export function translate(key: string, params?: Params | null): string {
  const keyed = KEYED.exec(key);
  if (keyed) {
    key = keyed[1];
    params = { ...Object.fromEntries(new URLSearchParams(keyed[2])), ...params };
  }
  const table = TABLES[state.language] ?? TABLES.en;
  const text = lookupKey(table, key) ?? lookupKey(TABLES.en, key) ?? key;
  return fillPlaceholders(text, params);
}

/** Loads the system language's table: the page mounts after it, so the first view speaks it. */
export async function loadSystemLanguage(): Promise<void> {
  await loadLanguage(state.language);
  show(state.language);
}
