import { afterEach } from 'vitest';
import { loadLanguage } from '../src/lib/i18n.svelte';

// The page loads Spanish when it first speaks it; tests switch languages at once.
await loadLanguage('es');

afterEach(() => {
  document.body.innerHTML = '';
  localStorage.clear();
});

// jsdom lays nothing out: boxes never change size, so an observer of sizes has nothing to report.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
};
