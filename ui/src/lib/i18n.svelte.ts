// The page language and key lookup. The tables are the program's own
// locale files, embedded at build time.
import esTable from '$locales/es.json';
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

export const TABLES: Record<PageLanguage, LocaleTable> = {
  es: localeTree(esTable as Record<string, unknown>),
  en: localeTree(enTable as Record<string, unknown>),
};

/** The browser's language as a page language. */
export function systemLanguage(): PageLanguage {
  const lang = (typeof navigator !== 'undefined' && navigator.language ? navigator.language : 'en').toLowerCase();
  return lang.startsWith('es') ? 'es' : 'en';
}

const state = $state<{ language: PageLanguage }>({ language: systemLanguage() });

function setDocumentLanguage(language: PageLanguage): void {
  if (typeof document !== 'undefined') document.documentElement.lang = language;
}

/** Applies the `language` setting; "system" follows the browser. */
export function applyLanguage(choice: Language): void {
  state.language = choice === 'es' || choice === 'en' ? choice : systemLanguage();
  setDocumentLanguage(state.language);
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

/** The key's text in the page language, else English, else the key itself. */
export function translate(key: string, params?: Params | null): string {
  const text = lookupKey(TABLES[state.language], key) ?? lookupKey(TABLES.en, key) ?? key;
  return fillPlaceholders(text, params);
}

setDocumentLanguage(state.language);
